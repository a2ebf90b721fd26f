// private-audio-server refuses a WirePlumber whose configuration it does not
// write (it writes 0.4's and 0.5's), before it starts anything: no server needed.
#include <gmock/gmock.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "clean_process.h"
#include "private_server.h"

namespace {

namespace fs = std::filesystem;

// PATH with a fake `wireplumber` in front, for this test only.
class FakeWireplumber : public selftest::CleanProcessTest {
 protected:
  void SetUp() override {
    CleanProcessTest::SetUp();
    // The process id keeps test processes running side by side out of each other's directory.
    dir_ = fs::temp_directory_path() / ("fake-wireplumber." + std::to_string(getpid()));
    fs::create_directories(dir_);
    path_ = std::getenv("PATH");
    // The first match in PATH wins, so the fake hides an installed program while all others are
    // still found.
    setenv("PATH", (dir_.string() + ":" + path_).c_str(), 1);
  }
  void TearDown() override {
    // PATH is restored before the directory it points into is removed.
    setenv("PATH", path_.c_str(), 1);
    fs::remove_all(dir_);
    CleanProcessTest::TearDown();
  }
  void fake(const std::string& versionOutput) {
    const fs::path program = dir_ / "wireplumber";
    // The text becomes printf's format inside single quotes: the shell's printf turns \n into a
    // line break, and a quote or percent sign in it would break the script. The temporary stream
    // closes at the end of the statement, so the script is complete before anything can run it.
    std::ofstream(program) << "#!/bin/sh\nprintf '" << versionOutput << "'\n";
    fs::permissions(program, fs::perms::owner_all);
  }

 private:
  fs::path dir_;
  std::string path_;
};

TEST_F(FakeWireplumber, AnotherVersionIsRefusedWithItsName) {
  struct Case {
    std::string output;
    // Ends in a blank because the rest of the message is appended directly to it.
    std::string named;
  };
  const Case cases[] = {
      {"wireplumber\\nCompiled with libwireplumber 0.6.0\\nLinked with libwireplumber 0.6.0\\n", "WirePlumber 0.6.0 "},
      {"wireplumber\\nLinked with libwireplumber 0.3.96\\n", "WirePlumber 0.3.96 "},
      {"wireplumber\\nLinked with libwireplumber 1.0\\n", "WirePlumber 1.0 "},
      {"", "WirePlumber of an unknown version "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    fake(c.output);
    try {
      fixture::PrivateServer server(fixture::ServerKind::pipewire);
      ADD_FAILURE() << "a private server started under " << c.named;
    } catch (const fixture::ServerStartError& e) {
      // Without PipeWire no case can be tried, so the skip leaves the whole test, not just this
      // round.
      if (e.notInstalled && !fixture::audioServerRequired()) GTEST_SKIP() << "PipeWire is not installed: " << e.what();
      EXPECT_FALSE(e.notInstalled) << e.what();
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.named + "is not supported: this script configures WirePlumber 0.4 (Lua files) and 0.5"));
    }
  }
}

}  // namespace
