// A write's outcome as the tables of these tests state it: 0 for success,
// else the errno; a count for a write that may take part.
#pragma once

#include <cstddef>

#include "platform/error.h"

inline int errnoOf(const Result<void, int>& outcome) { return outcome.ok() ? 0 : outcome.error(); }
inline long countOrMinusErrno(const Result<std::size_t, int>& outcome) {
  return outcome.ok() ? static_cast<long>(outcome.value()) : -outcome.error();
}
