#include "platform/output_backlog.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "platform/backend.h"
#include "platform/file_handle.h"

namespace {

constexpr std::size_t zeroBytes = 64 * 1024;
const std::uint8_t zeros[zeroBytes] = {};

// A ring of bytes, allocated at its first use; pages are touched only as
// the ring fills, so a short pause costs only what it keeps.
class ByteRing {
 public:
  explicit ByteRing(std::size_t capacity) : capacity_(capacity) {}

  std::size_t size() const { return size_; }
  std::size_t room() const { return capacity_ - size_; }

  void push(std::span<const std::uint8_t> data) {
    if (!bytes_) bytes_ = std::unique_ptr<std::uint8_t[]>(new std::uint8_t[capacity_]);
    while (!data.empty()) {
      const std::size_t tail = (head_ + size_) % capacity_;
      const std::size_t piece = std::min(data.size(), capacity_ - tail);
      std::copy_n(data.data(), piece, bytes_.get() + tail);
      size_ += piece;
      data = data.subspan(piece);
    }
  }

  // The oldest bytes that lie in one piece.
  std::span<const std::uint8_t> front() const {
    return {bytes_.get() + head_, std::min(size_, capacity_ - head_)};
  }

  void pop(std::size_t count) {
    head_ = (head_ + count) % capacity_;
    size_ -= count;
  }

 private:
  const std::size_t capacity_;
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// Rounds down to whole frames but never to none: 10 bytes with frames of 4 give 8, and 3 give 4.
std::size_t wholeFrames(std::size_t bytes, std::size_t frame) { return std::max(frame, bytes / frame * frame); }

}  // namespace

// What waits goes out in this order: the bytes that complete a frame already
// begun on the descriptor, the silence that stands in for frames given up,
// then the ring. The ring thus always begins on a frame.
struct OutputBacklog::State {
  // The ring's size is computed from the member frameBytes, which must therefore stay declared
  // before ring. A frame of 0 counts as 1, since it is a divisor.
  State(int descriptor, std::size_t limit, std::size_t frame)
      : fd(descriptor), frameBytes(std::max<std::size_t>(frame, 1)), ring(wholeFrames(limit, frameBytes)) {}

  bool waiting() const { return !lead.empty() || silence > 0 || ring.size() > 0; }

  // With mutex held. Straight to the descriptor where it is the system's:
  // the way to write it is settled at the first write and kept here.
  Result<std::size_t, int> writeSome(PlatformBackend& backend, std::span<const std::uint8_t> data) {
    if (!routeSettled) {
      routeSettled = true;
      if (backend.writesToTheSystem()) route.emplace(fd);
    }
    return route ? route->writeSome(data) : backend.writeSome(fd, data);
  }

  void keep(std::span<const std::uint8_t> data) {
    if (!waiting()) {
      // With frames of 4 and 10 bytes sent, 2 bytes of a frame are out, so the next 2 go to lead,
      // where the limit cannot drop them.
      const std::size_t begun = sent % frameBytes;
      const std::size_t rest = std::min(data.size(), begun == 0 ? 0 : frameBytes - begun);
      lead.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(rest));
      data = data.subspan(rest);
    }
    if (data.size() > ring.room()) {
      const std::size_t excess = data.size() - ring.room();
      // Rounded up to whole frames, and taken from the ring first, as its bytes are older. With
      // frames of 4, a full ring of 8 and 12 new bytes, 12 are given up: 8 from the ring, 4 from
      // the data. The last 8 then fit, and silence grows by 12.
      const std::size_t given = (excess + frameBytes - 1) / frameBytes * frameBytes;
      const std::size_t fromRing = std::min(given, ring.size());
      ring.pop(fromRing);
      const std::size_t fromData = std::min(given - fromRing, data.size());
      data = data.subspan(fromData);
      silence += fromRing + fromData;
    }
    ring.push(data);
  }

