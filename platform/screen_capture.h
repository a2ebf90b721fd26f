// The screen-capture audio stream. On this platform a "display" is an output
// of the audio server and its audio is what that output plays.
//
// Of the configuration the stream reads the sample rate and the channel count
// alone. Kept and without effect: capturesAudio (audio is always captured),
// excludesCurrentProcessAudio (the programs play nothing), and the video
// settings width, height, minimumFrameInterval and queueDepth (no picture is
// ever captured). So are the content request's two window flags, a filter's
// excluded windows and the stream's delegate.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/error.h"
#include "platform/sample_buffer.h"

struct CMTime {
  std::int64_t value = 0;
  std::int32_t timescale = 0;
  std::uint32_t flags = 0;
  std::int64_t epoch = 0;
};
CMTime CMTimeMake(std::int64_t value, std::int32_t timescale);

struct SCDisplay {
  std::uint32_t displayID = 0;
  std::string name;
  std::shared_ptr<const void> platformData;
};

struct SCWindow {};

struct SCShareableContent;

// Exactly one call, with content or with an error (or, off contract, neither).
using SCShareableContentHandler =
    std::function<void(std::shared_ptr<SCShareableContent> content, std::optional<NSError> error)>;

struct SCShareableContent {
  static void getShareableContentExcludingDesktopWindows(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                                         SCShareableContentHandler completionHandler);

  // Absent when the platform gave no list; the programs treat that as empty.
  std::optional<std::vector<SCDisplay>> displays;
  std::shared_ptr<const void> platformData;
};

class SCContentFilter {
 public:
  SCContentFilter(SCDisplay display, std::vector<SCWindow> excludingWindows)
      : display_(std::move(display)), excludedWindows_(std::move(excludingWindows)) {}
  const SCDisplay& display() const { return display_; }
  const std::vector<SCWindow>& excludedWindows() const { return excludedWindows_; }

 private:
  SCDisplay display_;
  std::vector<SCWindow> excludedWindows_;
};

class SCStreamConfiguration {
 public:
  void setCapturesAudio(bool value) { capturesAudio_ = value; }
  void setExcludesCurrentProcessAudio(bool value) { excludesCurrentProcessAudio_ = value; }
  void setSampleRate(std::int64_t value) { sampleRate_ = value; }
  void setChannelCount(std::int64_t value) { channelCount_ = value; }
  void setWidth(std::size_t value) { width_ = value; }
  void setHeight(std::size_t value) { height_ = value; }
  void setMinimumFrameInterval(CMTime value) { minimumFrameInterval_ = value; }
  void setQueueDepth(std::int64_t value) { queueDepth_ = value; }

  bool capturesAudio() const { return capturesAudio_; }
  bool excludesCurrentProcessAudio() const { return excludesCurrentProcessAudio_; }
  std::int64_t sampleRate() const { return sampleRate_; }
  std::int64_t channelCount() const { return channelCount_; }
  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  CMTime minimumFrameInterval() const { return minimumFrameInterval_; }
  std::int64_t queueDepth() const { return queueDepth_; }

 private:
  bool capturesAudio_ = false;
  bool excludesCurrentProcessAudio_ = false;
  std::int64_t sampleRate_ = 48000;
  std::int64_t channelCount_ = 2;
  std::size_t width_ = 1920;
  std::size_t height_ = 1080;
  CMTime minimumFrameInterval_{};
  std::int64_t queueDepth_ = 3;
};

enum class SCStreamOutputType : std::int64_t { screen = 0, audio = 1, microphone = 2 };

class SCStream;

class SCStreamOutput {
 public:
  virtual ~SCStreamOutput() = default;
  // Called on the queue the output was registered with, one buffer at a time;
  // the sample buffer is borrowed for the duration of the call.
  virtual void stream(SCStream* source, CMSampleBufferRef didOutputSampleBuffer, SCStreamOutputType ofType) = 0;
};

struct SCStreamDelegate;

// Its last reference goes on a thread of the program's, never inside an
// output's call: the stream's audio thread cannot end the stream it runs.
class SCStream {
 public:
  virtual ~SCStream() = default;

  static std::shared_ptr<SCStream> initWithFilter(const SCContentFilter& filter,
                                                  const SCStreamConfiguration& configuration,
                                                  SCStreamDelegate* delegate);

  // False, with the reason in *error, when the output cannot be registered.
  virtual bool addStreamOutput(std::shared_ptr<SCStreamOutput> output, SCStreamOutputType type,
                               dispatch_queue_t sampleHandlerQueue, std::optional<NSError>* error) = 0;
  // Exactly one call: no error once audio flows, or the reason it cannot.
  virtual void startCaptureWithCompletionHandler(std::function<void(std::optional<NSError>)> completionHandler) = 0;
};
