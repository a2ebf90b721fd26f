#include "proc_info.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace fixture {

std::optional<ProcessStat> processStat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  // A process that ends between the open and the read fails the read (ESRCH),
  // which the stream buffer reports by throwing: it is gone, not an error.
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
  }
  // The command name may hold blanks and parentheses: the fields start after the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  ProcessStat stat;
  std::string field;
  unsigned long long ticks = 0;
  // Field 3 is the state, 4 the parent, 14 and 15 the user and system time.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 3) stat.state = field[0];
    if (i == 4) stat.parent = static_cast<pid_t>(std::stol(field));
    if (i == 14 || i == 15) ticks += std::stoull(field);
  }
  stat.cpuSeconds = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return stat;
}

double cpuSeconds(pid_t pid) {
  const auto stat = processStat(pid);
  return stat ? stat->cpuSeconds : -1;
}

long statusKiB(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

bool mapsFile(pid_t pid, const std::string& part) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> threadNames(pid_t pid) {
  std::vector<std::string> names;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
    std::string name;
    // A thread that ends meanwhile leaves no name (or throws, as above): it
    // is not counted.
    try {
      if (std::getline(comm, name)) names.push_back(name);
    } catch (const std::ios_base::failure&) {
    }
  }
  closedir(dir);
  return names;
}

}  // namespace fixture
