/*
 * Moves mono 16-bit samples between Pcm and sound files through libsndfile. Both directions
 * describe the format in an SF_INFO, open a handle, transfer all frames in one call and compare
 * the count with what was expected. With one channel a frame is one sample, so frame counts serve
 * as vector sizes.
 */
#include "sound_file.h"

#include <sndfile.h>

#include <memory>

namespace tools {
namespace {

struct Closer {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, Closer>;

}  // namespace

bool readPcm(const std::string& path, std::optional<int> rawRate, Pcm* pcm, std::string* error) {
  SF_INFO info{};
  // Headerless data cannot describe itself, so the format is filled in before opening; otherwise
  // libsndfile fills the zeroed info from the file.
  if (rawRate) {
    info.samplerate = *rawRate;
    info.channels = 1;
    info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
  }
  SoundFile file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) {
    *error = path + ": " + sf_strerror(nullptr);
    return false;
  }
  if (info.channels != 1) {
    *error = path + ": " + std::to_string(info.channels) + " channels; only mono is read";
    return false;
  }
  pcm->sampleRate = info.samplerate;
  // From here on pcm is changed, even if the read then comes up short.
  pcm->samples.resize(static_cast<std::size_t>(info.frames));
  const sf_count_t read = sf_readf_short(file.get(), pcm->samples.data(), info.frames);
  if (read != info.frames) {
    *error = path + ": " + sf_strerror(file.get());
    return false;
  }
  return true;
}

bool writeWav(const std::string& path, const Pcm& pcm, std::string* error) {
  SF_INFO info{};
  info.samplerate = pcm.sampleRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  // A plain pointer, not SoundFile, because the result of sf_close is needed below.
  SNDFILE* raw = sf_open(path.c_str(), SFM_WRITE, &info);
  if (raw == nullptr) {
    *error = path + ": " + sf_strerror(nullptr);
    return false;
  }
  const auto frames = static_cast<sf_count_t>(pcm.samples.size());
  const bool written = sf_writef_short(raw, pcm.samples.data(), frames) == frames;
  // Copied now, since the handle cannot be asked once it is closed.
  const std::string writeError = sf_strerror(raw);
  // Closing writes the final sizes into the header, so it can fail too.
  const int closed = sf_close(raw);
  if (!written || closed != 0) {
    *error = path + ": " + (written ? sf_error_number(closed) : writeError);
    return false;
  }
  return true;
}

}  // namespace tools
