// A steady capture through the platform's side of the path, from the
// recording's chunks to the stream output's call, with every allocation of
// the process counted: once the first chunks have set it up, the path
// allocates nothing per chunk. A binary of its own, since it replaces
// operator new for everything in it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "platform/capture_stream.h"
#include "platform/dispatch.h"
#include "platform/input_queue.h"
#include "platform/run_loop.h"
#include "platform/sample_buffer.h"
#include "scripted_server.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// A queue lives until the process ends, as in the program: held from here,
// so that the leak check at exit still sees it.
AudioQueueRef steadyInputQueue = nullptr;

// The replacements below pair malloc with free, which GCC takes for a
// mismatch once it inlines them (from GCC 11, which has the warning).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t bytes) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(bytes != 0 ? bytes : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

scripted::Server* current = nullptr;

Result<std::shared_ptr<audio::AudioServer>, Failure> openCurrent(const char*) {
  // Not owned: the test's server outlives everything made on it.
  return Result<std::shared_ptr<audio::AudioServer>, Failure>::success(
      std::shared_ptr<audio::AudioServer>(std::shared_ptr<void>(), current));
}

// The same chunk each time it is set waiting: the test's own side allocates nothing.
struct OneChunk final : audio::ChunkReader {
  audio::Chunk chunk;
  bool waiting = false;
  bool peek(audio::Chunk* out) override {
    if (!waiting) return false;
    *out = chunk;
    return true;
  }
  void drop() override {
    waiting = false;
    taken = 0;
  }
  std::size_t read(std::uint8_t* out, std::size_t room) override {
    if (!waiting) return 0;
    const std::size_t n = std::min(room, chunk.bytes - taken);
    std::memcpy(out, chunk.data + taken, n);
    taken += n;
    if (taken == chunk.bytes) drop();
    return n;
  }
  std::size_t taken = 0;
};

// Reads each buffer as the PCM sink does: its format, its planes through a
// retained block buffer, released at once; or keeps the sample buffer past
// its call, which the stream must not fill again.
struct ReadingOutput final : SCStreamOutput {
  bool keepsBuffer = false;
  long calls = 0;
  long badCalls = 0;
  double firstPlaneSum = 0;
  CFReference<const CMSampleBufferObject> kept;

  void stream(SCStream*, CMSampleBufferRef buffer, SCStreamOutputType) override {
    ++calls;
    const AudioStreamBasicDescription* format =
        CMAudioFormatDescriptionGetStreamBasicDescription(CMSampleBufferGetFormatDescription(buffer));
    alignas(AudioBufferList) std::uint8_t room[audioBufferListSize(2)];
    auto* list = reinterpret_cast<AudioBufferList*>(room);
    CMBlockBufferRef block = nullptr;
    if (format == nullptr || format->mChannelsPerFrame > 2 ||
        CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(buffer, nullptr, list, sizeof room, nullptr, nullptr,
                                                                0, &block) != noErr) {
      ++badCalls;
      return;
    }
    const auto* plane = static_cast<const float*>(list->mBuffers[0].mData);
    for (CMItemCount f = 0; f < CMSampleBufferGetNumSamples(buffer); ++f) firstPlaneSum += plane[f];
    CFRelease(block);
    if (keepsBuffer) kept = CFReference<const CMSampleBufferObject>::retaining(buffer);
  }
};

