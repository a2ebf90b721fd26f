/*
 * Brings up the system-audio stream in one coroutine: shareable content, a filter on the first
 * display, the configuration, the output, then the start, each step needing the ones before it.
 * The two callback-style requests are wrapped so that the coroutine can co_await them and check
 * their outcomes as plain values. No samples pass through here: they reach sink on a serial queue,
 * so sink, targetRate and targetChannels must be set before the task starts.
 */
#include "oskelt/capture.h"

#include <cstdio>
#include <optional>

#include "oskelt/globals.h"
#include "oskelt/pcm_sink.h"
#include "platform/task.h"

namespace oskelt {

namespace {

using ContentOutcome = Result<std::shared_ptr<SCShareableContent>>;
using StartOutcome = std::optional<NSError>;

constexpr std::uint64_t oneHourNs = 3'600'000'000'000ULL;

// Gives failures that bring no NSError of their own the same type as the rest; runCapture logs
// only the description.
NSError platformError(const char* description) { return NSError{"SCStreamErrorDomain", -3801, description}; }

AwaitedCallback<ContentOutcome> requestShareableContent() {
  return awaitCallback<ContentOutcome>(
      [](std::function<void(ContentOutcome)> deliver) {
        SCShareableContent::getShareableContentExcludingDesktopWindows(
            false, true, [deliver](std::shared_ptr<SCShareableContent> content, std::optional<NSError> error) {
              // An error wins over content, and neither of them is a failure too, so a success
              // holds a non-null pointer, which runCapture dereferences unchecked.
              if (error) {
                deliver(ContentOutcome::failure(std::move(*error)));
              } else if (content) {
                deliver(ContentOutcome::success(std::move(content)));
              } else {
                deliver(ContentOutcome::failure(platformError("the audio server answered with no content")));
              }
            });
      },
      ContentOutcome::failure(platformError("the audio server never answered the content request")));
}

// An empty outcome means the capture started. The stream is held by reference only; runCapture's
// shared_ptr keeps it alive across the wait.
AwaitedCallback<StartOutcome> startCapture(SCStream& stream) {
  return awaitCallback<StartOutcome>(
      [&stream](std::function<void(StartOutcome)> deliver) {
        stream.startCaptureWithCompletionHandler([deliver](std::optional<NSError> error) { deliver(std::move(error)); });
      },
      platformError("the audio server never answered the start of the capture"));
}

}  // namespace

Task runCapture() {
  const ContentOutcome content = co_await requestShareableContent();
  if (!content.ok()) fail(content.error().localizedDescription);

  // A missing display list counts as an empty one, so displays[0] below is reached only when it
  // exists.
  const std::vector<SCDisplay> displays = content.value()->displays.value_or(std::vector<SCDisplay>{});
  if (displays.empty()) fail("没有找到显示器");

  const SCContentFilter filter(displays[0], std::vector<SCWindow>{});

  SCStreamConfiguration configuration;
  configuration.setCapturesAudio(true);
  configuration.setExcludesCurrentProcessAudio(true);
  configuration.setSampleRate(static_cast<std::int64_t>(targetRate));
  configuration.setChannelCount(targetChannels);
  // Only an audio output is added below, so the picture is kept to 2 by 2 pixels and one frame a
  // second.
  configuration.setWidth(2);
  configuration.setHeight(2);
  configuration.setMinimumFrameInterval(CMTimeMake(1, 1));
  configuration.setQueueDepth(8);

  const std::shared_ptr<SCStream> stream = SCStream::initWithFilter(filter, configuration, nullptr);

  dispatch_queue_t sampleHandlerQueue = dispatch_queue_create("oskelt.audio", DISPATCH_QUEUE_SERIAL);
  std::optional<NSError> registrationError;
  const bool added =
      stream->addStreamOutput(sink, SCStreamOutputType::audio, sampleHandlerQueue, &registrationError);
  sampleHandlerQueue.reset();
  if (!added) {
    // The call can report failure and leave the error unset; the line then still gets a reason.
    fail(registrationError ? registrationError->localizedDescription
                           : std::string("the audio output could not be added to the stream"));
  }

  const StartOutcome startError = co_await startCapture(*stream);
  if (startError) fail(startError->localizedDescription);

  activeStream = stream;

  char line[160];
  std::snprintf(line, sizeof line, "开始采集系统音频 → %.0fHz %lldch s16le", targetRate,
                static_cast<long long>(targetChannels));
  log(line);

  // Never returns, so the coroutine's frame and the stream it owns stay alive. Waking each hour
  // does nothing but check the sleep for an error.
  for (;;) {
    const std::optional<NSError> error = co_await taskSleep(oneHourNs);
    if (error) fail(error->localizedDescription);
  }
}

}  // namespace oskelt
