// What every harness self-test checks after itself: the process is left as it
// was found, with no extra file descriptor and no zombie child.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "proc_info.h"

namespace selftest {

inline std::size_t openFdCount() {
  namespace fs = std::filesystem;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

inline std::vector<pid_t> zombieChildren() {
  std::vector<pid_t> zombies;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    auto pid = static_cast<pid_t>(std::stol(name));
    auto stat = fixture::processStat(pid);
    if (stat && stat->state == 'Z' && stat->parent == getpid()) zombies.push_back(pid);
  }
  return zombies;
}

class CleanProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { fdsBefore_ = openFdCount(); }
  void TearDown() override {
    EXPECT_EQ(openFdCount(), fdsBefore_) << "file descriptors leaked";
    EXPECT_EQ(zombieChildren(), std::vector<pid_t>{}) << "zombie children left";
  }

 private:
  std::size_t fdsBefore_ = 0;
};

}  // namespace selftest
