// What the unit tests share for codes and for the output of a death test's
// child, which reaches the matcher only through stderr.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

namespace fixture {

// A four-character code as its four characters: 0x626C746E is "bltn".
inline std::string fourCharText(std::uint32_t value) {
  return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

namespace detail {
inline std::function<std::string()>& recordedStdout() {
  static std::function<std::string()> source;
  return source;
}
inline void dumpRecordedStdout() {
  std::string shown;
  for (char c : recordedStdout()()) shown += c == '\t' ? "<TAB>" : c == '\n' ? "<LF>" : std::string(1, c);
  std::fprintf(stderr, "BEGIN:%s:END", shown.c_str());
}
}  // namespace detail

// In a death test's child: when it exits, what `source` returns (the stdout
// the fake platform recorded) goes to stderr as "BEGIN:...:END", with tabs
// and line feeds shown as <TAB> and <LF>.
inline void dumpRecordedStdoutAtExit(std::function<std::string()> source) {
  detail::recordedStdout() = std::move(source);
  std::atexit(detail::dumpRecordedStdout);
}

}  // namespace fixture
