// The worked example parents (examples/record_wav in C++, examples/record.mjs
// under Debian's Node.js, examples/record.py under Debian's Python) run as a
// user would run them.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "program_runs.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A file that is missing or can't be opened yields an empty vector rather than an error, which the
// size check in expectWav then reports.
std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads `size` bytes, at most 4, as a little-endian number by starting from the last one: 22 56 00
// 00 in hex gives 0x5622, which is 22050. Reading past the end throws, because of at().
std::uint32_t le(const std::vector<std::uint8_t>& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes.at(at + static_cast<std::size_t>(i));
  return value;
}

// Nothing checks the range here, so the caller must know that at + 4 bytes exist.
std::string tag(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + 4)};
}

// A WAV file of `dataBytes` of s16le mono at `rate`: its size and every
// header field.
void expectWav(const std::vector<std::uint8_t>& file, std::uint32_t rate, std::uint32_t dataBytes) {
  // A fatal failure returns from this function only, not from the test that called it. Stopping
  // here also keeps the header reads below inside the file.
  ASSERT_EQ(file.size(), 44 + dataBytes) << rate;
  EXPECT_EQ(tag(file, 0) + tag(file, 8) + tag(file, 12) + tag(file, 36), "RIFFWAVEfmt data");
  // Offset and width of each number in the header, in the same order as `expected`. For 2 s at
  // 16000 Hz dataBytes is 64000, so byte 4 must hold 64036 and byte 28 the 32000 bytes of one
  // second.
  const std::pair<std::size_t, int> fields[] = {{4, 4}, {16, 4}, {20, 2}, {22, 2}, {24, 4}, {28, 4}, {32, 2}, {34, 2}, {40, 4}};
  const std::uint32_t expected[] = {36 + dataBytes, 16, 1, 1, rate, rate * 2, 2, 16, dataBytes};
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    EXPECT_EQ(le(file, fields[i].first, fields[i].second), expected[i]) << "header byte " << fields[i].first;
  }
}

// The tone, measured where it is whole: a slow start (under a sanitizer, say)
// leaves silence at the head of the file that is no weakness of the capture.
void expectTone(const std::vector<std::uint8_t>& file, std::uint32_t rate, double frequency) {
  // Skips the 44 header bytes; the file must be at least that long, so callers check its size
  // first.
  const auto samples = fixture::fromS16le(std::span(file).subspan(44));
  EXPECT_NEAR(fixture::dominantFrequency(samples, rate), frequency, 3) << rate;
  const fixture::WholeTone tone = fixture::wholeTone(samples, rate, frequency);
  // The tests play at 0.5, so 0.4 leaves some room for loss but not for a halved level.
  EXPECT_GT(tone.amplitude, 0.4) << rate << " Hz, whole in " << tone.windows << " of " << tone.of << " windows";
}

class ExampleParent : public runs::WithServer {};

TEST_F(ExampleParent, RecordsThePlayingToneIntoAWavFileAndStopsOskeltWithStatusZero) {
  // Both channels carry the same tone, so mixing them down to one keeps the level at 0.5.
  fixture::TonePlayer tone(*server, "sandbox_out", {{440, 0.5}, {440, 0.5}});
  tone.start();
  const std::string wav = server->dir() + "/example.wav";
  // The first pass gives no rate and so expects the default of 16000 Hz. Both passes write the
  // same path, but a file left by the first (64044 bytes) can't pass for the second (88244 bytes).
  for (const auto& [rateArgs, rate] : {std::pair{std::vector<std::string>{}, 16000u}, {{"22050"}, 22050u}}) {
    std::vector<std::string> args{OSKELT_PATH, wav, "2"};
    args.insert(args.end(), rateArgs.begin(), rateArgs.end());
    auto child = runs::start(RECORD_WAV_PATH, args, server->env());
    const fixture::ExitResult result = child->waitExit(60s);
    ASSERT_TRUE(result.exitedWith(0)) << result.describe() << ": " << child->stderrText();
    // The added newline makes the match reach the end of the line, so a longer line with the same
    // beginning fails.
    EXPECT_THAT(child->stderrText(), HasSubstr(runs::oskeltStartLine(static_cast<int>(rate)) + "\n"));
    EXPECT_THAT(child->stderrText(), ::testing::Not(HasSubstr("错误")));

    const std::vector<std::uint8_t> file = readFile(wav);
    expectWav(file, rate, rate * 2 * 2);
    // Repeats the size check because expectWav can't end this test, and expectTone must not get a
    // short file.
    if (file.size() == 44 + rate * 2 * 2) expectTone(file, rate, 440);
  }
}

// The parents in the languages that such applications are mostly written in:
// Node.js, where stdout arrives over a socket pair, and Python with asyncio.
// Both run the two programs side by side.
struct ScriptParent {
  const char* language;
  const char* interpreter;
  const char* script;
  std::string name() const { return std::filesystem::path(script).filename(); }
};

const ScriptParent scriptParents[] = {{"Node", "node", RECORD_MJS_PATH}, {"Python", "python3", RECORD_PY_PATH}};

// Test names can't hold a dot, so the language serves as the suffix and not the script's file
// name.
std::string languageOf(const ::testing::TestParamInfo<ScriptParent>& info) { return info.param.language; }
// Without this GoogleTest would print a failing parameter as raw bytes.
void PrintTo(const ScriptParent& parent, std::ostream* out) { *out << parent.name(); }

