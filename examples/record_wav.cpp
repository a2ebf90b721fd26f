// record_wav: a parent application in miniature. It starts oskelt with its
// standard output on a pipe, reads SECONDS of PCM into a WAV file, then ends
// oskelt with SIGTERM and checks that it left with status 0.
//
//   record_wav OSKELT_PATH OUT.wav SECONDS [RATE]
//
// oskelt's diagnostic lines go to our own standard error, unchanged.
//
// It needs nothing but the C++ library and POSIX, on purpose: a parent
// application can copy it as it is. (tools/pcm_report writes its WAV files
// with libsndfile.)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr std::uint32_t wavHeaderBytes = 44;

[[noreturn]] void usage() {
  std::fputs("usage: record_wav OSKELT_PATH OUT.wav SECONDS [RATE]\n", stderr);
  std::exit(2);
}

void putLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putTag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// oskelt's stream is s16le mono with no header; a WAV file is that stream
// behind a 44-byte header that states the layout.
bool writeWav(const char* path, std::uint32_t rate, const std::vector<std::uint8_t>& pcm) {
  std::vector<std::uint8_t> file;
  const auto dataBytes = static_cast<std::uint32_t>(pcm.size());
  putTag(file, "RIFF");
  putLe(file, wavHeaderBytes - 8 + dataBytes, 4);
  putTag(file, "WAVE");
  putTag(file, "fmt ");
  putLe(file, 16, 4);        // fmt chunk size
  putLe(file, 1, 2);         // integer PCM
  putLe(file, 1, 2);         // one channel
  putLe(file, rate, 4);
  putLe(file, rate * 2, 4);  // bytes per second
  putLe(file, 2, 2);         // bytes per frame
  putLe(file, 16, 2);        // bits per sample
  putTag(file, "data");
  putLe(file, dataBytes, 4);
  file.insert(file.end(), pcm.begin(), pcm.end());

  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  return std::fclose(out) == 0 && written;
}

// Reads until `wanted` bytes have come, the pipe ends, or `deadline` passes.
std::vector<std::uint8_t> readPcm(int fd, std::size_t wanted, std::chrono::steady_clock::time_point deadline) {
  std::vector<std::uint8_t> pcm;
  pcm.reserve(wanted);
  std::uint8_t block[8192];
  while (pcm.size() < wanted) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const ssize_t got = read(fd, block, std::min(sizeof block, wanted - pcm.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // oskelt has ended, see its line on stderr
    pcm.insert(pcm.end(), block, block + got);
  }
  return pcm;
}

std::string describe(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("was killed by ") + strsignal(WTERMSIG(status));
  return "ended in an unknown way";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) usage();
  const char* oskelt = argv[1];
  const char* outPath = argv[2];
  char* end = nullptr;
  const double seconds = std::strtod(argv[3], &end);
  if (*end != '\0' || !(seconds > 0 && seconds <= 3600)) usage();
  const std::string rateText = argc == 5 ? argv[4] : "16000";
  const long rate = std::strtol(rateText.c_str(), &end, 10);
  if (*end != '\0' || rate < 1 || rate > 384000) usage();
  const auto wanted = static_cast<std::size_t>(std::llround(seconds * static_cast<double>(rate))) * 2;
  if (wanted == 0 || wanted > UINT32_MAX - wavHeaderBytes) usage();

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    std::perror("record_wav: pipe");
    return 1;
  }
  // The child gets the pipe's write end as its stdout; dup2 clears close-on-exec
  // on fd 1 only, so no other copy of either end leaks into oskelt.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  std::string rateArg = std::to_string(rate);
  char* childArgv[] = {const_cast<char*>(oskelt), const_cast<char*>("--rate"), rateArg.data(), nullptr};
  pid_t child = -1;
  const int spawnError = posix_spawn(&child, oskelt, &actions, nullptr, childArgv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (spawnError != 0) {
    std::fprintf(stderr, "record_wav: cannot start %s: %s\n", oskelt, std::strerror(spawnError));
    close(pipeFds[0]);
    return 1;
  }

  // Generous: the connection to the server takes a moment, and audio then
  // comes at its own pace.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds + 15.0));
  const std::vector<std::uint8_t> pcm = readPcm(pipeFds[0], wanted, deadline);

  // SIGTERM is oskelt's orderly end: status 0, nothing on stderr.
  kill(child, SIGTERM);
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (pcm.size() < wanted) {
    std::fprintf(stderr, "record_wav: got %zu of %zu bytes; oskelt %s\n", pcm.size(), wanted, describe(status).c_str());
    return 1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "record_wav: oskelt %s after SIGTERM, expected status 0\n", describe(status).c_str());
    return 1;
  }
  if (!writeWav(outPath, static_cast<std::uint32_t>(rate), pcm)) {
    std::fprintf(stderr, "record_wav: cannot write %s: %s\n", outPath, std::strerror(errno));
    return 1;
  }
  std::fprintf(stderr, "record_wav: %zu bytes (%.2f s at %ld Hz) in %s\n", pcm.size(),
               static_cast<double>(pcm.size()) / 2.0 / static_cast<double>(rate), rate, outPath);
  return 0;
}
