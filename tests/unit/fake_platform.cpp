/*
 * Answers a program's file, screen capture and audio calls from values the test has set, and keeps
 * a record of them to compare afterwards. What was written, the room left and the scripted write
 * errors share writesMutex; the methods that change them signal written_, which is how setRoom or
 * failWrites releases a writer blocked in waitWritable and how waitForText notices new output. A
 * stream made by makeStream points back to its Backend, logs into the same call list and takes its
 * scripted results from there. SampleBuffer works without a Backend and plays the two-step
 * protocol of asking for a list's size, then its contents.
 */
#include "fake_platform.h"

#include "death_test_output.h"
#include "platform/file_handle.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace fake {

// The line is built whole and handed to the descriptor in one call, past any stdio buffer, so it
// is out even if the process ends by _exit or a signal right after.
void trace(const std::string& call) {
  const std::string line = "fake: " + call + "\n";
  [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
}

OSStatus FakeQueue::setProperty(AudioQueuePropertyID id, const void* data, std::uint32_t dataSize) {
  CFStringRef uid = nullptr;
  // The property's data is the string reference itself, not its characters, so it is read only
  // when the size is exactly that of a reference.
  if (dataSize == sizeof uid) std::memcpy(&uid, data, sizeof uid);
  calls.push_back("setProperty " + fixture::fourCharText(id) + " " +
                  CFStringGetUTF8(uid) + " " + std::to_string(dataSize));
  if (tracing) trace(calls.back());
  return setPropertyStatus;
}

OSStatus FakeQueue::allocateBuffer(std::uint32_t bufferByteSize, AudioQueueBufferRef* outBuffer) {
  const int index = static_cast<int>(buffers.size());
  calls.push_back("allocate " + std::to_string(bufferByteSize));
  if (tracing) trace(calls.back());
  // A failing call is logged but adds no buffer and leaves outBuffer alone. The index is the
  // number of buffers made so far, so it stays the same after a failure and a retry fails too.
  if (index == allocateFailsAt) return allocateStatus;
  // Both vectors hold pointers, so the addresses given out stay valid when later allocations make
  // the vectors grow.
  storage.push_back(std::make_unique<std::vector<std::uint8_t>>(bufferByteSize));
  buffers.push_back(std::make_unique<AudioQueueBuffer>(AudioQueueBuffer{bufferByteSize, storage.back()->data(), 0, nullptr}));
  *outBuffer = buffers.back().get();
  return 0;
}

// Only a buffer that this queue allocated gets a line in calls, by its index; enqueued takes the
// pointer in either case.
OSStatus FakeQueue::enqueueBuffer(AudioQueueBufferRef buffer, std::uint32_t, const AudioStreamPacketDescription*) {
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    if (buffers[i].get() == buffer) {
      calls.push_back("enqueue " + std::to_string(i));
      if (tracing) trace(calls.back());
    }
  }
  enqueued.push_back(buffer);
  return 0;
}

OSStatus FakeQueue::start(const AudioTimeStamp*) {
  calls.push_back("start");
  if (tracing) trace(calls.back());
  return startStatus;
}

Backend::Backend() = default;
Backend::~Backend() {
  // Writers still blocked in waitWritable use this mutex and condition variable, so the members
  // may not go before the last of them has left. Closing wakes them, and the wait ends once the
  // count is back to zero.
  std::unique_lock lock(writesMutex);
  closing_ = true;
  written_.notify_all();
  written_.wait(lock, [this] { return waitingWriters_ == 0; });
}

void Backend::setRoom(int fd, std::size_t bytes) {
  std::lock_guard lock(writesMutex);
  writeRoom[fd] = bytes;
  written_.notify_all();
}

void Backend::failWrites(int fd, int errorNumber) {
  std::lock_guard lock(writesMutex);
  writeErrno[fd] = errorNumber;
  written_.notify_all();
}

