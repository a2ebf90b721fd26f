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
#include "platform/pipewire/socket_probe.h"
#include "platform/recording_loop.h"

namespace pipewire {

namespace {

// A lost server is asked for again at the recordings' own cadence.
constexpr std::int64_t reconnectNs = audio::RecordingLoop::retryUs * 1000;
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

  Result<void, Failure> watch() {
    reconnect_ = pw_loop_add_timer(
        loop_->loop(), [](void* self, std::uint64_t) { static_cast<Server*>(self)->reconnect(); }, this);
    if (reconnect_ == nullptr) return Failure{audio::errorUnknown, "no timer on the PipeWire loop"};
    Result<std::unique_ptr<Graph>, int> graph = Graph::watch(lib_, *loop_, *this);
    if (!graph.ok()) {
      return Failure{errorCodeOf(graph.error()), std::string("PipeWire's registry: ") + std::strerror(graph.error())};
    }
    graph_ = std::move(graph.value());
    return Result<void, Failure>::success();
  }

  void lock() override { loop_->lock(); }
  void unlock() override { loop_->unlock(); }

  Result<audio::ServerSnapshot, Failure> snapshot() override {
    const auto deadline = std::chrono::steady_clock::now() + syncTimeout;
    while (!graph_ || gone_ || !graph_->synced()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return lost_.value_or(Failure{audio::errorTimeout, "the PipeWire server did not answer"});
      }
      loop_->wait(1);
    }
    return Result<audio::ServerSnapshot, Failure>::success(graph_->snapshot());
  }

  Result<std::unique_ptr<audio::Recording>, Failure> record(const audio::RecordRequest& request,
                                                            audio::SourceChoice choose, audio::Recording::Client& client,
                                                            const std::string& source) override {
    const Result<audio::ServerSnapshot, Failure> now = snapshot();
    if (!now.ok()) return now.error();
    auto capture = std::make_unique<Capture>(*loop_, request, std::move(choose), client);
    // Told of a lost server while its first stream is waited for, too: no
    // stream may outlive the connection it was made on.
    captures_.push_back(capture.get());
    if (const Result<void, Failure> started = capture->start(source, now.value()); !started.ok()) {
      forget(*capture);
      return started.error();
    }
    return Result<std::unique_ptr<audio::Recording>, Failure>::success(
        std::make_unique<ServerCapture>(*this, std::move(capture)));
  }

  void forget(Capture& capture) { std::erase(captures_, &capture); }

 private:
  void graphChanged() override {
    loop_->signal();
    // A graph whose connection is lost may still tell what it had read: no
    // capture opens a stream on a connection about to go.
    if (gone_ || !graph_->synced()) return;
    const audio::ServerSnapshot now = graph_->snapshot();
    for (Capture* capture : captures_) capture->graphChanged(now);
  }

  // The graph goes outside its own callback.
  void graphLost(int error, const std::string& reason) override {
    lost_ = Failure{errorCodeOf(error), reason};
    gone_ = true;
    for (Capture* capture : captures_) capture->serverGone();
    armReconnect(0);
  }

  // Disconnecting destroys every stream still on the connection, under its
  // owner: each capture lets go of its stream first.
  void reconnect() {
    for (Capture* capture : captures_) capture->serverGone();
    graph_.reset();
    if (loop_->reconnect().ok()) {
      // Why the last connection ended is no reason of this one's.
      lost_.reset();
      if (Result<std::unique_ptr<Graph>, int> graph = Graph::watch(lib_, *loop_, *this); graph.ok()) {
        graph_ = std::move(graph.value());
        gone_ = false;
      }
    }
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
  std::optional<Failure> lost_;
  bool gone_ = false;  // the connection is lost: its graph is no longer told on
  spa_source* reconnect_ = nullptr;
  std::vector<Capture*> captures_;
};

ServerCapture::~ServerCapture() { server_.forget(*capture_); }

}  // namespace

Result<std::shared_ptr<audio::AudioServer>, Failure> openServer(const char*) {
  if (!someServerAnswers()) return Failure{audio::errorConnectionRefused, std::strerror(ECONNREFUSED)};
  const Result<const Library*, std::string>& lib = library();
  if (!lib.ok()) return Failure{audio::errorConnectionRefused, lib.error()};
  Result<std::unique_ptr<ClientLoop>, int> loop = ClientLoop::open(*lib.value());
  if (!loop.ok()) return Failure{errorCodeOf(loop.error()), std::strerror(loop.error())};
  auto server = std::make_unique<Server>(*lib.value(), std::move(loop.value()));
  server->lock();
  const Result<void, Failure> watching = server->watch();
  server->unlock();
  if (!watching.ok()) return watching.error();
  // Whoever chose it keeps it for the process's life (see ~Server).
  return Result<std::shared_ptr<audio::AudioServer>, Failure>::success(std::shared_ptr<audio::AudioServer>(server.release()));
}

}  // namespace pipewire
