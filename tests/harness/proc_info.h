// What /proc tells of a process: the figures the tests and benchmarks judge
// a running program by.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace fixture {

struct ProcessStat {
  char state = '\0';       // 'R', 'S', 'Z' (a zombie), ...
  pid_t parent = -1;
  double cpuSeconds = 0;   // user and system time so far
};

// From /proc/PID/stat; nothing once the process is gone (reaped).
std::optional<ProcessStat> processStat(pid_t pid);

// User and system time of a process in seconds; negative once it is gone.
double cpuSeconds(pid_t pid);

// A line of /proc/PID/status in KiB ("VmRSS", "VmHWM"); -1 if missing.
long statusKiB(pid_t pid, const std::string& key);

// Whether a mapping in /proc/PID/maps names a file whose path holds `part`
// (a library loaded at run time: "/libpipewire-0.3.so").
bool mapsFile(pid_t pid, const std::string& part);

// The names of the process's threads, one for each; none once it is gone.
std::vector<std::string> threadNames(pid_t pid);

}  // namespace fixture