  // Writes what the descriptor takes now; false once a write failed.
  bool flush(PlatformBackend& backend) {
    while (waiting()) {
      std::span<const std::uint8_t> piece = !lead.empty() ? std::span<const std::uint8_t>(lead)
                                            : silence > 0 ? std::span<const std::uint8_t>(
                                                                zeros, std::min<std::uint64_t>(silence, zeroBytes))
                                                          : ring.front();
      const Result<std::size_t, int> n = writeSome(backend, piece);
      if (!n.ok()) {
        error = n.error();
        return false;
      }
      if (n.value() == 0) return true;
      const std::size_t count = n.value();
      sent += count;
      if (!lead.empty()) {
        lead.erase(lead.begin(), lead.begin() + static_cast<std::ptrdiff_t>(count));
      } else if (silence > 0) {
        silence -= count;
      } else {
        ring.pop(count);
      }
    }
    return true;
  }

  void run() {
    // Started by a writer, perhaps on the audio server's loop thread, whose
    // mask blocks every signal.
    letSigpipeThrough();
    std::unique_lock lock(mutex);
    for (;;) {
      work.wait(lock, [this] { return stopped || (waiting() && error == 0); });
      if (stopped) return;
      PlatformBackend& backend = platformBackend();
      lock.unlock();
      const Result<void, int> waited = backend.waitWritable(fd);
      lock.lock();
      if (stopped) return;
      if (!waited.ok()) {
        error = waited.error();
      } else {
        flush(backend);
      }
    }
  }

  const int fd;
  const std::size_t frameBytes;
  bool routeSettled = false;
  std::optional<WriteRoute> route;
  mutable std::mutex mutex;
  std::condition_variable work;
  std::vector<std::uint8_t> lead;
  std::uint64_t silence = 0;
  ByteRing ring;
  std::uint64_t sent = 0;
  int error = 0;
  bool threadStarted = false;
  bool stopped = false;
};

OutputBacklog::OutputBacklog(int fd, std::size_t limitBytes, std::size_t frameBytes)
    : state_(std::make_shared<State>(fd, limitBytes, frameBytes)) {}

OutputBacklog::~OutputBacklog() {
  {
    std::lock_guard lock(state_->mutex);
    // What still waits is given up: run() returns without a flush once it sees this.
    state_->stopped = true;
  }
  state_->work.notify_all();
}

Result<void, int> OutputBacklog::write(std::span<const std::uint8_t> data) {
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  if (state.error != 0) return Result<void, int>::failure(state.error);
  if (!state.waiting()) {
    const Result<std::size_t, int> n = state.writeSome(platformBackend(), data);
    if (!n.ok()) {
      state.error = n.error();
      return Result<void, int>::failure(state.error);
    }
    state.sent += n.value();
    if (n.value() == data.size()) return Result<void, int>::success();
    data = data.subspan(n.value());
  }
  const bool wasWaiting = state.waiting();
  state.keep(data);
  if (!wasWaiting) {
    if (!state.threadStarted) {
      state.threadStarted = true;
      // Shares the state, so it may outlive the backlog while its wait lasts.
      std::thread([shared = state_] { shared->run(); }).detach();
    }
    state.work.notify_one();
  }
  return Result<void, int>::success();
}

std::size_t OutputBacklog::keptBytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->lead.size() + state_->ring.size();
}

std::uint64_t OutputBacklog::silenceBytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->silence;
}

namespace {
std::atomic<OutputBacklog*> registered{nullptr};
std::atomic<int> registeredFd{-1};
}  // namespace

void keepOutputWhileReaderPauses(int fd, std::size_t limitBytes, std::size_t frameBytes) {
  // -1 hides the pair while it changes; the descriptor is stored last, so a lookup that matches it
  // also sees the pointer.
  registeredFd.store(-1, std::memory_order_release);
  registered.store(new OutputBacklog(fd, limitBytes, frameBytes), std::memory_order_release);  // for good
  registeredFd.store(fd, std::memory_order_release);
}

OutputBacklog* outputBacklogFor(int fd) {
  return registeredFd.load(std::memory_order_acquire) == fd ? registered.load(std::memory_order_acquire) : nullptr;
}
