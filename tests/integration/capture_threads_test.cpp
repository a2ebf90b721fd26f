#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>

#include "proc_info.h"
#include "program_runs.h"

namespace {

using namespace std::chrono_literals;

// ThreadSanitizer's runtime keeps a thread of its own in every program.
std::size_t sanitizerThreads() { return std::getenv("TSAN_OPTIONS") != nullptr ? 1 : 0; }

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

class CaptureThreads : public runs::WithServer {
 protected:
  // The most threads seen over a second of healthy capture, once the audio
  // flows: the start-up is over, and the reader keeps up, so no backlog
  // writer exists.
  std::vector<std::string> busiest(const char* program) {
    auto child = runs::start(program, {}, server->env());
    if (!child->waitStdoutBytes(3200, 20s)) {
      ADD_FAILURE() << program << " sent no audio: " << child->stderrText();
      return {};
    }
    std::vector<std::string> most;
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(200ms);
      std::vector<std::string> now = fixture::threadNames(child->pid());
      if (now.size() > most.size()) most = std::move(now);
    }
    return most;
  }
};

// The server's library runs its loop (and on PipeWire a data thread); besides
// them oskelt keeps its main thread and its parent watch, pindrel its main
// thread. The capture task, asleep, holds no thread: the main thread serves
// it.
TEST_F(CaptureThreads, OskeltKeepsAtMostFourAndPindrelThree) {
  const std::vector<std::string> oskelt = busiest(OSKELT_PATH);
  const std::vector<std::string> pindrel = busiest(PINDREL_PATH);
  ASSERT_FALSE(oskelt.empty());
  ASSERT_FALSE(pindrel.empty());
  EXPECT_LE(oskelt.size(), 4 + sanitizerThreads()) << joined(oskelt);
  EXPECT_LE(pindrel.size(), 3 + sanitizerThreads()) << joined(pindrel);
  // On either back end: the one thread oskelt has more is the parent watch.
  EXPECT_LE(oskelt.size(), pindrel.size() + 1) << joined(oskelt) << " against " << joined(pindrel);
}

}  // namespace
