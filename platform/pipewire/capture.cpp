/*
 * Records one node through a stream that is opened, watched and replaced as the graph changes. On
 * the PipeWire loop, graph changes, retries and the end of a stream go to recording_, while
 * arriving audio and the watch timer go to flow_; both reach the stream through the driver
 * overrides here. start() holds the lock and sleeps until a stream event or the loss of the server
 * wakes it. state_ and paused_ keep what the last stream event showed, so that the next one can
 * tell what changed.
 */
#include "platform/pipewire/capture.h"

#include <pipewire/pipewire.h>

#include <cerrno>
#include <ctime>

#include "platform/pipewire/client_loop.h"

namespace pipewire {

namespace {


// Whole microseconds on the clock that arm() sets its absolute times by; the remainder is cut off,
// so 5 s and 250,000,999 ns give 5,250,000.
std::int64_t monotonicUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

// Writes *monitor on both paths, so it must not be null. For a sink named out with the monitor
// out.monitor, asking for out.monitor gives out and true; a name that is no sink's monitor comes
// back unchanged with false.
std::string nodeToRecord(const audio::ServerSnapshot& snapshot, const std::string& source, bool* monitor) {
  for (const audio::SinkEntry& sink : snapshot.sinks) {
    if (sink.monitor == source) {
      // A duplex node's monitor, as pipewire-pulse names it, is its own capture side.
      *monitor = sink.monitor != sink.traits.name;
      return sink.traits.name;
    }
  }
  *monitor = false;
  return source;
}

std::vector<std::string> defaultPositions(std::uint32_t channels) {
  static const std::vector<std::string> known[] = {
      {"mono"},
      {"front-left", "front-right"},
      {"front-left", "front-right", "front-center"},
      {"front-left", "front-center", "front-right", "rear-center"},
      {"front-left", "front-right", "front-center", "rear-left", "rear-right"},
      {"front-left", "front-left-of-center", "front-center", "front-right", "front-right-of-center", "rear-center"},
  };
  // The layout for n channels is at index n - 1, so zero has to be answered before the table is
  // used.
  if (channels == 0) return {};
  const std::uint32_t named = std::min<std::uint32_t>(channels, std::size(known));
  std::vector<std::string> positions = known[named - 1];
  // Beyond six channels the six-channel layout is extended: 8 channels add aux0 and aux1. The
  // number wraps after aux31, so names repeat from the 39th channel on.
  for (std::uint32_t aux = 0; positions.size() < channels; ++aux) positions.push_back("aux" + std::to_string(aux % 32));
  return positions;
}

int errorCodeOf(int error) {
  switch (error) {
    case ENOENT: return audio::errorNoEntity;
    case ETIMEDOUT: return audio::errorTimeout;
    case EACCES:
    case EPERM: return audio::errorAccess;
    case ENOTCONN:
    case EPIPE:
    case ECONNRESET:
    case ECONNREFUSED: return audio::errorConnectionRefused;
    default: return audio::errorUnknown;
  }
}

Capture::Capture(ClientLoop& loop, const audio::RecordRequest& request, audio::SourceChoice choose, Client& owner)
    : loop_(loop), request_(request), flow_(*this, owner, request), recording_(*this, std::move(choose)) {
  // A constructor cannot report a timer that was not made, so start() checks both before it does
  // anything else.
  retry_ = pw_loop_add_timer(
      loop_.loop(), [](void* self, std::uint64_t) { static_cast<Capture*>(self)->recording_.retryDue(); }, this);
  watch_ = pw_loop_add_timer(
      loop_.loop(), [](void* self, std::uint64_t) { static_cast<Capture*>(self)->flow_.watchDue(); }, this);
}

Capture::~Capture() {
  closeStream();
  // The timers carry a bare pointer to this object, so they must be gone before it is.
  if (retry_ != nullptr) pw_loop_destroy_source(loop_.loop(), retry_);
  if (watch_ != nullptr) pw_loop_destroy_source(loop_.loop(), watch_);
}

Result<void, Failure> Capture::start(const std::string& source, const audio::ServerSnapshot& snapshot) {
  if (retry_ == nullptr || watch_ == nullptr) return Failure{audio::errorUnknown, "no timer on the PipeWire loop"};
  if (Result<void, Failure> opened = recording_.begin(snapshot, source); !opened.ok()) return opened;
  // wait() gives up the lock while it sleeps, which lets the loop thread run streamEvents(). One
  // second bounds a single sleep, not the whole wait, which lasts until recording_ is no longer
  // opening.
  if (!source.empty()) {
    while (recording_.opening()) loop_.wait(1);
    if (!stream_ || state_ != NativeStream::State::ready) {
      Failure failure =
          recording_.ended().value_or(Failure{audio::errorUnknown, "the stream on " + source + " did not start"});
      recording_.abandon();
      return failure;
    }
  }
  flow_.begin();
  return Result<void, Failure>::success();
}

Result<void, Failure> Capture::openStream(const std::string& source) {
  StreamSpec spec;
  spec.name = request_.streamName;
  spec.target = nodeToRecord(recording_.state(), source, &spec.monitor);
  spec.format = request_.format.format;
  spec.rate = request_.format.rate;
  spec.positions = defaultPositions(request_.format.channels);
  Result<std::unique_ptr<NativeStream>, Failure> stream = NativeStream::open(loop_, spec);
  if (!stream.ok()) return stream.error();
  stream_ = std::move(stream.value());
  streamEvents_ = pw_loop_add_io(
      loop_.loop(), stream_->eventFd(), SPA_IO_IN, false,
      [](void* self, int, std::uint32_t) { static_cast<Capture*>(self)->streamEvents(); }, this);
  // Without this watch streamEvents() would never run for the stream, so the stream is dropped and
  // the opening fails.
  if (streamEvents_ == nullptr) {
    stream_.reset();
    return Failure{audio::errorUnknown, "no watch on the PipeWire loop for the stream on " + source};
  }
  // Set back for the new stream, so that streamEvents() compares its first state with opening and
  // not with how the former stream ended.
  state_ = NativeStream::State::opening;
  paused_ = false;
  flow_.streamOpened();
  return Result<void, Failure>::success();
}

void Capture::closeStream() {
  flow_.streamClosed();
  // The source watches a descriptor taken from the stream, so it is destroyed while the stream
  // still exists.
  if (streamEvents_ != nullptr) pw_loop_destroy_source(loop_.loop(), streamEvents_);
  streamEvents_ = nullptr;
  stream_.reset();
}

// What the stream tells, in the order that lets each step see the last:
// its state first, so that the audio of a stream that just became ready is
// read at once; its audio before its end, so that nothing it carried is
// lost; and its end last, since the stream is let go of there.
void Capture::streamEvents() {
  stream_->takeEvents();
  const NativeStream::State now = stream_->state();
  const bool changed = now != state_;
  state_ = now;
  // Only a ready stream counts as paused, so leaving that state clears the flag too.
  const bool paused = now == NativeStream::State::ready && stream_->paused();
  if (paused != paused_) {
    paused_ = paused;
    flow_.watchClosely();
  }
  if (now != NativeStream::State::opening && stream_->readableBytes() > 0) flow_.audioReady();
  if (!changed) return;
  if (now == NativeStream::State::ready) recording_.streamReady();
  // Wakes start(), which cannot look before this callback returns, since the loop thread holds the
  // lock while it dispatches. It therefore also sees what streamEnded() does below.
  loop_.signal();
  if (now == NativeStream::State::ended) {
    recording_.streamEnded(Failure{errorCodeOf(stream_->endError()), stream_->endReason()});
  }
}

void Capture::graphChanged(const audio::ServerSnapshot& snapshot) { recording_.stateRead(snapshot); }

void Capture::serverGone() {
  recording_.serverGone();
  loop_.signal();
}

bool Capture::readState() {
  // Hands recording_ the state it already holds as if it had just been read. Nothing is asked of
  // the server, so there is no failure to report.
  recording_.stateRead(recording_.state());
  return true;
}

void Capture::arm(spa_source* timer, std::int64_t atUs) {
  // An absolute time on the loop's monotonic clock; zero would disarm it.
  const std::int64_t at = std::max<std::int64_t>(atUs, 1);
  // 1,500,000 us becomes 1 s and 500,000,000 ns. No interval is given, so the timer fires once and
  // has to be armed again.
  timespec value{static_cast<time_t>(at / 1000000), static_cast<long>(at % 1000000) * 1000};
  pw_loop_update_timer(loop_.loop(), timer, &value, nullptr, true);
}

std::int64_t Capture::nowUs() const { return monotonicUs(); }

void Capture::armWatch(std::int64_t atUs) { arm(watch_, atUs); }

bool Capture::streaming() const {
  return recording_.connected() && stream_ && state_ == NativeStream::State::ready && !paused_;
}

bool Capture::streamPeek(const std::uint8_t** data, std::size_t* bytes) {
  // Only an opening stream is refused here; one that has ended may still be peeked for the audio
  // left in it.
  return stream_ && state_ != NativeStream::State::opening && stream_->peek(data, bytes);
}

void Capture::streamDrop() {
  if (stream_) stream_->drop();
}

std::size_t Capture::streamReadableBytes() const { return stream_ ? stream_->readableBytes() : 0; }

}  // namespace pipewire
