// One of the programs as a test runs it beside the other: what it starts,
// and what the test notes of it on the way.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace fixture {

struct Program {
  const char* name;
  const char* path;
  std::vector<std::string> args;
  double rate = 16000;  // of the PCM it writes
  std::unique_ptr<ChildProcess> child = nullptr;
  long rssBeforeKiB = 0;
  long peakRssKiB = 0;
};

}  // namespace fixture
