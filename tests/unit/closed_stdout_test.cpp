// A program started with its stdout closed: the PCM has nowhere to go. The
// option loop still answers first, then the failed-write line ends it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "oskelt/startup.h"
#include "pindrel/startup.h"

namespace {

using ::testing::ExitedWithCode;
using ::testing::StrEq;

struct ClosedStdoutCase {
  std::function<void(int, char**)> startUp;
  std::vector<std::string> arguments;  // the program path first
  int status;
  const char* stderrText;
};

TEST(ClosedStdout, EndsWithTheFailedWriteLineAfterTheOptionLoop) {
  const ClosedStdoutCase cases[] = {
      {oskelt::startUp, {"oskelt"}, 1, "[oskelt] 错误: 写入标准输出失败: Bad file descriptor\n"},
      {oskelt::startUp, {"oskelt", "--rate", "48000"}, 1, "[oskelt] 错误: 写入标准输出失败: Bad file descriptor\n"},
      {oskelt::startUp, {"oskelt", "--help"}, 0, ""},
      {oskelt::startUp, {"oskelt", "--channels", "two"}, 1, "[oskelt] 错误: --channels 需要数字\n"},
      {pindrel::startUp, {"pindrel"}, 1, "[pindrel] 写入标准输出失败 Bad file descriptor\n"},
      {pindrel::startUp, {"pindrel", "--uid", "mic"}, 1, "[pindrel] 写入标准输出失败 Bad file descriptor\n"},
      {pindrel::startUp, {"pindrel", "--route"}, 0, ""},
      {pindrel::startUp, {"pindrel", "--list"}, 0, ""},
  };
  for (const ClosedStdoutCase& c : cases) {
    fake::Installed installed;  // no capture is ever set up: the child ends before
    std::vector<std::string> strings = c.arguments;
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    EXPECT_EXIT(
        {
          ::close(1);
          c.startUp(static_cast<int>(strings.size()), argv.data());
        },
        ExitedWithCode(c.status), StrEq(c.stderrText))
        << ::testing::PrintToString(c.arguments);
  }
}

}  // namespace
