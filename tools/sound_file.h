// Mono 16-bit PCM in and out of files, through libsndfile.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tools {

struct Pcm {
  int sampleRate = 0;
  std::vector<std::int16_t> samples;
};

// A sound file libsndfile knows (WAV and the like), or, with `rawRate`, headerless
// s16le at that rate. False with `error` set when the file cannot be read or is
// not mono.
bool readPcm(const std::string& path, std::optional<int> rawRate, Pcm* pcm, std::string* error);

// A 16-bit PCM mono WAV file.
bool writeWav(const std::string& path, const Pcm& pcm, std::string* error);

}  // namespace tools
