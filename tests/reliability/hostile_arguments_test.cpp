// Ten thousand random command lines for each program, with no audio server
// reachable so every run ends at once: only the statuses the programs
// document, never a signal death or a hang. Set RELIABILITY_SEED to replay a run.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>

#include "reliability.h"

namespace {

using namespace std::chrono_literals;

constexpr int runsPerProgram = 10'000;
constexpr std::size_t inFlight = 8;
constexpr auto runTimeout = 30s;

// Every choice draws from one engine in a fixed order, so a seed gives the same command lines
// again. Adding, removing or reordering a pick() changes all that follow it, and an old seed then
// replays something else.
class ArgumentMaker {
 public:
  explicit ArgumentMaker(std::uint64_t seed) : rng_(seed) {}

  std::vector<std::string> make() {
    std::vector<std::string> args(pick(0, 6));
    for (std::string& a : args) a = argument();
    return args;
  }

 private:
  std::string argument() {
    static const char* const options[] = {"--rate", "--channels", "--uid", "--list", "--route", "-h", "--help"};
    static const char* const lookalikes[] = {"--rate=8000", "--RATE", "-rate", "--", "-", "--channel", "--uid=",
                                             "-H", "--HELP", "—rate", "--rate ", " --rate", "--list\n", "-hh"};
    // Several entries sit on either side of a limit: 9223372036854775807 is the largest signed
    // 64-bit value and the next one is too big by one; 1e308 fits a double and 1e309 does not.
    static const char* const numbers[] = {"16000", "0", "-1", "1e308", "1e309", "-1e309", "nan", "inf", "-inf",
                                          "0x1p4", "4.9e-324", "9223372036854775807", "9223372036854775808",
                                          "-9223372036854775809", "18446744073709551616", "384000", "384001",
                                          "32", "33", "+5", "--5", "1_000", "٣", "1,5"};
    // Ten equally likely draws set the mix: three for a real option, two for a number from the
    // list, two for random bytes (8 and 9, through default) and one each for a lookalike, a digit
    // string and an empty argument.
    switch (pick(0, 9)) {
      case 0:
      case 1:
      case 2:
        return options[pick(0, std::size(options) - 1)];
      case 3:
        return lookalikes[pick(0, std::size(lookalikes) - 1)];
      case 4:
      case 5:
        return numbers[pick(0, std::size(numbers) - 1)];
      case 6: {
        std::string digits(pick(1, 400), '9');
        for (char& c : digits) c = static_cast<char>('0' + pick(0, 9));
        // A new string, not insert(0, "-"): GCC 12 at -O3 takes that for an overlapping copy (-Wrestrict).
        if (pick(0, 1) == 0) digits = "-" + digits;
        return digits;
      }
      case 7:
        return "";
      default: {
        // Any byte but NUL, often invalid UTF-8, line feeds included.
        std::string bytes(pick(1, 64), 'x');
        // Starts at 1 because a NUL would end the argument early in argv, and the program would
        // see less than Outcome::args records.
        for (char& c : bytes) c = static_cast<char>(pick(1, 255));
        return bytes;
      }
    }
  }

  std::size_t pick(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(rng_);
  }

