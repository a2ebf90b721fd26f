#include "platform/pipewire/audio_server.h"

#include <pipewire/pipewire.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pipewire/capture.h"
#include "platform/pipewire/client_loop.h"
#include "platform/pipewire/graph.h"
#include "platform/pipewire/library.h"

namespace pipewire {

namespace {

constexpr std::int64_t reconnectNs = 300'000'000;
// A server that has not told its graph by then is not one to record from.
constexpr auto syncTimeout = std::chrono::seconds(3);

class Server;

// A capture as the server holds it: told of the graph, let go of by its owner.
class ServerCapture final : public audio::Recording {
 public:
  ServerCapture(Server& server, std::unique_ptr<Capture> capture) : server_(server), capture_(std::move(capture)) {}
  ~ServerCapture() override;
  bool peek(audio::Chunk* chunk) override { return capture_->peek(chunk); }
  void drop() override { capture_->drop(); }
  std::size_t read(std::uint8_t* out, std::size_t room) override { return capture_->read(out, room); }
  Capture& capture() { return *capture_; }

 private:
  Server& server_;
  std::unique_ptr<Capture> capture_;
};

class Server final : public audio::AudioServer, private Graph::Listener {
 public:
  Server(const Library& lib, std::unique_ptr<ClientLoop> loop) : lib_(lib), loop_(std::move(loop)) {}

  // Only where it could not watch the graph: once it serves, the captures
  // and the loop run until the process ends.
  ~Server() override {
    loop_->locked([this] {
      graph_.reset();
      if (reconnect_ != nullptr) pw_loop_destroy_source(loop_->loop(), reconnect_);
      return true;
    });
  }

  bool watch(audio::StreamFailure* failure) {
    reconnect_ = pw_loop_add_timer(
        loop_->loop(), [](void* self, std::uint64_t) { static_cast<Server*>(self)->reconnect(); }, this);
    graph_ = Graph::watch(lib_, *loop_, *this);
    if (!graph_ || reconnect_ == nullptr) {
      *failure = {audio::errorUnknown, "cannot watch the PipeWire graph"};
      return false;
    }
    return true;
  }

  void lock() override { loop_->lock(); }
  void unlock() override { loop_->unlock(); }

  std::optional<audio::ServerSnapshot> snapshot(audio::StreamFailure* failure) override {
    const auto deadline = std::chrono::steady_clock::now() + syncTimeout;
    while (!graph_ || !graph_->synced()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        *failure = lost_.value_or(audio::StreamFailure{audio::errorTimeout, "the PipeWire server did not answer"});
        return std::nullopt;
      }
      loop_->wait(1);
    }
    return graph_->snapshot();
  }

  std::unique_ptr<audio::Recording> record(const audio::RecordRequest& request, audio::SourceChoice choose,
                                           audio::Recording::Client& client, const std::string& source,
                                           audio::StreamFailure* failure) override {
    const std::optional<audio::ServerSnapshot> now = snapshot(failure);
    if (!now) return nullptr;
    auto capture = std::make_unique<Capture>(*loop_, request, std::move(choose), client);
    if (std::optional<audio::StreamFailure> failed = capture->start(source, *now)) {
      *failure = std::move(*failed);
      return nullptr;
    }
    captures_.push_back(capture.get());
    return std::make_unique<ServerCapture>(*this, std::move(capture));
  }

  void forget(Capture& capture) { std::erase(captures_, &capture); }

 private:
  void graphChanged() override {
    loop_->signal();
    if (!graph_->synced()) return;
    const audio::ServerSnapshot now = graph_->snapshot();
    for (Capture* capture : captures_) capture->graphChanged(now);
  }

  // The graph goes outside its own callback.
  void graphLost(int error, const std::string& reason) override {
    lost_ = audio::StreamFailure{errorCodeOf(error), reason};
    for (Capture* capture : captures_) capture->serverGone();
    armReconnect(0);
  }

  void reconnect() {
    graph_.reset();
    if (loop_->reconnect() == 0) graph_ = Graph::watch(lib_, *loop_, *this);
    if (!graph_) armReconnect(reconnectNs);
  }

  void armReconnect(std::int64_t ns) {
    // A relative time; zero would disarm the timer.
    const std::int64_t after = std::max<std::int64_t>(ns, 1);
    timespec value{static_cast<time_t>(after / 1'000'000'000), static_cast<long>(after % 1'000'000'000)};
    pw_loop_update_timer(loop_->loop(), reconnect_, &value, nullptr, false);
  }

  const Library& lib_;
  const std::unique_ptr<ClientLoop> loop_;
  std::unique_ptr<Graph> graph_;  // null while the server is gone
  std::optional<audio::StreamFailure> lost_;
  spa_source* reconnect_ = nullptr;
  std::vector<Capture*> captures_;
};

ServerCapture::~ServerCapture() { server_.forget(*capture_); }

}  // namespace

std::shared_ptr<audio::AudioServer> openServer(const char*, audio::StreamFailure* failure) {
  const Library* lib = library();
  if (lib == nullptr) {
    *failure = {audio::errorConnectionRefused, "libpipewire-0.3 is not installed"};
    return nullptr;
  }
  int error = 0;
  std::unique_ptr<ClientLoop> loop = ClientLoop::open(*lib, &error);
  if (!loop) {
    *failure = {errorCodeOf(error), std::strerror(error)};
    return nullptr;
  }
  auto server = std::make_unique<Server>(*lib, std::move(loop));
  server->lock();
  const bool watching = server->watch(failure);
  server->unlock();
  if (!watching) return nullptr;
  // Whoever chose it keeps it for the process's life (see ~Server).
  return std::shared_ptr<audio::AudioServer>(server.release());
}

}  // namespace pipewire
