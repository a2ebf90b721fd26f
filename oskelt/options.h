#pragma once

#include <cstdint>
#include <string>

namespace oskelt {

// A --rate value: the whole text as strtod reads it in the C locale, no
// leading white space, finite and within the signed 64-bit range.
bool parseRate(const std::string& text, double* value);
// A --channels value: an optional sign and decimal digits, in signed 64 bits.
bool parseChannels(const std::string& text, std::int64_t* value);

// Consumes args into targetRate and targetChannels. Ends the process on the
// first bad argument (status 1) and on -h/--help (usage on stdout, status 0).
void runOptionLoop();

}  // namespace oskelt
