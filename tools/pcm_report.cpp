// pcm_report: looks at a capture the way a person would want to: as a WAV
// file, a picture and a few numbers.
//
//   pcm_report [--rate HZ] [--title TEXT] [--wav OUT.wav] [--png OUT.png] INPUT
//
// INPUT is raw s16le mono at --rate, or without --rate a mono sound file (a
// WAV file, say). Prints the bytes of PCM, seconds, RMS and peak level and the
// dominant frequency. Status 0, 1 when a file cannot be read or written, 2 for
// a bad command line.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "plot.h"
#include "sound_file.h"
#include "spectrum.h"

namespace {

struct Options {
  std::optional<int> rate;
  std::string title;
  std::string wav;
  std::string png;
  std::string input;
};

[[noreturn]] void usage() {
  std::fputs("usage: pcm_report [--rate HZ] [--title TEXT] [--wav OUT.wav] [--png OUT.png] INPUT\n", stderr);
  std::exit(2);
}

[[noreturn]] void failWith(const std::string& message) {
  std::fprintf(stderr, "pcm_report: %s\n", message.c_str());
  std::exit(1);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--rate" && hasValue) {
      char* end = nullptr;
      const long rate = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || rate < 1 || rate > 384000) usage();
      options.rate = static_cast<int>(rate);
    } else if (arg == "--title" && hasValue) {
      options.title = argv[++i];
    } else if (arg == "--wav" && hasValue) {
      options.wav = argv[++i];
    } else if (arg == "--png" && hasValue) {
      options.png = argv[++i];
    } else if (options.input.empty() && !arg.starts_with("--")) {
      options.input = arg;
    } else {
      usage();
    }
  }
  if (options.input.empty()) usage();
  return options;
}

std::string fixed(double value, int decimals) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  tools::Pcm pcm;
  std::string error;
  if (!tools::readPcm(options.input, options.rate, &pcm, &error)) failWith(error);
  // A raw capture cut in the middle of a sample still counts all its bytes.
  std::error_code ignored;
  const std::uintmax_t bytes = options.rate ? std::filesystem::file_size(options.input, ignored) : pcm.samples.size() * 2;

  const std::vector<double> unit = tools::toUnit(pcm.samples);
  const tools::Levels level = tools::levels(unit);
  const double dominant = tools::dominantFrequency(unit, pcm.sampleRate);
  const double seconds = static_cast<double>(pcm.samples.size()) / pcm.sampleRate;

  auto dbfs = [](double fraction) { return (fraction > 0 ? fixed(tools::decibels(fraction), 1) : "-inf") + " dBFS"; };
  const std::string rms = dbfs(level.rms);
  const std::string peak = dbfs(level.peak);
  const std::string tone = dominant > 0 ? fixed(dominant, 1) + " Hz" : "none (silence)";
  std::printf("bytes      %ju\nseconds    %s\nrms        %s\npeak       %s (%.3f of full scale)\ndominant   %s\n",
              bytes, fixed(seconds, 3).c_str(), rms.c_str(), peak.c_str(), level.peak, tone.c_str());

  if (!options.wav.empty() && !tools::writeWav(options.wav, pcm, &error)) failWith(error);
  if (!options.png.empty()) {
    const std::string caption = std::to_string(pcm.sampleRate) + " Hz mono s16le, " + fixed(seconds, 2) + " s, rms " +
                                rms + ", peak " + peak + ", dominant " + tone;
    if (!tools::writeReportPng(options.png, unit, pcm.sampleRate, options.title, caption, &error)) failWith(error);
  }
  return 0;
}