  std::mt19937_64 rng_;
};

// A run that finish() killed usually has both hung set and signal 9, so hung has to be looked at
// first. status stays -1 when a signal ended the run.
struct Outcome {
  std::vector<std::string> args;
  int status = -1;  // exit status, or -1
  int signal = 0;
  bool hung = false;
  std::string out;
  std::string err;
};

// Its own runner, not ChildProcess (two reader threads, a 5 ms reaping poll and a failure per hang each):
// 20,000 short runs, eight at a time, on one poll() loop, where a hang is an outcome the reporter counts.
class Batch {
 public:
  // envp_ points into the strings of env_, so env_ must not change after this, and a copied Batch
  // would still point into the original.
  explicit Batch(const std::vector<std::string>& env) : env_(env) {
    for (std::string& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }

  // Each pass tops up the running set, waits for output, reads it and removes what has ended.
  // Outcomes come back in the order the runs end, not the order of commandLines, so each carries
  // its own args.
  std::vector<Outcome> run(const char* program, std::vector<std::vector<std::string>> commandLines) {
    std::vector<Outcome> done;
    std::vector<Running> running;
    std::size_t next = 0;
    while (next < commandLines.size() || !running.empty()) {
      while (next < commandLines.size() && running.size() < inFlight) {
        running.push_back(spawn(program, std::move(commandLines[next++])));
      }
      // Rebuilt on each pass because running changes. Run i owns entries 2i and 2i + 1, so the
      // third run has 4 and 5; nothing may be added to or erased from running before both are
      // drained. A closed pipe is -1, which poll() skips with revents 0.
      std::vector<pollfd> fds;
      for (Running& r : running) {
        fds.push_back({r.out, POLLIN, 0});
        fds.push_back({r.err, POLLIN, 0});
      }
      // The 100 ms limit lets finish() check the time even when all runs are silent.
      poll(fds.data(), fds.size(), 100);
      for (std::size_t i = 0; i < running.size(); ++i) {
        drain(running[i].out, fds[2 * i].revents, running[i].outcome.out);
        drain(running[i].err, fds[2 * i + 1].revents, running[i].outcome.err);
      }
      for (auto it = running.begin(); it != running.end();) {
        if (finish(*it)) {
          done.push_back(std::move(it->outcome));
          it = running.erase(it);
        } else {
          ++it;
        }
      }
    }
    return done;
  }

 private:
  struct Running {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    fixture::Clock::time_point started;
    Outcome outcome;
  };

  Running spawn(const char* program, std::vector<std::string> args) {
    Running r;
    r.outcome.args = std::move(args);
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The programs' defaults for SIGPIPE and the rest, whatever this process set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Ignored signals and the signal mask survive exec, so both are set here; neither set has an
    // effect without its flag below.
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (std::string& a : r.outcome.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int failed = posix_spawn(&r.pid, program, &actions, &attributes, argv.data(), envp_.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While this process held a write end, read() would not report the end of the output, and each
    // run would last until runTimeout.
    close(out[1]);
    close(err[1]);
    if (failed != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(failed));
    r.out = out[0];
    r.err = err[0];
    r.started = fixture::Clock::now();
    return r;
  }

  static void drain(int& fd, short revents, std::string& text) {
    // Any event counts, not just POLLIN: a pipe closed without data left reports POLLHUP alone,
    // and the read then returns 0. There is one read per event, since a second could block.
    if (fd < 0 || revents == 0) return;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(fd);
      fd = -1;
    }
  }

  // Reaps a run whose pipes have both ended; kills one that ran too long.
  static bool finish(Running& r) {
    // Killing falls through to the reaping below: with both ends set to -1, the same call collects
    // the child and returns true.
    if (fixture::Clock::now() - r.started > runTimeout) {
      r.outcome.hung = true;
      kill(r.pid, SIGKILL);
      for (int* fd : {&r.out, &r.err}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
      }
    }
    if (r.out >= 0 || r.err >= 0) return false;
    int status = 0;
    while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) r.outcome.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.outcome.signal = WTERMSIG(status);
    return true;
  }

  std::vector<std::string> env_;
  std::vector<char*> envp_;
};

std::uint64_t seed() {
  const char* chosen = std::getenv("RELIABILITY_SEED");
  // Base 0 takes decimal, octal and 0x forms, so the hexadecimal value printed by
  // runRandomCommandLines can be given back as it stands.
  return chosen != nullptr ? std::strtoull(chosen, nullptr, 0) : 0x05ce17;
}

std::string describe(const Outcome& o) {
  std::string text = "args:";
  for (const std::string& a : o.args) text += " [" + a + "]";
  text += o.hung ? " hung" : o.signal != 0 ? " signal " + std::to_string(o.signal) : " status " + std::to_string(o.status);
  return text + "\nstdout: " + o.out + "\nstderr: " + o.err;
}

std::vector<Outcome> runRandomCommandLines(const char* program, std::uint64_t salt) {
  // The salt gives each test its own command lines from one seed: 0x05ce17 becomes 0x05ce16 with
  // salt 1 and 0x05ce15 with salt 2. The unsalted seed is printed, since a replay applies the salt
  // again.
  ArgumentMaker maker(seed() ^ salt);
  std::vector<std::vector<std::string>> commandLines(runsPerProgram);
  for (auto& args : commandLines) args = maker.make();
  std::printf("[ seed     ] RELIABILITY_SEED=%#llx\n", static_cast<unsigned long long>(seed()));
  return Batch(fixture::noServerEnv()).run(program, std::move(commandLines));
}

// At most a few reports per kind of fault, so one bug does not flood the log.
class Reporter {
 public:
  void check(bool good, const std::string& what, const Outcome& o) {
    if (good) return;
    ++failures;
    if (failures <= 5) ADD_FAILURE() << what << "\n" << describe(o);
  }
  int failures = 0;
};

TEST(HostileArguments, OskeltEndsWithHelpOrOneErrorLine) {
  const std::vector<Outcome> outcomes = runRandomCommandLines(OSKELT_PATH, 1);
  ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(runsPerProgram));
  Reporter report;
  std::set<int> statuses;
  for (const Outcome& o : outcomes) {
    // A signal is stored negative, so 11 becomes -11 and cannot pass for an exit status.
    statuses.insert(o.signal != 0 ? -o.signal : o.status);
    report.check(!o.hung && o.signal == 0 && (o.status == 0 || o.status == 1), "status outside 0 and 1", o);
    if (o.status == 0) {
      report.check(o.out == "用法: oskelt [--rate 16000] [--channels 1]\n" && o.err.empty(), "not the usage line", o);
    } else if (o.status == 1) {
      // The argument itself is echoed unchanged, so only an unknown-argument
      // line may hold more line feeds than its final one.
      const bool oneLine = o.err.find('\n') == o.err.size() - 1;
      const bool echoed = std::any_of(o.args.begin(), o.args.end(), [&](const std::string& a) {
        return o.err == "[oskelt] 错误: 未知参数 " + a + "\n";
      });
      // The prefix test also rejects an empty stderr, for which oneLine is true: find() gives npos
      // and size() - 1 wraps to the same value.
      report.check(o.out.empty() && o.err.starts_with("[oskelt] 错误: ") && (oneLine || echoed),
                   "not exactly one error line", o);
    }
  }
  EXPECT_EQ(report.failures, 0);
  EXPECT_THAT(statuses, ::testing::UnorderedElementsAre(0, 1)) << "the runs never reached one of the two ends";
}

TEST(HostileArguments, PindrelEndsWithADocumentedStatus) {
  const std::vector<Outcome> outcomes = runRandomCommandLines(PINDREL_PATH, 2);
  ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(runsPerProgram));
  Reporter report;
  std::set<int> statuses;
  for (const Outcome& o : outcomes) {
    statuses.insert(o.signal != 0 ? -o.signal : o.status);
    report.check(!o.hung && o.signal == 0 && o.status >= 0 && o.status <= 2, "status outside 0..2", o);
    // Line feeds inside the message are allowed here, and the output of a status 0 run is not
    // checked.
    if (o.status == 1 || o.status == 2) {
      report.check(o.out.empty() && o.err.starts_with("[pindrel] ") && o.err.ends_with("\n"),
                   "a failure without its line", o);
    }
  }
  EXPECT_EQ(report.failures, 0);
  EXPECT_TRUE(statuses.contains(0) && statuses.contains(1)) << "the runs never reached one of the ends";
}

}  // namespace
