// A scripted platform for unit tests: every call the programs make is
// answered from what the test set up, and recorded for it to check.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace fake {

struct FakeStream;

// Writes "fake: <call>" lines to the real stderr, so a death test can see
// which calls its child made.
void trace(const std::string& call);

// A row of the failed-write tables: the errno a write to stdout fails with,
// and the status and stderr the program ends with.
struct FailedWrite {
  int errorNumber;
  int status;
  const char* stderrText;
};

struct FakeQueue final : OpaqueAudioQueue {
  bool tracing = false;
  OSStatus setPropertyStatus = 0;
  OSStatus allocateStatus = 0;
  int allocateFailsAt = -1;  // the index of the allocation that fails, -1 for none
  OSStatus startStatus = 0;

  std::vector<std::string> calls;  // "setProperty aqcd <uid>", "allocate 3200", "enqueue <n>", "start"
  std::vector<std::unique_ptr<AudioQueueBuffer>> buffers;
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> storage;
  std::vector<AudioQueueBufferRef> enqueued;

  OSStatus setProperty(AudioQueuePropertyID id, const void* data, std::uint32_t dataSize) override;
  OSStatus allocateBuffer(std::uint32_t bufferByteSize, AudioQueueBufferRef* outBuffer) override;
  OSStatus enqueueBuffer(AudioQueueBufferRef buffer, std::uint32_t, const AudioStreamPacketDescription*) override;
  OSStatus start(const AudioTimeStamp*) override;
};

struct Backend final : PlatformBackend {
  Backend();
  ~Backend() override;

  // Files: every write call, per descriptor, as one string each; stderr
  // lines are passed on to the real stderr too. Guarded by
  // writesMutex, as a capture task may write while the test reads.
  mutable std::mutex writesMutex;
  mutable std::condition_variable written_;
  std::map<int, std::vector<std::string>> writes;
  // Waits, bounded, until everything written to fd contains text.
  bool waitForText(int fd, const std::string& text, int seconds = 20) const;
  std::map<int, int> writeErrno;  // a descriptor whose writes fail with this errno
  // Called after each write that succeeds, outside the lock: a test's way to
  // make something happen just after a given line.
  std::function<void(int fd, const std::string& data)> afterWrite;
  // Writes without waiting: where set, what fd takes before it would block
  // (a reader that paused); unset, everything. setRoom wakes a wait.
  std::map<int, std::size_t> writeRoom;
  void setRoom(int fd, std::size_t bytes);
  void failWrites(int fd, int errorNumber);
  std::string written(int fd) const;

  int waitingWriters_ = 0;
  bool closing_ = false;

  // Screen capture.
  bool tracing = false;
  std::shared_ptr<SCShareableContent> content;
  std::optional<NSError> contentError;
  bool addOutputResult = true;
  std::optional<NSError> addOutputError;
  std::optional<NSError> startError;
  std::vector<std::string> calls;  // "content", "stream", "addOutput", "start"
  std::shared_ptr<FakeStream> lastStream;

  // Audio queues.
  OSStatus newInputStatus = 0;
  bool newInputGivesQueue = true;
  std::unique_ptr<FakeQueue> queue = std::make_unique<FakeQueue>();
  AudioQueueInputCallback inputCallback = nullptr;
  std::optional<AudioStreamBasicDescription> inputFormat;
  CFRunLoopRef inputRunLoop = nullptr;

  // Audio objects: left unset, every read fails.
  std::function<OSStatus(AudioObjectID, const AudioObjectPropertyAddress&, std::uint32_t*)> propertySize;
  std::function<OSStatus(AudioObjectID, const AudioObjectPropertyAddress&, std::uint32_t*, void*)> propertyData;

  Result<void, int> write(int fd, std::span<const std::uint8_t> data) override;
  Result<std::size_t, int> writeSome(int fd, std::span<const std::uint8_t> data) override;
  // Until fd has room or fails; EBADF once the backend goes.
  Result<void, int> waitWritable(int fd) override;
  void getShareableContent(bool, bool, SCShareableContentHandler completionHandler) override;
  std::shared_ptr<SCStream> makeStream(const SCContentFilter& filter, const SCStreamConfiguration& configuration,
                                       SCStreamDelegate* delegate) override;
  OSStatus audioQueueNewInput(const AudioStreamBasicDescription* format, AudioQueueInputCallback callback,
                              void* userData, CFRunLoopRef callbackRunLoop, std::uint32_t flags,
                              AudioQueueRef* outQueue) override;
  OSStatus audioObjectGetPropertyDataSize(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                          std::uint32_t* outDataSize) override;
  OSStatus audioObjectGetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                      std::uint32_t* ioDataSize, void* outData) override;
};

struct FakeStream final : SCStream {
  Backend* backend = nullptr;
  std::optional<SCContentFilter> filter;
  SCStreamConfiguration configuration;
  std::shared_ptr<SCStreamOutput> output;
  SCStreamOutputType outputType = SCStreamOutputType::screen;
  dispatch_queue_t queue;
  std::string queueLabel;

  bool addStreamOutput(std::shared_ptr<SCStreamOutput> newOutput, SCStreamOutputType type,
                       dispatch_queue_t sampleHandlerQueue, std::optional<NSError>* error) override;
  void startCaptureWithCompletionHandler(std::function<void(std::optional<NSError>)> completionHandler) override;
};

// A sample buffer whose every answer is scripted. Its buffers make up the
// non-interleaved list; sizeOverride answers another size for that list, and
// countOverride a buffer count that it does not hold.
struct SampleBuffer final : CMSampleBufferObject {
  bool valid = true;
  CMItemCount samples = 1;
  std::optional<AudioStreamBasicDescription> format;
  bool hasFormatDescription = true;
  OSStatus sizeStatus = 0;
  OSStatus fillStatus = 0;
  std::optional<std::size_t> sizeOverride;
  std::vector<AudioBuffer> buffers;            // handed out as they are
  std::optional<std::uint32_t> countOverride;  // an mNumberBuffers that lies
  mutable int blockBuffersHandedOut = 0;
  mutable std::shared_ptr<int> liveBlockBuffers = std::make_shared<int>(0);

  bool isValid() const override { return valid; }
  CMItemCount numSamples() const override { return samples; }
  CMFormatDescriptionRef formatDescription() const override;
  OSStatus audioBufferList(std::size_t* bufferListSizeNeededOut, AudioBufferList* bufferListOut,
                           std::size_t bufferListSize, std::uint32_t flags,
                           CMBlockBufferRef* blockBufferOut) const override;

 private:
  CFReference<CMFormatDescriptionObject> description_{new CMFormatDescriptionObject};
};

// Installs a fresh fake backend for the test's lifetime.
class Installed {
 public:
  Installed() { installPlatformBackend(&backend); }
  ~Installed() { installPlatformBackend(nullptr); }
  Backend backend;
};

}  // namespace fake
