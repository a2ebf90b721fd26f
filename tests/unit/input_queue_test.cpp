// The input queue over a scripted server: which formats and devices it
// takes, what it asks the server to record, and how the recording's chunks,
// audio and silence, fill the enqueued buffers and reach the callback on the
// run loop, in order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/input_queue.h"
#include "scripted_server.h"

// A queue lives until the process ends, as in the program: held from here,
// never freed, so that the leak check at exit still sees every queue.
std::vector<AudioQueueRef>* inputQueuesMade = new std::vector<AudioQueueRef>;

namespace {

using ::testing::ExitedWithCode;

// The server that openCurrent hands out. The fixture points it at its own member for the length of
// one test.
scripted::Server* current = nullptr;
// When set, opening a server fails with this. It outlives a test, so SetUp clears it.
std::optional<Failure> openFails;

// Stands in the place of a real connection: newInputQueue is given this function and calls it to
// get its server.
Result<std::shared_ptr<audio::AudioServer>, Failure> openCurrent(const char*) {
  if (openFails) return *openFails;
  // Not owned: each test's server outlives its queue's use.
  return Result<std::shared_ptr<audio::AudioServer>, Failure>::success(
      std::shared_ptr<audio::AudioServer>(std::shared_ptr<void>(), current));
}

// Packed 16-bit samples: a frame is 2 bytes per channel, and a packet is one frame. Mono at 16000
// Hz has 2-byte frames and so 32000 bytes a second; 33 channels have 66-byte frames.
AudioStreamBasicDescription s16(double rate, std::uint32_t channels) {
  return AudioStreamBasicDescription{rate, kAudioFormatLinearPCM,
                                     kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
                                     2 * channels, 1, 2 * channels, channels, 16, 0};
}

// The buffers the callback got, in order, with their bytes.
struct Delivered {
  // The callback appends on the run loop's thread while the test's thread reads, so both lock this
  // around buffers.
  std::mutex mutex;
  std::vector<std::pair<AudioQueueBufferRef, std::vector<std::uint8_t>>> buffers;
};

void callback(void* userData, AudioQueueRef, AudioQueueBufferRef buffer, const AudioTimeStamp*, std::uint32_t,
              const AudioStreamPacketDescription*) {
  auto& delivered = *static_cast<Delivered*>(userData);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer->mAudioData);
  std::lock_guard lock(delivered.mutex);
  // The bytes are copied because the same buffer may be enqueued and filled again later; the
  // pointer is kept only to tell which buffer it was. Only the first mAudioDataByteSize bytes
  // count as audio.
  delivered.buffers.emplace_back(buffer, std::vector<std::uint8_t>(bytes, bytes + buffer->mAudioDataByteSize));
}

// Gives each test a fresh scripted server with two inputs and one monitor, "mic" being the
// default, and a fresh record of what the callback got.
struct InputQueue : ::testing::Test {
  void SetUp() override {
    current = &server;
    openFails.reset();
    server.state.defaultSource = "mic";
    server.state.sources = {audio::SourceEntry{1, "mic", "Mic", 1, false},
                            audio::SourceEntry{2, "usb", "USB", 1, false},
                            audio::SourceEntry{3, "speakers.monitor", "Monitor", 2, true}};
  }
  void TearDown() override { current = nullptr; }

  // Runs the real newInputQueue against the scripted server, with the callback reporting into
  // delivered. Returns null when the queue is refused; status, if given, gets the result either
  // way.
  AudioQueueRef newQueue(const AudioStreamBasicDescription& format, OSStatus* status = nullptr) {
    AudioQueueRef queue = nullptr;
    const OSStatus result = audio::newInputQueue(openCurrent, &format, callback, &delivered, CFRunLoopGetMain(), &queue);
    if (status != nullptr) *status = result;
    if (queue != nullptr) inputQueuesMade->push_back(queue);
    return queue;
  }

  scripted::Server server;
  Delivered delivered;
};

