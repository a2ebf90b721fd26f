// Both programs where no audio server answers: what a parent sees on a
// machine without one.
#include <gmock/gmock.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "environment.h"
#include "program_runs.h"

namespace {

using namespace std::chrono_literals;
using ::testing::MatchesRegex;
using ::testing::StrEq;

struct NoServerCase {
  const char* program;
  std::vector<std::string> args;
  int status;
  std::string out;
  ::testing::Matcher<std::string> err;
};

// No server answers, or the library that reaches one cannot serve: the same
// ends, with what is missing behind oskelt's fixed text.
TEST(WithoutServer, EachProgramEndsAsDocumented) {
  struct Setting {
    const char* what;
    std::vector<std::string> env;
    const char* reason;
  };
  const Setting settings[] = {
      {"no server", fixture::noServerEnv(), "[^\n]+"},
      // The pulse back end's reason: the choice reaches it where no PipeWire
      // answers, unless a run forces PipeWire's own.
      {"a libpulse without its functions",
       fixture::withVariable(fixture::withVariable(fixture::noServerEnv(), "LD_LIBRARY_PATH", HOLLOW_LIBPULSE_DIR),
                             "OSKELT_PINDREL_AUDIO_PATH", ""),
       "libpulse\\.so\\.0 has no pa_[a-z_]+"},
  };
  for (const Setting& setting : settings) {
    const NoServerCase cases[] = {
        // One line, with the server's reason behind the fixed text.
        {OSKELT_PATH, {}, 1, "",
         MatchesRegex(std::string("\\[oskelt\\] 错误: cannot connect to the audio server: ") + setting.reason + "\n")},
        {PINDREL_PATH, {}, 1, "", StrEq("[pindrel] AudioQueueNewInput 失败 -6\n")},
        {PINDREL_PATH, {"--uid", "virtual_mic"}, 1, "", StrEq("[pindrel] AudioQueueNewInput 失败 -6\n")},
        // Listing and the route word need no server: nothing listed, no route known.
        {PINDREL_PATH, {"--list"}, 0, "", StrEq("")},
        {PINDREL_PATH, {"--route"}, 0, "unknown\n", StrEq("")},
    };
    for (const NoServerCase& c : cases) {
      SCOPED_TRACE(std::string(setting.what) + ": " + c.program + ::testing::PrintToString(c.args));
      auto child = runs::start(c.program, c.args, setting.env);
      const fixture::ExitResult result = child->waitExit(30s);
      EXPECT_TRUE(result.exitedWith(c.status)) << result.describe();
      EXPECT_TRUE(child->waitStdoutEof(5s));
      const std::vector<std::uint8_t> out = child->stdoutBytes();
      EXPECT_EQ(std::string(out.begin(), out.end()), c.out);
      EXPECT_THAT(child->stderrText(), c.err);
    }
  }
}

// Forced onto PipeWire's own back end where a socket answers and the
// libpipewire found is not one that serves: the line names what it lacks,
// not a library that is not there.
TEST(WithoutServer, ALibpipewireThatLacksAFunctionIsNamed) {
  const std::string socketPath = std::filesystem::temp_directory_path() / ("oskelt-hollow-" + std::to_string(::getpid()));
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(listening, 4), 0);
  const auto env = fixture::withVariable(
      fixture::withVariable(fixture::withVariable(fixture::noServerEnv(), "LD_LIBRARY_PATH", HOLLOW_LIBPIPEWIRE_DIR),
                            "OSKELT_PINDREL_AUDIO_PATH", "pipewire"),
      "PIPEWIRE_REMOTE", socketPath);
  auto child = runs::start(OSKELT_PATH, {}, env);
  EXPECT_TRUE(child->waitExit(30s).exitedWith(1));
  EXPECT_THAT(child->stderrText(),
              MatchesRegex("\\[oskelt\\] 错误: cannot connect to the audio server: "
                           "libpipewire-0\\.3 is installed but has no pw_[a-z_]+\n"));
  ::close(listening);
  std::filesystem::remove(socketPath);
}

}  // namespace