TEST(SteadyCapture, TheStreamAllocatesNothingPerChunkOnceItRuns) {
  struct Case {
    const char* what;
    std::uint32_t channels;
    bool silence;
    bool outputKeepsBuffer;
    bool allocatesPerChunk;
  };
  const Case cases[] = {
      {"one channel, lent to the output", 1, false, false, false},
      {"two channels, made planar", 2, false, false, false},
      {"silence on two channels", 2, true, false, false},
      // The counter sees allocations where there are some: a buffer the
      // output keeps cannot be filled again.
      {"an output that keeps each buffer gets a new one each time", 2, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scripted::Server server;
    current = &server;
    server.state.defaultSink = "speakers";
    server.state.sinks.push_back(audio::SinkEntry{1, audio::noCard, "Speakers", "speakers.monitor", true, {}});
    server.state.sinks.back().traits.name = "speakers";
    std::shared_ptr<SCShareableContent> content;
    audio::getShareableContent(openCurrent, [&](std::shared_ptr<SCShareableContent> got, std::optional<NSError>) {
      content = std::move(got);
    });
    ASSERT_TRUE(content && content->displays && !content->displays->empty());
    SCStreamConfiguration configuration;
    configuration.setSampleRate(16000);
    configuration.setChannelCount(c.channels);
    std::shared_ptr<SCStream> stream =
        audio::makeCaptureStream(SCContentFilter(content->displays->front(), {}), configuration);
    auto output = std::make_shared<ReadingOutput>();
    output->keepsBuffer = c.outputKeepsBuffer;
    ASSERT_TRUE(stream->addStreamOutput(output, SCStreamOutputType::audio,
                                        dispatch_queue_create("test.output", DISPATCH_QUEUE_SERIAL), nullptr));
    std::optional<NSError> started{NSError{}};
    stream->startCaptureWithCompletionHandler([&](std::optional<NSError> error) { started = std::move(error); });
    ASSERT_FALSE(started.has_value()) << started->localizedDescription;
    ASSERT_NE(server.client, nullptr);

    // Chunks of two lengths, as a ring's wrap splits them.
    const std::vector<float> frames(480 * c.channels, 0.5f);
    OneChunk reader;
    const auto play = [&](int chunks) {
      for (int n = 0; n < chunks; ++n) {
        const std::size_t bytes = (n % 2 == 0 ? 480 : 240) * c.channels * sizeof(float);
        reader.chunk = audio::Chunk{c.silence ? nullptr : reinterpret_cast<const std::uint8_t*>(frames.data()), bytes};
        reader.waiting = true;
        server.client->readable(reader);
      }
    };
    play(10);
    const long before = allocations.load();
    play(1000);
    const long during = allocations.load() - before;

    EXPECT_EQ(output->calls, 1010);
    EXPECT_EQ(output->badCalls, 0);
    EXPECT_DOUBLE_EQ(output->firstPlaneSum, c.silence ? 0.0 : 505 * 720 * 0.5);
    if (c.allocatesPerChunk) {
      EXPECT_GE(during, 1000);
    } else {
      EXPECT_EQ(during, 0);
    }
    output->kept = {};
    stream.reset();
    current = nullptr;
  }
}

// pindrel's side: each filled buffer goes to the callback on the run loop,
// which enqueues it again, as the program does.
struct Refill {
  std::atomic<long> buffers{0};
  long badBuffers = 0;  // touched on the run loop only
};

void refill(void* userData, AudioQueueRef queue, AudioQueueBufferRef buffer, const AudioTimeStamp*, std::uint32_t,
            const AudioStreamPacketDescription*) {
  auto& counts = *static_cast<Refill*>(userData);
  if (buffer->mAudioDataByteSize != buffer->mAudioDataBytesCapacity ||
      static_cast<const std::uint8_t*>(buffer->mAudioData)[0] != 7) {
    ++counts.badBuffers;
  }
  AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
  counts.buffers.fetch_add(1, std::memory_order_release);
}

TEST(SteadyCapture, TheInputQueueAllocatesNothingPerBufferOnceItRuns) {
  scripted::Server server;
  current = &server;
  server.state.defaultSource = "mic";
  server.state.sources = {audio::SourceEntry{1, "mic", "Mic", 1, false}};
  std::thread(CFRunLoopRun).detach();  // the main run loop, for the rest of the process
  const AudioStreamBasicDescription format{
      16000, kAudioFormatLinearPCM, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked, 2, 1, 2, 1, 16, 0};
  Refill counts;
  AudioQueueRef queue = nullptr;
  ASSERT_EQ(audio::newInputQueue(openCurrent, &format, refill, &counts, CFRunLoopGetMain(), &queue), noErr);
  for (int n = 0; n < 3; ++n) {
    AudioQueueBufferRef buffer = nullptr;
    ASSERT_EQ(AudioQueueAllocateBuffer(queue, 3200, &buffer), noErr);
    ASSERT_EQ(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), noErr);
  }
  ASSERT_EQ(AudioQueueStart(queue, nullptr), noErr);
  ASSERT_NE(server.client, nullptr);

  // Half a buffer a chunk; each full buffer is waited for, so that one is
  // always enqueued when the next chunk comes.
  const std::vector<std::uint8_t> bytes(1600, 7);
  OneChunk reader;
  long expected = 0;
  const auto play = [&](int chunks) {
    for (int n = 0; n < chunks; ++n) {
      reader.chunk = audio::Chunk{bytes.data(), bytes.size()};
      reader.waiting = true;
      {
        std::lock_guard guard(server.mutex);
        server.client->readable(reader);
      }
      if (n % 2 == 1) ++expected;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (counts.buffers.load(std::memory_order_acquire) < expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
    }
  };
  play(20);
  const long before = allocations.load();
  play(2000);
  const long during = allocations.load() - before;
  EXPECT_EQ(counts.buffers.load(), 1010);
  EXPECT_EQ(during, 0);
  // Read after the last callback has counted itself; the loop's queue lives on.
  std::atomic<bool> checked{false};
  long bad = -1;
  CFRunLoopPerformBlock(CFRunLoopGetMain(), [&] {
    bad = counts.badBuffers;
    checked.store(true, std::memory_order_release);
  });
  while (!checked.load(std::memory_order_acquire)) std::this_thread::yield();
  EXPECT_EQ(bad, 0);
  steadyInputQueue = queue;
}

}  // namespace