TEST_F(InputQueue, TakesInterleavedLinearPcmItCanRecordAndNothingElse) {
  struct Case {
    const char* what;
    // Changes a valid 16 kHz mono format, so a row spells out only what differs from it.
    std::function<void(AudioStreamBasicDescription&)> change;
    OSStatus status;
  };
  // The 33-channel row builds its format with s16 so that the frame size agrees with the channels
  // and only their number is out of range. The float stereo row is accepted with 8-byte frames, 2
  // channels of 4 bytes.
  const Case cases[] = {
      {"16-bit mono at 16 kHz", [](AudioStreamBasicDescription&) {}, noErr},
      {"32-bit float stereo",
       [](AudioStreamBasicDescription& f) {
         f = AudioStreamBasicDescription{48000, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat, 8, 1, 8, 2, 32, 0};
       },
       noErr},
      {"another format", [](AudioStreamBasicDescription& f) { f.mFormatID = fourCharCode("aac "); }, -audio::errorInvalid},
      {"non-interleaved", [](AudioStreamBasicDescription& f) { f.mFormatFlags |= kAudioFormatFlagIsNonInterleaved; },
       -audio::errorInvalid},
      {"24-bit", [](AudioStreamBasicDescription& f) { f.mBitsPerChannel = 24; }, -audio::errorInvalid},
      {"no rate", [](AudioStreamBasicDescription& f) { f.mSampleRate = 0; }, -audio::errorInvalid},
      {"a rate past 384 kHz", [](AudioStreamBasicDescription& f) { f.mSampleRate = 384001; }, -audio::errorInvalid},
      {"no channel", [](AudioStreamBasicDescription& f) { f.mChannelsPerFrame = 0; }, -audio::errorInvalid},
      {"33 channels", [](AudioStreamBasicDescription& f) { f = s16(16000, 33); }, -audio::errorInvalid},
      {"a frame size that does not match", [](AudioStreamBasicDescription& f) { f.mBytesPerFrame = 4; },
       -audio::errorInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AudioStreamBasicDescription format = s16(16000, 1);
    c.change(format);
    OSStatus status = 1;
    const AudioQueueRef queue = newQueue(format, &status);
    EXPECT_EQ(status, c.status);
    // A queue comes out exactly when the status is noErr, so a refused format must leave the
    // pointer null.
    EXPECT_EQ(queue != nullptr, c.status == noErr);
  }
  // The format is a valid one here, so the refusal can only come from opening the server; its code
  // comes back negated.
  openFails = Failure{audio::errorConnectionRefused, "no server"};
  OSStatus status = 1;
  EXPECT_EQ(newQueue(s16(16000, 1), &status), nullptr);
  EXPECT_EQ(status, -audio::errorConnectionRefused);
}

TEST_F(InputQueue, RecordsTheDeviceNamedOrTheDefaultInputButNeverAMonitor) {
  struct Case {
    const char* what;
    const char* device;  // nullptr: none set
    OSStatus setStatus;
    // Applied to the server before the queue is made, so it covers both the setting of the device
    // and the start.
    std::function<void(scripted::Server&)> script;
    OSStatus startStatus;
    std::string recorded;
    // What the queue picks when asked again after the default has become "usb"; empty in rows
    // whose start fails, where it is not looked at.
    std::string choiceAfterDefaultMovesToUsb;
  };
  const auto none = [](scripted::Server&) {};
  // A name that is refused leaves the queue on the default input, so those rows still start and
  // record "mic". An empty recorded name means that no source is picked and silence is delivered.
  // The refusal with code 0 must become errorUnknown, since 0 negated is still 0 and would read as
  // noErr.
  const Case cases[] = {
      {"the default input, followed", nullptr, noErr, none, noErr, "mic", "usb"},
      {"a default that is a monitor is silence", nullptr, noErr,
       [](scripted::Server& s) { s.state.defaultSource = "speakers.monitor"; }, noErr, "", "usb"},
      {"a named input, kept", "usb", noErr, none, noErr, "usb", "usb"},
      {"an unknown name", "nosuch", -audio::errorNoEntity, none, noErr, "mic", "usb"},
      {"a monitor's name", "speakers.monitor", -audio::errorNoEntity, none, noErr, "mic", "usb"},
      {"an empty name", "", -audio::errorNoEntity, none, noErr, "mic", "usb"},
      {"a server that cannot say its state", "usb", -audio::errorTimeout,
       [](scripted::Server& s) { s.snapshotFails = Failure{audio::errorTimeout, "late"}; }, -audio::errorTimeout, "",
       ""},
      {"a stream the server refuses", nullptr, noErr,
       [](scripted::Server& s) { s.recordFails = Failure{audio::errorAccess, "no"}; }, -audio::errorAccess, "", ""},
      {"a refusal without a code", nullptr, noErr, [](scripted::Server& s) { s.recordFails = Failure{0, "?"}; },
       -audio::errorUnknown, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one server, so whatever the row before scripted is undone before this row's
    // own script runs.
    server.snapshotFails.reset();
    server.recordFails.reset();
    server.client = nullptr;
    server.state.defaultSource = "mic";
    c.script(server);
    const AudioQueueRef queue = newQueue(s16(16000, 1));
    ASSERT_NE(queue, nullptr);
    if (c.device != nullptr) {
      const CFStringRef uid = CFStringCreateWithUTF8(c.device);
      // The property takes the address of the reference and the size of a reference, not the
      // characters of the name.
      EXPECT_EQ(AudioQueueSetProperty(queue, kAudioQueueProperty_CurrentDevice, &uid, sizeof uid), c.setStatus);
      // Released before the start, so the queue cannot count on the test to keep the name alive.
      CFRelease(uid);
    }
    EXPECT_EQ(AudioQueueStart(queue, nullptr), c.startStatus);
    // A failed start leaves no recording whose source or later choice could be checked.
    if (c.startStatus != noErr) continue;
    EXPECT_EQ(server.source, c.recorded);
    ASSERT_TRUE(server.choose);
    // A changed copy, so that only the choice function sees the new default and the server's own
    // state stays as it was.
    audio::ServerSnapshot moved = server.state;
    moved.defaultSource = "usb";
    // The queue left this function with the server when it started; calling it plays the server
    // asking which source to record after a change.
    EXPECT_EQ(server.choose(moved), c.choiceAfterDefaultMovesToUsb);
    // Started once: a second start records nothing new, and no device can be set any more.
    const int records = server.records;
    EXPECT_EQ(AudioQueueStart(queue, nullptr), noErr);
    // The second start reports success, so only the unchanged count shows that no new stream was
    // asked for.
    EXPECT_EQ(server.records, records);
    const CFStringRef uid = CFStringCreateWithUTF8("usb");
    EXPECT_EQ(AudioQueueSetProperty(queue, kAudioQueueProperty_CurrentDevice, &uid, sizeof uid),
              -audio::errorBadState);
    CFRelease(uid);
  }
}

// Each call breaks one rule and keeps the rest valid, so the code that comes back belongs to that
// rule: first an unknown property, then a wrong data size, then null data.
TEST_F(InputQueue, RefusesOtherPropertiesAndBuffersNotItsOwn) {
  const AudioQueueRef queue = newQueue(s16(16000, 1));
  ASSERT_NE(queue, nullptr);
  const CFStringRef uid = CFStringCreateWithUTF8("usb");
  EXPECT_EQ(AudioQueueSetProperty(queue, fourCharCode("xxxx"), &uid, sizeof uid), -audio::errorNotSupported);
  EXPECT_EQ(AudioQueueSetProperty(queue, kAudioQueueProperty_CurrentDevice, &uid, 1), -audio::errorInvalid);
  EXPECT_EQ(AudioQueueSetProperty(queue, kAudioQueueProperty_CurrentDevice, nullptr, sizeof uid), -audio::errorInvalid);
  CFRelease(uid);
  AudioQueueBufferRef buffer = nullptr;
  // A buffer of no bytes could never take any audio, and with a null result pointer there is
  // nowhere to put the new buffer.
  EXPECT_EQ(AudioQueueAllocateBuffer(queue, 0, &buffer), -audio::errorInvalid);
  EXPECT_EQ(AudioQueueAllocateBuffer(queue, 100, nullptr), -audio::errorInvalid);
  // Built on the stack instead of by AudioQueueAllocateBuffer, so the queue does not know its
  // address and must refuse it.
  AudioQueueBuffer foreign{100, nullptr, 0, nullptr};
  EXPECT_EQ(AudioQueueEnqueueBuffer(queue, &foreign, 0, nullptr), -audio::errorInvalid);
}

TEST_F(InputQueue, AsksForFragmentsOfItsBuffersOrATenthOfASecond) {
  // 0 stands for a queue started with no buffer allocated. Its fragment is a tenth of a second,
  // 16000 frames of 2 bytes divided by 10, which is 3200 bytes; the other row gets the same figure
  // from the size of its buffer.
  for (const std::uint32_t bufferBytes : {0u, 3200u}) {
    SCOPED_TRACE(bufferBytes);
    const AudioQueueRef queue = newQueue(s16(16000, 1));
    ASSERT_NE(queue, nullptr);
    AudioQueueBufferRef buffer = nullptr;
    if (bufferBytes != 0) {
      // Has to come before the start, as the request to the server is made there.
      ASSERT_EQ(AudioQueueAllocateBuffer(queue, bufferBytes, &buffer), noErr);
    }
    ASSERT_EQ(AudioQueueStart(queue, nullptr), noErr);
    EXPECT_EQ(server.request.fragmentBytes, 3200u);  // 100 ms of 16 kHz mono s16
    EXPECT_EQ(server.request.stallUs, 100000);
    EXPECT_EQ(server.request.slackUs, 50000);
    EXPECT_EQ(server.request.format.rate, 16000u);
    EXPECT_STREQ(server.request.streamName, "pindrel");
  }
}

// Steps: enqueue the nth buffer, the server hands on audio (bytes of one
// value) or silence, or the run loop runs what was posted to it (as a
// program that enqueues a buffer again from its callback waits for it).
struct Step {
  // The kind decides how the two numbers are read, and a row's steps run strictly in the order
  // listed.
  enum { enqueue, audio, silence, runLoop } kind;
  int value;  // the buffer's index, the audio's byte, or the silence's bytes
  // Used by audio steps alone: {audio, 7, 6} is six bytes of value 7, while {silence, 4} is four
  // bytes of silence.
  int bytes = 0;
};

struct FillCase {
  const char* what;
  std::vector<Step> steps;
  // Each buffer the callback got: its index and bytes as "index:byte×count ...".
  std::vector<std::string> delivered;
};

// Writes bytes as runs of equal values so that an expected buffer fits in a short string: 7, 7, 0,
// 0 becomes "7x2 0x2". No bytes give an empty string.
std::string describe(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size();) {
    // The run starts at i itself, so it is at least one byte long and the outer loop moves forward
    // each time.
    std::size_t j = i;
    while (j < bytes.size() && bytes[j] == bytes[i]) ++j;
    if (!text.empty()) text += ' ';
    text += std::to_string(bytes[i]) + "x" + std::to_string(j - i);
    i = j;
  }
  return text;
}

// Each buffer holds 4 bytes; the run loop runs on a thread of the child
// process, so every row is checked in a death test.
TEST_F(InputQueue, FillsEnqueuedBuffersInOrderAndHandsEachOnOnceFull) {
  // In the first row six bytes fill buffer 0 and leave two in buffer 1, which is not full and so
  // not delivered. In the silence row 2 + 4 + 2 bytes make two full buffers, the silence split
  // across them. In the third, ten bytes give 4 and 4, and the last two stay in buffer 2. In the
  // fourth, buffer 0 is queued again behind buffer 1, so eight bytes reach 1 first.
  const FillCase cases[] = {
      {"audio fills a buffer and goes on into the next",
       {{Step::enqueue, 0}, {Step::enqueue, 1}, {Step::audio, 7, 6}},
       {"0:7x4"}},
      {"silence is zeros, in its place among the audio",
       {{Step::enqueue, 0}, {Step::enqueue, 1}, {Step::audio, 7, 2}, {Step::silence, 4}, {Step::audio, 9, 2}},
       {"0:7x2 0x2", "1:0x2 9x2"}},
      {"what no buffer takes waits for the next enqueued",
       {{Step::enqueue, 0}, {Step::audio, 5, 10}, {Step::enqueue, 1}, {Step::enqueue, 2}},
       {"0:5x4", "1:5x4"}},
      {"a buffer enqueued again is filled again, after the others",
       {{Step::enqueue, 0}, {Step::enqueue, 1}, {Step::audio, 3, 4}, {Step::runLoop, 0}, {Step::enqueue, 0},
        {Step::audio, 4, 8}},
       {"0:3x4", "1:4x4", "0:4x4"}},
      {"nothing is handed on before a buffer is full", {{Step::enqueue, 0}, {Step::audio, 1, 3}}, {}},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The child starts from a copy of the fixture, so delivered is empty for each row. What the
    // callback adds there does not reach the parent, so the child compares the result itself and
    // reports it by its exit status.
    EXPECT_EXIT(
        {
          std::thread(CFRunLoopRun).detach();
          // The run loop runs blocks in order: once this one runs, the callbacks posted before it have.
          const auto runLoop = [] {
            // Lives on this stack and is captured by reference, which holds because the wait below
            // does not return before the block has set it.
            std::promise<void> ran;
            CFRunLoopPerformBlock(CFRunLoopGetMain(), [&ran] { ran.set_value(); });
            ran.get_future().wait();
          };
          const AudioQueueRef queue = newQueue(s16(16000, 1));
          AudioQueueBufferRef buffers[3] = {};
          for (AudioQueueBufferRef& b : buffers) AudioQueueAllocateBuffer(queue, 4, &b);
          AudioQueueStart(queue, nullptr);
          for (const Step& step : c.steps) {
            switch (step.kind) {
              // A full buffer's callback copies the bytes only when the run loop gets to it, so a
              // row that enqueues a buffer again puts a runLoop step first; otherwise the refill
              // could change the bytes before they are copied.
              case Step::enqueue: AudioQueueEnqueueBuffer(queue, buffers[step.value], 0, nullptr); break;
              case Step::audio:
                // First the chunk is put among what the server has waiting, then deliver hands it
                // to the queue, so each step reaches the queue as a chunk of its own.
                server.waiting.audio(std::vector<std::uint8_t>(static_cast<std::size_t>(step.bytes),
                                                               static_cast<std::uint8_t>(step.value)));
                server.deliver();
                break;
              case Step::silence:
                // Silence comes as a length with no bytes; the zeros expected in the buffers have
                // to be written by the queue.
                server.waiting.silence(static_cast<std::size_t>(step.value));
                server.deliver();
                break;
              case Step::runLoop: runLoop(); break;
            }
          }
          runLoop();
          std::vector<std::string> got;
          std::lock_guard lock(delivered.mutex);
          for (const auto& [buffer, bytes] : delivered.buffers) {
            // Turns the pointer back into the index used by the steps. A pointer that is none of
            // the three gives 3, which matches no expected row.
            const int index = static_cast<int>(std::find(std::begin(buffers), std::end(buffers), buffer) - buffers);
            got.push_back(std::to_string(index) + ":" + describe(bytes));
          }
          std::string text;
          for (const std::string& g : got) text += "[" + g + "]";
          if (got != c.delivered) {
            // Printed only on a mismatch, to show what arrived in the child's output. stderr is
            // not buffered, so the text is not lost when _exit skips the flushing of streams.
            std::fprintf(stderr, "delivered %s\n", text.c_str());
            _exit(3);
          }
          _exit(0);
        },
        ExitedWithCode(0), "");
  }
}

}  // namespace
