// pcm_report: looks at a raw capture (s16le mono) the way a person would want
// to: as a WAV file, a picture and a few numbers.
//
//   pcm_report --rate HZ [--title TEXT] [--wav OUT.wav] [--png OUT.png] INPUT.raw
//
// Prints bytes, seconds, RMS and peak level and the dominant frequency.
// Status 0, 1 when a file cannot be read or written, 2 for a bad command line.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plot.h"
#include "spectrum.h"
#include "wav_file.h"

namespace {

struct Options {
  int rate = 0;
  std::string title;
  std::string wav;
  std::string png;
  std::string input;
};

[[noreturn]] void usage() {
  std::fputs("usage: pcm_report --rate HZ [--title TEXT] [--wav OUT.wav] [--png OUT.png] INPUT.raw\n", stderr);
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
  if (options.rate == 0 || options.input.empty()) usage();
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
  std::ifstream in(options.input, std::ios::binary);
  if (!in) failWith("cannot read " + options.input);
  std::vector<std::uint8_t> pcm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t bytes = pcm.size();
  pcm.resize(bytes / 2 * 2);  // half a sample at the end is no sample

  std::vector<std::int16_t> samples(pcm.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
  }
  const std::vector<double> unit = tools::toUnit(samples);
  const tools::Levels level = tools::levels(unit);
  const double dominant = tools::dominantFrequency(unit, options.rate);
  const double seconds = static_cast<double>(samples.size()) / options.rate;

  auto dbfs = [](double fraction) { return (fraction > 0 ? fixed(tools::decibels(fraction), 1) : "-inf") + " dBFS"; };
  const std::string rms = dbfs(level.rms);
  const std::string peak = dbfs(level.peak);
  const std::string tone = dominant > 0 ? fixed(dominant, 1) + " Hz" : "none (silence)";
  std::printf("bytes      %zu\nseconds    %s\nrms        %s\npeak       %s (%.3f of full scale)\ndominant   %s\n",
              bytes, fixed(seconds, 3).c_str(), rms.c_str(), peak.c_str(), level.peak, tone.c_str());

  std::string error;
  if (!options.wav.empty() && !tools::writeWav(options.wav, options.rate, pcm, &error)) failWith(error);
  if (!options.png.empty()) {
    const std::string caption = std::to_string(options.rate) + " Hz mono s16le, " + fixed(seconds, 2) +
                                " s, rms " + rms + ", peak " + peak + ", dominant " + tone;
    if (!tools::writePng(options.png, tools::drawReport(unit, options.rate, options.title, caption), &error)) {
      failWith(error);
    }
  }
  return 0;
}