// Takes as much as the room allows and reports how much: with room for 10 bytes, a write of 16
// returns 10 and leaves room 0, and the next returns success with 0. That 0 is the caller's cue to
// use waitWritable. A descriptor with no entry in writeRoom takes everything.
Result<std::size_t, int> Backend::writeSome(int fd, std::span<const std::uint8_t> data) {
  std::lock_guard lock(writesMutex);
  if (auto it = writeErrno.find(fd); it != writeErrno.end()) return Result<std::size_t, int>::failure(it->second);
  std::size_t take = data.size();
  if (auto it = writeRoom.find(fd); it != writeRoom.end()) {
    take = std::min(take, it->second);
    it->second -= take;
  }
  // Nothing taken leaves no entry in writes, so an empty string there cannot come from this
  // method.
  if (take == 0) return Result<std::size_t, int>::success(0);
  writes[fd].emplace_back(reinterpret_cast<const char*>(data.data()), take);
  written_.notify_all();
  return Result<std::size_t, int>::success(take);
}

// Uses up no room; it only says that another try is worthwhile. A scripted error also ends the
// wait with success, as the next writeSome is what reports that errno.
Result<void, int> Backend::waitWritable(int fd) {
  std::unique_lock lock(writesMutex);
  ++waitingWriters_;
  written_.wait(lock, [&] {
    const auto room = writeRoom.find(fd);
    return closing_ || room == writeRoom.end() || room->second > 0 || writeErrno.contains(fd);
  });
  --waitingWriters_;
  // The destructor may be waiting for the count to reach zero, so it has to be woken after the
  // decrement.
  written_.notify_all();
  return closing_ ? Result<void, int>::failure(EBADF) : Result<void, int>::success();
}

std::string Backend::written(int fd) const {
  std::lock_guard lock(writesMutex);
  std::string all;
  if (auto it = writes.find(fd); it != writes.end()) {
    for (const std::string& w : it->second) all += w;
  }
  return all;
}

// Takes the whole of data whatever writeRoom says; only a scripted errno stops it, and then
// nothing is recorded.
Result<void, int> Backend::write(int fd, std::span<const std::uint8_t> data) {
  const std::string text(reinterpret_cast<const char*>(data.data()), data.size());
  {
    std::lock_guard lock(writesMutex);
    if (auto it = writeErrno.find(fd); it != writeErrno.end()) return Result<void, int>::failure(it->second);
    writes[fd].push_back(text);
    // Diagnostics also reach the real stderr, where death tests read them.
    if (fd == 2) writeAllToFileDescriptor(2, data);
    written_.notify_all();
  }
  // The mutex is released by now because the hook may call written, setRoom or failWrites, which
  // lock it themselves and would deadlock.
  if (afterWrite) afterWrite(fd, text);
  return Result<void, int>::success();
}

// Joins the writes before searching, so text split over two writes is found as well. Returns false
// if the time runs out first.
bool Backend::waitForText(int fd, const std::string& text, int seconds) const {
  std::unique_lock lock(writesMutex);
  return written_.wait_for(lock, std::chrono::seconds(seconds), [&] {
    std::string all;
    if (auto it = writes.find(fd); it != writes.end()) {
      for (const std::string& w : it->second) all += w;
    }
    return all.find(text) != std::string::npos;
  });
}

void Backend::getShareableContent(bool, bool, SCShareableContentHandler completionHandler) {
  calls.push_back("content");
  if (tracing) trace("content");
  // The handler runs on the caller's stack, before this call returns.
  completionHandler(content, contentError);
}

std::shared_ptr<SCStream> Backend::makeStream(const SCContentFilter& filter, const SCStreamConfiguration& configuration,
                                              SCStreamDelegate*) {
  calls.push_back("stream");
  if (tracing) trace("stream");
  auto stream = std::make_shared<FakeStream>();
  stream->backend = this;
  stream->filter = filter;
  stream->configuration = configuration;
  // The backend keeps a share of the stream so that a test can still inspect it after the program
  // lets go. The stream's own pointer back is a plain one, so the stream must not be used once the
  // backend is gone.
  lastStream = stream;
  return stream;
}

bool FakeStream::addStreamOutput(std::shared_ptr<SCStreamOutput> newOutput, SCStreamOutputType type,
                                 dispatch_queue_t sampleHandlerQueue, std::optional<NSError>* error) {
  backend->calls.push_back("addOutput");
  output = std::move(newOutput);
  outputType = type;
  // The label has to be read before the next line moves the queue out of the parameter.
  queueLabel = dispatch_queue_get_label(sampleHandlerQueue);
  queue = std::move(sampleHandlerQueue);
  // The output is kept even when the call is scripted to fail, and error is written only if the
  // test supplied one, so a failure without an error can be played too.
  if (!backend->addOutputResult && backend->addOutputError) *error = backend->addOutputError;
  return backend->addOutputResult;
}