// WithServer already brings the test base class, so only the parameter interface is added.
class ExampleScriptParent : public runs::WithServer, public ::testing::WithParamInterface<ScriptParent> {};

INSTANTIATE_TEST_SUITE_P(, ExampleScriptParent,
                         ::testing::ValuesIn(scriptParents), languageOf);

TEST_P(ExampleScriptParent, RecordsBothProgramsIntoWavFilesAndStopsThemWithStatusZero) {
  // Two different tones, so that recordings swapped between the files fail the frequency check.
  fixture::TonePlayer played(*server, "sandbox_out", {{440, 0.5}, {440, 0.5}});
  fixture::TonePlayer spoken(*server, "mic_feed", {{1000, 0.5}, {1000, 0.5}});
  played.start();
  spoken.start();
  const std::string systemWav = server->dir() + "/system.wav";
  const std::string micWav = server->dir() + "/mic.wav";
  auto child = runs::start(GetParam().interpreter, {GetParam().script, "--oskelt", OSKELT_PATH, "--pindrel", PINDREL_PATH,
                                                    "--rate", "22050", "2", systemWav, micWav},
                           server->env());
  const fixture::ExitResult result = child->waitExit(60s);
  ASSERT_TRUE(result.exitedWith(0)) << result.describe() << ": " << child->stderrText();
  // The start lines of the two programs may come in either order, and other lines may stand among
  // them.
  EXPECT_THAT(runs::lines(child->stderrText()),
              ::testing::IsSupersetOf(std::vector<std::string>{
                  runs::oskeltStartLine(22050), runs::pindrelStartLine,
                  GetParam().name() + ": 2 s of system audio in " + systemWav + ", of the microphone in " + micWav}));
  EXPECT_THAT(child->stderrText(), ::testing::Not(HasSubstr("failed")));

  struct Recording {
    std::string path;
    std::uint32_t rate;
    double frequency;
  };
  // The --rate argument changes the system audio only; the microphone is still expected at 16000
  // Hz.
  for (const Recording& r : {Recording{systemWav, 22050, 440}, Recording{micWav, 16000, 1000}}) {
    SCOPED_TRACE(r.path);
    const std::vector<std::uint8_t> file = readFile(r.path);
    expectWav(file, r.rate, r.rate * 2 * 2);
    if (file.size() == 44 + r.rate * 2 * 2) expectTone(file, r.rate, r.frequency);
  }
}

TEST(ExampleParentWithoutServer, PassesOnOskeltsLineAndFailsWithoutAFile) {
  const std::string wav = std::filesystem::temp_directory_path() / "example-parent-no-server.wav";
  // The name is fixed, so a file left by an earlier run would fail the last check. Removing a file
  // that doesn't exist is no error.
  std::filesystem::remove(wav);
  auto child = runs::start(RECORD_WAV_PATH, {OSKELT_PATH, wav, "1"}, fixture::noServerEnv());
  EXPECT_TRUE(child->waitExit(60s).exitedWith(1)) << child->stderrText();
  const auto lines = runs::lines(child->stderrText());
  // Fatal, since both lines are indexed below.
  ASSERT_EQ(lines.size(), 2u) << child->stderrText();
  EXPECT_THAT(lines[0], ::testing::StartsWith("[oskelt] 错误: cannot connect to the audio server: "));
  // One second at the default rate is 16000 samples of 2 bytes, hence 32000.
  EXPECT_EQ(lines[1], "record_wav: got 0 of 32000 bytes; oskelt exited with status 1");
  EXPECT_FALSE(std::filesystem::exists(wav));
}

using ExampleScriptParentWithoutServer = ::testing::TestWithParam<ScriptParent>;

INSTANTIATE_TEST_SUITE_P(, ExampleScriptParentWithoutServer,
                         ::testing::ValuesIn(scriptParents), languageOf);

TEST_P(ExampleScriptParentWithoutServer, SaysInWordsWhatWentWrongAndLeavesNoFile) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  // The script's name keeps the Node.js and Python cases from sharing files when they run at the
  // same time.
  const std::string systemWav = dir / ("example-" + GetParam().name() + "-no-server-system.wav");
  const std::string micWav = dir / ("example-" + GetParam().name() + "-no-server-mic.wav");
  for (const std::string& stale : {systemWav, micWav}) std::filesystem::remove(stale);
  auto child = runs::start(GetParam().interpreter, {GetParam().script, "--oskelt", OSKELT_PATH, "--pindrel", PINDREL_PATH,
                                                    "1", systemWav, micWav},
                           fixture::noServerEnv());
  EXPECT_TRUE(child->waitExit(60s).exitedWith(1)) << child->stderrText();
  const auto lines = runs::lines(child->stderrText());
  const std::string failed = GetParam().name() + ": recording failed: ";
  const std::string advice = "Is PulseAudio or PipeWire running in this session?";
  // The text between the parentheses is left open; only the beginning and the end of the line are
  // fixed.
  EXPECT_THAT(lines, ::testing::Contains(::testing::AllOf(
                         ::testing::StartsWith(failed + "oskelt could not reach the audio server ("),
                         ::testing::EndsWith("). " + advice))));
  EXPECT_THAT(lines, ::testing::Contains(failed + "pindrel could not reach the audio server. " + advice));
  EXPECT_FALSE(std::filesystem::exists(systemWav));
  EXPECT_FALSE(std::filesystem::exists(micWav));
}

}  // namespace
