/*
 * Writes raw PCM bytes as a WAV file with a header built by hand. The inputs are checked first,
 * since sizes and rate must fit 32-bit fields; then the header is assembled in memory and written
 * ahead of the samples, which are passed through unchanged.
 */
#include "wav_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

namespace tools {
namespace {

void putLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  // Lowest byte first: 44100 (0xAC44) in two bytes becomes 44 AC.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putTag(std::vector<std::uint8_t>& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

bool writeWav(const std::string& path, int sampleRate, std::span<const std::uint8_t> pcm, std::string* error) {
  constexpr std::uint32_t headerBytes = 44;
  if (sampleRate <= 0 || pcm.size() > std::numeric_limits<std::uint32_t>::max() - headerBytes) {
    *error = "a WAV file cannot hold this rate or this much audio";
    return false;
  }
  const auto dataBytes = static_cast<std::uint32_t>(pcm.size());
  const auto rate = static_cast<std::uint32_t>(sampleRate);
  std::vector<std::uint8_t> header;
  putTag(header, "RIFF");
  // The RIFF size leaves out its own tag and size field, 8 bytes: 2000 bytes of audio give 36 +
  // 2000 = 2036.
  putLe(header, headerBytes - 8 + dataBytes, 4);
  putTag(header, "WAVE");
  putTag(header, "fmt ");
  putLe(header, 16, 4);        // size of the fmt chunk
  putLe(header, 1, 2);         // integer PCM
  putLe(header, 1, 2);         // channels
  putLe(header, rate, 4);
  putLe(header, rate * 2, 4);  // bytes per second
  putLe(header, 2, 2);         // bytes per frame
  putLe(header, 16, 2);        // bits per sample
  putTag(header, "data");
  putLe(header, dataBytes, 4);

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
  out.close();
  // Stream errors stick, so this one test covers opening, both writes and the flush on closing.
  if (!out) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace tools
