/*
 * Opens a connection, waits for it to be ready and wraps it as a server that takes snapshots and
 * starts recordings. The server shares ownership of the connection, and its lock is the main
 * loop's own. Failures travel back as a pulse error code with its text.
 */
#include "platform/pulse/audio_server.h"

#include <string>

#include "platform/pulse/connection.h"
#include "platform/pulse/record_session.h"
#include "platform/pulse/server_snapshot.h"

namespace pulse {

namespace {

// Byte order is spelled out instead of using the native-endian names, so a format means the same
// on any host. A value outside the enum falls through to the invalid format.
pa_sample_format_t sampleFormatOf(audio::SampleFormat format) {
  switch (format) {
    case audio::SampleFormat::s16le: return PA_SAMPLE_S16LE;
    case audio::SampleFormat::s16be: return PA_SAMPLE_S16BE;
    case audio::SampleFormat::f32le: return PA_SAMPLE_FLOAT32LE;
    case audio::SampleFormat::f32be: return PA_SAMPLE_FLOAT32BE;
  }
  return PA_SAMPLE_INVALID;
}

class Server final : public audio::AudioServer {
 public:
  explicit Server(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

  void lock() override { pa_threaded_mainloop_lock(connection_->mainloop()); }
  void unlock() override { pa_threaded_mainloop_unlock(connection_->mainloop()); }

  Result<audio::ServerSnapshot, Failure> snapshot() override { return readSnapshot(*connection_); }

  Result<std::unique_ptr<audio::Recording>, Failure> record(const audio::RecordRequest& request,
                                                            audio::SourceChoice choose, audio::Recording::Client& client,
                                                            const std::string& source) override {
    // Fails both for a broken context and for none at all; in the latter case the code is the last
    // one the connection kept. The context is read without locking here, so a thread other than
    // the loop's calls lock() first.
    if (!connection_->good()) return Failure{connection_->errorCode(), errorText(connection_->errorCode())};
    const RecordSpec spec{request, pa_sample_spec{sampleFormatOf(request.format.format), request.format.rate,
                                                  static_cast<std::uint8_t>(request.format.channels)}};
    auto session = std::make_unique<RecordSession>(connection_, spec, std::move(choose), client);
    // A session that fails to start is destroyed on return; the caller gets only its error.
    if (Result<void, Failure> started = session->start(source); !started.ok()) return started.error();
    return Result<std::unique_ptr<audio::Recording>, Failure>::success(std::move(session));
  }

 private:
  const std::shared_ptr<Connection> connection_;
};

}  // namespace

Result<std::shared_ptr<audio::AudioServer>, Failure> openServer(const char* clientName) {
  Result<std::shared_ptr<Connection>, Failure> connection = Connection::open(clientName);
  if (!connection.ok()) {
    // A context can report 0 although opening failed, for instance when the loop's thread does not
    // start; the code is replaced so that no failure carries the value for success.
    return Failure{connection.error().code != 0 ? connection.error().code : PA_ERR_UNKNOWN, connection.error().text};
  }
  return Result<std::shared_ptr<audio::AudioServer>, Failure>::success(
      std::make_shared<Server>(std::move(connection.value())));
}

}  // namespace pulse
