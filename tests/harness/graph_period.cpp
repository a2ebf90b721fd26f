#include "graph_period.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "private_server.h"

namespace fixture {

std::optional<double> graphPeriodMs(const PrivateServer& server, std::chrono::milliseconds window) {
  static std::atomic<int> serial{0};
  const std::string path = server.dir() + "/profile-" + std::to_string(serial++) + ".txt";
  {
    ChildProcess profiler("pw-profiler", {"-o", path}, server.env());
    std::this_thread::sleep_for(window);
    // It writes what it gathered as it quits.
    profiler.signal(SIGINT);
    profiler.waitExit(std::chrono::seconds(5));
  }
  // One line per cycle of a driver; its fourth column is the cycle's
  // quantum in microseconds.
  std::vector<double> quanta;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    double column[4] = {};
    if (fields >> column[0] >> column[1] >> column[2] >> column[3] && column[3] > 0) quanta.push_back(column[3] / 1000);
  }
  std::remove(path.c_str());
  if (quanta.empty()) return std::nullopt;
  std::nth_element(quanta.begin(), quanta.begin() + static_cast<std::ptrdiff_t>(quanta.size() / 2), quanta.end());
  return quanta[quanta.size() / 2];
}

}  // namespace fixture
