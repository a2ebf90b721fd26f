/*
 * Turns the command-line words into the target rate and channel count. The loop takes words from
 * the front of args, and each parser accepts a value only when its whole text is a number that
 * fits. A missing or bad value goes to fail, which ends the process, so the globals change only
 * for values that parsed.
 */
#include "oskelt/options.h"

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "oskelt/globals.h"

namespace oskelt {

namespace {

locale_t cLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return c;
}

// Exactly 2^63, the first value too big for a signed 64-bit integer; the lower bound -2^63 itself
// still fits.
constexpr double twoToThe63 = 9223372036854775808.0;

}  // namespace

bool parseRate(const std::string& text, double* value) {
  if (text.empty() || std::strchr(" \t\n\v\f\r", text[0]) != nullptr) return false;
  errno = 0;
  char* end = nullptr;
  const double parsed = strtod_l(text.c_str(), &end, cLocale());
  // Trailing text is refused: for "16000Hz" the parse stops at the H, short of the end.
  if (end != text.c_str() + text.size()) return false;
  // ERANGE is also set on underflow, where the tiny result is still usable.
  if (errno == ERANGE && std::isinf(parsed)) return false;
  // The capture truncates the rate to a signed 64-bit count of hertz; refuse
  // here what that cannot hold rather than fail later.
  if (!std::isfinite(parsed) || parsed < -twoToThe63 || parsed >= twoToThe63) return false;
  *value = parsed;
  return true;
}

bool parseChannels(const std::string& text, std::int64_t* value) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) i = 1;
  // An empty text or a lone sign has no digits.
  if (i == text.size()) return false;
  std::int64_t result = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    const int digit = c - '0';
    if (__builtin_mul_overflow(result, 10, &result)) return false;
    // Negative values are built downwards, "-12" as 0, -1, -12, so that -2^63 is accepted although
    // its magnitude would overflow.
    if (negative ? __builtin_sub_overflow(result, digit, &result) : __builtin_add_overflow(result, digit, &result)) {
      return false;
    }
  }
  *value = result;
  return true;
}

void runOptionLoop() {
  while (!args.empty()) {
    const std::string argument = std::move(args.front());
    args.pop_front();
    if (argument == "--rate") {
      double rate = 0;
      if (args.empty() || !parseRate(args.front(), &rate)) fail("--rate 需要数字");
      args.pop_front();
      targetRate = rate;
    } else if (argument == "--channels") {
      std::int64_t channels = 0;
      if (args.empty() || !parseChannels(args.front(), &channels)) fail("--channels 需要数字");
      args.pop_front();
      targetChannels = channels;
    } else if (argument == "-h" || argument == "--help") {
      std::fputs("用法: oskelt [--rate 16000] [--channels 1]\n", stdout);
      std::exit(0);
    } else {
      fail("未知参数 " + argument);
    }
  }
}

}  // namespace oskelt