void FakeStream::startCaptureWithCompletionHandler(std::function<void(std::optional<NSError>)> completionHandler) {
  backend->calls.push_back("start");
  completionHandler(backend->startError);
}

OSStatus Backend::audioQueueNewInput(const AudioStreamBasicDescription* format, AudioQueueInputCallback callback,
                                     void*, CFRunLoopRef callbackRunLoop, std::uint32_t, AudioQueueRef* outQueue) {
  inputFormat = *format;
  inputCallback = callback;
  inputRunLoop = callbackRunLoop;
  // The status and the queue are scripted separately, so success without a queue is possible. The
  // backend still owns the queue it gives out.
  if (newInputGivesQueue) *outQueue = queue.get();
  return newInputStatus;
}

OSStatus Backend::audioObjectGetPropertyDataSize(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                                 std::uint32_t* outDataSize) {
  return propertySize ? propertySize(objectID, address, outDataSize) : kAudioHardwareBadObjectError;
}

OSStatus Backend::audioObjectGetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                             std::uint32_t* ioDataSize, void* outData) {
  return propertyData ? propertyData(objectID, address, ioDataSize, outData) : kAudioHardwareBadObjectError;
}

namespace {

// Counts the block buffers still alive. The counter is shared, so a block buffer released after
// its SampleBuffer has gone still has a valid count to lower.
struct CountedBlockBuffer final : CMBlockBufferObject {
  explicit CountedBlockBuffer(std::shared_ptr<int> counter) : live(std::move(counter)) { ++*live; }
  ~CountedBlockBuffer() override { --*live; }
  std::shared_ptr<int> live;
};

}  // namespace

CMFormatDescriptionRef SampleBuffer::formatDescription() const {
  if (!hasFormatDescription) return nullptr;
  // Copied anew at each call, so a change the test makes to format shows in the next answer. The
  // description belongs to this object.
  description_->streamDescription = format;
  return description_.get();
}

OSStatus SampleBuffer::audioBufferList(std::size_t* bufferListSizeNeededOut, AudioBufferList* bufferListOut,
                                       std::size_t bufferListSize, std::uint32_t,
                                       CMBlockBufferRef* blockBufferOut) const {
  // This size is only an answer to the caller; the fill below goes by the bufferListSize it is
  // given.
  const std::size_t needed = sizeOverride.value_or(audioBufferListSize(static_cast<std::uint32_t>(buffers.size())));
  if (bufferListOut == nullptr) {
    if (bufferListSizeNeededOut != nullptr) *bufferListSizeNeededOut = needed;
    return sizeStatus;
  }
  // Handed out before fillStatus is looked at, so a fill that fails still leaves the caller a
  // block buffer to release, and liveBlockBuffers shows whether it did.
  if (blockBufferOut != nullptr) {
    *blockBufferOut = new CountedBlockBuffer(liveBlockBuffers);
    ++blockBuffersHandedOut;
  }
  if (fillStatus != 0) return fillStatus;
  if (bufferListSize >= sizeof(std::uint32_t)) {
    bufferListOut->mNumberBuffers = countOverride.value_or(static_cast<std::uint32_t>(buffers.size()));
  }
  // Copies only entries that fit whole. With two buffers and a size for one, the count still says
  // 2 but just the first entry is written.
  for (std::size_t i = 0; i < buffers.size() && audioBufferListSize(static_cast<std::uint32_t>(i + 1)) <= bufferListSize;
       ++i) {
    bufferListOut->mBuffers[i] = buffers[i];
  }
  return 0;
}

}  // namespace fake

// Unit tests link no audio server: a call made with no fake installed meets
// an empty script, never a real server.
PlatformBackend& defaultPlatformBackend() {
  // Made at the first call and never deleted, so its destructor, which waits for blocked writers,
  // does not run at exit.
  static fake::Backend* const unscripted = new fake::Backend;
  return *unscripted;
}
