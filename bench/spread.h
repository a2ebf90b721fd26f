// A figure over the rounds: its median and its range.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

inline double median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// "median (min-max)", with the given decimals.
inline std::string spread(const std::vector<double>& values, int decimals) {
  if (values.empty()) return "n/a";
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  char text[96];
  std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", decimals, median(values), decimals, *low, decimals, *high);
  return text;
}

// " x1.23": a median against the reference's, whose median must exceed
// `floor` (a figure within its resolution of zero gives no ratio).
inline std::string ratio(const std::vector<double>& values, const std::vector<double>& reference, double floor = 0) {
  const double of = median(values), to = median(reference);
  if (values.empty() || reference.empty()) return "";
  if (!(to > floor) || !std::isfinite(of / to)) return " x n/a";
  char text[32];
  std::snprintf(text, sizeof text, " x%.2f", of / to);
  return text;
}

}  // namespace bench
