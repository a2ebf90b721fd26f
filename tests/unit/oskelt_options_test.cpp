#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include <unistd.h>

#include "fake_platform.h"
#include "oskelt/globals.h"
#include "oskelt/options.h"
#include "oskelt/startup.h"

namespace {

using ::testing::ExitedWithCode;

struct RateCase {
  const char* text;
  bool accepted;
  double value;
};

// Hexadecimal and exponent forms count: 0x1.f4p12 is 1.953125 * 4096 = 8000. Leading space is
// refused although strtod itself would skip it, and so is anything left after the number. The
// range is that of a signed 64-bit integer, so -2^63 is accepted while 2^63 is not. Zero and
// negative rates parse.
TEST(OskeltRateValue, FollowsStrtodOnTheWholeText) {
  const RateCase cases[] = {
      {"16000", true, 16000.0},
      {"8000.5", true, 8000.5},
      {"1e4", true, 10000.0},
      {"0x1F40", true, 8000.0},
      {"0x1.f4p12", true, 8000.0},
      {"-8000", true, -8000.0},
      {"+44100", true, 44100.0},
      {"16000.6", true, 16000.6},
      {"0", true, 0.0},
      {"-9223372036854775808", true, -9223372036854775808.0},
      {"", false, 0},
      {"abc", false, 0},
      {" 8000", false, 0},
      {"\t8000", false, 0},
      {"8000 ", false, 0},
      {"8000\n", false, 0},
      {"8000Hz", false, 0},
      {"8,000", false, 0},
      {"-h", false, 0},
      {"--channels", false, 0},
      // Not finite, or beyond what a signed 64-bit count of hertz holds.
      {"inf", false, 0},
      {"-Infinity", false, 0},
      {"nan", false, 0},
      {"NaN(123)", false, 0},
      {"1e400", false, 0},
      {"9223372036854775808", false, 0},
      {"1e19", false, 0},
      {"-1e19", false, 0},
  };
  for (const RateCase& c : cases) {
    // No accepted case expects -1, so a parser that returns true without storing a value fails
    // below.
    double value = -1.0;
    EXPECT_EQ(oskelt::parseRate(c.text, &value), c.accepted) << '"' << c.text << '"';
    if (c.accepted) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

struct ChannelCase {
  const char* text;
  bool accepted;
  std::int64_t value;
};

// Leading zeros do not mean octal, so 007 is 7, and one sign at most may precede the digits. Both
// ends of the 64-bit range are accepted and the next value beyond each is refused, not wrapped or
// clamped. Zero and negative counts parse.
TEST(OskeltChannelValue, IsASignedDecimalIn64Bits) {
  const ChannelCase cases[] = {
      {"2", true, 2},
      {"+2", true, 2},
      {"-1", true, -1},
      {"0", true, 0},
      {"007", true, 7},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"2.0", false, 0},
      {"0x2", false, 0},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"99999999999999999999", false, 0},
      {" 2", false, 0},
      {"2 ", false, 0},
      {"1_000", false, 0},
      {"++2", false, 0},
      {"+-2", false, 0},
      {"two", false, 0},
  };
  for (const ChannelCase& c : cases) {
    std::int64_t value = -99;
    EXPECT_EQ(oskelt::parseChannels(c.text, &value), c.accepted) << '"' << c.text << '"';
    if (c.accepted) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

class OskeltOptionLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Descriptor 2 is the one EXPECT_EXIT captures, so the error lines written through this handle
    // can be compared.
    oskelt::stderrHandle = std::make_shared<NSFileHandle>(2);
    oskelt::targetRate = 16000.0;
    oskelt::targetChannels = 1;
  }
  // Runs the loop in the test's own process, so it suits only command lines that do not exit; an
  // exit here would end the whole test program.
  void run(std::initializer_list<const char*> arguments) {
    oskelt::args.assign(arguments.begin(), arguments.end());
    oskelt::runOptionLoop();
  }
};

TEST_F(OskeltOptionLoop, StoresValuesAndTheLastOneWins) {
  run({});
  EXPECT_EQ(oskelt::targetRate, 16000.0);
  EXPECT_EQ(oskelt::targetChannels, 1);

  // The -1 after --channels is taken as its value although it starts with a dash.
  run({"--rate", "8000", "--channels", "-1", "--rate", "44100"});
  EXPECT_EQ(oskelt::targetRate, 44100.0);
  EXPECT_EQ(oskelt::targetChannels, -1);
  EXPECT_TRUE(oskelt::args.empty());
}

struct BadCommandLine {
  std::vector<const char*> arguments;
  const char* line;
};

// A missing value and one that does not parse give the same line. An option takes the next
// argument as its value whatever it looks like: in `--rate --channels 2` the text --channels fails
// as a number, so the error names --rate, and -h after --rate brings no help.
TEST_F(OskeltOptionLoop, BadArgumentsEndWithOneLineAndStatusOne) {
  const BadCommandLine cases[] = {
      {{"--rate"}, "[oskelt] 错误: --rate 需要数字\n"},
      {{"--rate", "abc"}, "[oskelt] 错误: --rate 需要数字\n"},
      {{"--rate", ""}, "[oskelt] 错误: --rate 需要数字\n"},
      {{"--rate", "-h"}, "[oskelt] 错误: --rate 需要数字\n"},
      {{"--rate", "--channels", "2"}, "[oskelt] 错误: --rate 需要数字\n"},
      {{"--channels"}, "[oskelt] 错误: --channels 需要数字\n"},
      {{"--channels", "2.0"}, "[oskelt] 错误: --channels 需要数字\n"},
      {{"--rate", "8000", "--channels", ""}, "[oskelt] 错误: --channels 需要数字\n"},
      {{""}, "[oskelt] 错误: 未知参数 \n"},
      {{"--rate=8000"}, "[oskelt] 错误: 未知参数 --rate=8000\n"},
      {{"--"}, "[oskelt] 错误: 未知参数 --\n"},
      {{"-H"}, "[oskelt] 错误: 未知参数 -H\n"},
      {{"--HELP"}, "[oskelt] 错误: 未知参数 --HELP\n"},
      {{"声音", "--bad"}, "[oskelt] 错误: 未知参数 声音\n"},
      // The first failing argument decides; a later help is never reached.
      {{"--channels", "x", "--help"}, "[oskelt] 错误: --channels 需要数字\n"},
  };
  for (const BadCommandLine& c : cases) {
    oskelt::args.assign(c.arguments.begin(), c.arguments.end());
    // StrEq compares the whole of stderr, so a second line or a missing newline fails; a plain
    // string would be searched for as a regular expression.
    EXPECT_EXIT(oskelt::runOptionLoop(), ExitedWithCode(1), ::testing::StrEq(c.line)) << c.line;
  }
}

// In the second command line `bad` comes after --help and would end with status 1 if it were
// reached, so status 0 shows that help exits at once.
TEST_F(OskeltOptionLoop, HelpEndsWithStatusZeroAndNothingOnStderr) {
  for (auto arguments : {std::vector<const char*>{"-h"}, std::vector<const char*>{"--rate", "8000", "--help", "bad"}}) {
    oskelt::args.assign(arguments.begin(), arguments.end());
    EXPECT_EXIT(oskelt::runOptionLoop(), ExitedWithCode(0), ::testing::StrEq(""));
  }
}

// The parent is read before anything else: a parent that dies while the
// options are read is still seen as gone. The line of a bad option shows what
// was recorded by then.
TEST(OskeltStartUp, ReadsItsParentBeforeTheOptions) {
  fake::Installed installed;
  installed.backend.afterWrite = [](int fd, const std::string&) {
    if (fd == 2) _exit(oskelt::parentPid != 0 && oskelt::parentPid == getppid() ? 7 : 8);
  };
  std::string program = "oskelt", option = "--rate", value = "x";
  char* argv[] = {program.data(), option.data(), value.data(), nullptr};
  EXPECT_EXIT(oskelt::startUp(3, argv), ExitedWithCode(7), ::testing::_);
}

}  // namespace
