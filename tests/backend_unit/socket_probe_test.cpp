// Where the PipeWire back end looks for a server before it loads
// libpipewire: where the library itself would connect.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/pipewire/client_loop.h"
#include "platform/pipewire/library.h"
#include "platform/pipewire/socket_probe.h"

namespace {

using Env = std::map<std::string, std::string>;
using pipewire::SocketAddress;

const char* lookUp(const Env& env, const char* key) {
  const auto found = env.find(key);
  return found != env.end() ? found->second.c_str() : nullptr;
}

TEST(PipeWireSocketAddresses, AreEveryReleasesOwn) {
  using Addresses = std::vector<SocketAddress>;
  struct Case {
    const char* what;
    Env env;
    Addresses addresses;
  };
  const Case cases[] = {
      {"the default name in the runtime directory, then the system's",
       {{"XDG_RUNTIME_DIR", "/run/user/1000"}},
       {{"/run/user/1000/pipewire-0"}, {"/run/pipewire/pipewire-0"}}},
      {"PipeWire's own runtime directory first",
       {{"PIPEWIRE_RUNTIME_DIR", "/tmp/pw"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       {{"/tmp/pw/pipewire-0"}, {"/run/pipewire/pipewire-0"}}},
      {"an empty runtime directory is one: the root",
       {{"PIPEWIRE_RUNTIME_DIR", ""}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       {{"/pipewire-0"}, {"/run/pipewire/pipewire-0"}}},
      {"USERPROFILE last", {{"USERPROFILE", "/home/u"}}, {{"/home/u/pipewire-0"}, {"/run/pipewire/pipewire-0"}}},
      {"no runtime directory: the system's alone", {}, {{"/run/pipewire/pipewire-0"}}},
      {"a remote by name", {{"PIPEWIRE_REMOTE", "pipewire-1"}, {"XDG_RUNTIME_DIR", "/r"}},
       {{"/r/pipewire-1"}, {"/run/pipewire/pipewire-1"}}},
      {"an empty remote is the default", {{"PIPEWIRE_REMOTE", ""}, {"XDG_RUNTIME_DIR", "/r"}},
       {{"/r/pipewire-0"}, {"/run/pipewire/pipewire-0"}}},
      {"a remote by path needs no directory", {{"PIPEWIRE_REMOTE", "/srv/pw/socket"}, {"XDG_RUNTIME_DIR", "/r"}},
       {{"/srv/pw/socket"}}},
      {"commas are part of a name", {{"PIPEWIRE_REMOTE", "a,b"}, {"XDG_RUNTIME_DIR", "/r"}},
       {{"/r/a,b"}, {"/run/pipewire/a,b"}}},
      {"an array of names, and the text itself as 0.3.65 reads it",
       {{"PIPEWIRE_REMOTE", "[ \"pipewire-0-manager\", pipewire-0 ]"}, {"XDG_RUNTIME_DIR", "/r"}},
       {{"/r/[ \"pipewire-0-manager\", pipewire-0 ]"},
        {"/run/pipewire/[ \"pipewire-0-manager\", pipewire-0 ]"},
        {"/r/pipewire-0-manager"},
        {"/run/pipewire/pipewire-0-manager"},
        {"/r/pipewire-0"},
        {"/run/pipewire/pipewire-0"}}},
      {"an abstract name on 1.4, a file before", {{"PIPEWIRE_REMOTE", "@pw"}, {"XDG_RUNTIME_DIR", "/r"}},
       {{"pw", true}, {"/r/@pw"}, {"/run/pipewire/@pw"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pipewire::socketAddresses([&](const char* key) { return lookUp(c.env, key); }), c.addresses) << c.what;
  }
}

// Against libpipewire's own connect: each row is run in a child of its own,
// its variables set, its sockets listening, the system directory a fresh
// one where a row needs it; the child reports what the probe said and
// whether a context of the installed library connected.
struct Listening {
  std::string name;  // "{D}" stands for the row's directory; "@..." is abstract
  bool refuses = false;  // bound and not listening: a server gone
};

struct Row {
  const char* what;
  Env env{};  // "{D}" stands for the row's directory
  std::vector<Listening> sockets{};
  bool connects = false;  // the library, from librarySince on
  // The release from which the library reads the row's form ("0" for every
  // one); the probe tries every release's forms, so it says yes for each.
  const char* librarySince = "0";
  bool inSystemDir = false;  // the row needs a private /run
  std::optional<std::string> clientConfig{};  // a drop-in of the client's configuration
};

std::string expand(const std::string& text, const std::string& dir) {
  std::string out = text;
  for (std::size_t at; (at = out.find("{D}")) != std::string::npos;) out.replace(at, 3, dir);
  return out;
}

bool listenOn(const Listening& socket, const std::string& dir) {
  const std::string name = expand(socket.name, dir);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  socklen_t size = sizeof un;
  if (name[0] == '@') {
    std::memcpy(un.sun_path + 1, name.data() + 1, name.size() - 1);
    size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  } else {
    std::filesystem::create_directories(std::filesystem::path(name).parent_path());
    std::memcpy(un.sun_path, name.c_str(), name.size() + 1);
  }
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&un), size) != 0) return false;
  if (socket.refuses) return ::close(fd) == 0;
  return ::listen(fd, 16) == 0;
}

unsigned long versionNumber(const char* text) {
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(text, "%u.%u.%u", &major, &minor, &micro);
  return (major * 1000UL + minor) * 1000UL + micro;
}

bool sharesAMount() {
  std::ifstream mounts("/proc/self/mountinfo");
  if (!mounts) return true;
  for (std::string line; std::getline(mounts, line);) {
    if (line.find(" shared:") != std::string::npos) return true;
  }
  return false;
}

[[noreturn]] void answerAndExit(int out, const std::string& answer) {
  [[maybe_unused]] const ssize_t written = ::write(out, answer.data(), answer.size());
  std::_Exit(0);
}

// In the child: "PL" (probe, library), each 'y' or 'n', and the library's
// release; "s" where the system directory cannot be made private.
[[noreturn]] void runRow(const Row& row, const std::string& dir, int out) {
  const auto say = [&](const std::string& answer) { answerAndExit(out, answer); };
  if (row.inSystemDir) {
    // A tmpfs on /run in a mount namespace of the child's own, where no
    // mount shares with the machine's: in a chroot whose / is no mount
    // point, / cannot be made private, and the namespace is private only if
    // every mount already is.
    if (::unshare(CLONE_NEWNS) != 0) say("s");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 && sharesAMount()) say("s");
    if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 || ::mkdir("/run/pipewire", 0755) != 0) say("s");
  }
  for (const char* key : {"PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE",
                          "PIPEWIRE_CONFIG_DIR", "PIPEWIRE_CONFIG_NAME", "PIPEWIRE_CONFIG_PREFIX", "PIPEWIRE_DEBUG"}) {
    ::unsetenv(key);
  }
  // The machine's own configuration for the user is not the row's.
  ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  ::setenv("HOME", (dir + "/home").c_str(), 1);
  for (const auto& [key, value] : row.env) ::setenv(key.c_str(), expand(value, dir).c_str(), 1);
  if (row.clientConfig) {
    for (const char* name : {"client.conf.d", "client-rt.conf.d"}) {
      const std::filesystem::path dropIns = std::filesystem::path(dir) / "config" / "pipewire" / name;
      std::filesystem::create_directories(dropIns);
      std::ofstream(dropIns / "remote.conf") << *row.clientConfig << "\n";
    }
  }
  for (const Listening& socket : row.sockets) {
    if (!listenOn(socket, dir)) say("x");
  }
  std::string answer = pipewire::someServerAnswers() ? "y" : "n";
  const Result<const pipewire::Library*, std::string>& lib = pipewire::library();
  if (!lib.ok()) say("l");
  answer += pipewire::ClientLoop::open(*lib.value()).ok() ? "y" : "n";
  answer += lib.value()->pw_get_library_version();
  answerAndExit(out, answer);
}

// Debian 11's 0.3.19 does not connect in some rows that 0.3.65 and later
// do; the release in between that began to is not known here.
constexpr const char* laterThanDebian11 = "0.3.65";

TEST(PipeWireSocketProbe, AnswersWhereLibpipewireConnects) {
  if (!pipewire::library().ok()) GTEST_SKIP() << pipewire::library().error();
  const std::string abstractName = "@oskelt-probe-" + std::to_string(::getpid());
  const Row rows[] = {
      {.what = "the default name in the runtime directory",
       .env = {{"XDG_RUNTIME_DIR", "{D}/r"}},
       .sockets = {{"{D}/r/pipewire-0"}},
       .connects = true},
      {.what = "PipeWire's own runtime directory before XDG's",
       .env = {{"PIPEWIRE_RUNTIME_DIR", "{D}/pw"}, {"XDG_RUNTIME_DIR", "{D}/r"}},
       .sockets = {{"{D}/r/pipewire-0"}}},
      {.what = "an empty PIPEWIRE_RUNTIME_DIR is the root, not unset",
       .env = {{"PIPEWIRE_RUNTIME_DIR", ""}, {"XDG_RUNTIME_DIR", "{D}/r"}},
       .sockets = {{"{D}/r/pipewire-0"}}},
      {.what = "USERPROFILE where no other is set",
       .env = {{"USERPROFILE", "{D}/r"}},
       .sockets = {{"{D}/r/pipewire-0"}},
       .connects = true,
       .librarySince = laterThanDebian11},
      {.what = "a remote by name",
       .env = {{"PIPEWIRE_REMOTE", "other"}, {"XDG_RUNTIME_DIR", "{D}/r"}},
       .sockets = {{"{D}/r/other"}},
       .connects = true},
      {.what = "a remote by path",
       .env = {{"PIPEWIRE_REMOTE", "{D}/elsewhere/socket"}},
       .sockets = {{"{D}/elsewhere/socket"}},
       .connects = true},
      {.what = "an empty remote is the default",
       .env = {{"PIPEWIRE_REMOTE", ""}, {"XDG_RUNTIME_DIR", "{D}/r"}},
       .sockets = {{"{D}/r/pipewire-0"}},
       .connects = true,
       .librarySince = laterThanDebian11},
      {.what = "commas do not part names",
       .env = {{"PIPEWIRE_REMOTE", "missing,other"}, {"XDG_RUNTIME_DIR", "{D}/r"}},
       .sockets = {{"{D}/r/other"}}},
      {.what = "a socket that refuses", .env = {{"XDG_RUNTIME_DIR", "{D}/r"}}, .sockets = {{"{D}/r/pipewire-0", true}}},
      {.what = "a path too long for a socket address", .env = {{"PIPEWIRE_REMOTE", "{D}/" + std::string(120, 'x')}}},
      {.what = "remote.name in the client's configuration",
       .env = {{"XDG_RUNTIME_DIR", "{D}/r"}},
       .sockets = {{"{D}/r/other"}},
       .connects = true,
       .librarySince = laterThanDebian11,
       .clientConfig = "context.properties = { remote.name = \"other\" }"},
      {.what = "a JSON array of names",
       .env = {{"PIPEWIRE_REMOTE", "[ \"missing\", other ]"}, {"XDG_RUNTIME_DIR", "{D}/r"}},
       .sockets = {{"{D}/r/other"}},
       .connects = true,
       .librarySince = "0.3.84"},
      {.what = "an abstract name",
       .env = {{"PIPEWIRE_REMOTE", abstractName}},
       .sockets = {{abstractName}},
       .connects = true,
       .librarySince = "1.3.83"},
      {.what = "the system directory where no runtime directory is set",
       .sockets = {{"/run/pipewire/pipewire-0"}},
       .connects = true,
       .inSystemDir = true},
      {.what = "the system directory after a runtime directory without the socket",
       .env = {{"XDG_RUNTIME_DIR", "{D}/r"}},
       .sockets = {{"/run/pipewire/pipewire-0"}},
       .connects = true,
       .inSystemDir = true},
      {.what = "a remote by name in the system directory",
       .env = {{"PIPEWIRE_REMOTE", "other"}, {"XDG_RUNTIME_DIR", "{D}/r"}},
       .sockets = {{"/run/pipewire/other"}},
       .connects = true,
       .inSystemDir = true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    char pattern[] = "/tmp/pw-probe-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    std::filesystem::create_directories(dir + "/r");
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe[0]);
      runRow(row, dir, pipe[1]);
    }
    ::close(pipe[1]);
    std::string answer;
    char buffer[64];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(status)) << "the row's child crashed";
    if (answer == "s") {
      // Not root, or a root whose / is no mount point: the rows that need a
      // system directory of their own cannot run here.
      if (std::getenv("REQUIRE_AUDIO_SERVER") != nullptr) ADD_FAILURE() << "no private /run for the system directory";
      continue;
    }
    ASSERT_GE(answer.size(), 3u) << "the row could not be set up: " << answer;
    const bool probe = answer[0] == 'y';
    const bool library = answer[1] == 'y';
    const std::string version = answer.substr(2);
    EXPECT_EQ(library, row.connects && versionNumber(version.c_str()) >= versionNumber(row.librarySince))
        << "libpipewire " << version << " did not connect as this row expects";
    if (std::string(row.librarySince) == "0") {
      EXPECT_EQ(probe, library) << "libpipewire " << version;
    } else {
      EXPECT_TRUE(probe) << "some release connects here";
    }
  }
}

}  // namespace
