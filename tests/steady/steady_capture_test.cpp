// A steady capture through the platform's side of the path, from the
// recording's chunks to the stream output's call, with every allocation of
// the process counted: once the first chunks have set it up, the path
// allocates nothing per chunk. A binary of its own, since it replaces
// operator new for everything in it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/capture_stream.h"
#include "platform/dispatch.h"
#include "platform/input_queue.h"
#include "platform/sample_buffer.h"
#include "scripted_server.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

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
  void drop() override { waiting = false; }
  std::size_t read(std::uint8_t*, std::size_t) override { return 0; }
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

}  // namespace
