#include "platform/pulse/audio_server.h"

#include <string>

#include "platform/pulse/connection.h"
#include "platform/pulse/record_session.h"
#include "platform/pulse/server_snapshot.h"

namespace pulse {

namespace {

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

  std::optional<audio::ServerSnapshot> snapshot(audio::StreamFailure* failure) override {
    ServerSnapshot snapshot;
    if (connection_->good() && readSnapshot(*connection_, &snapshot)) return snapshot;
    *failure = {connection_->errorCode(), errorText(connection_->errorCode())};
    return std::nullopt;
  }

  std::unique_ptr<audio::Recording> record(const audio::RecordRequest& request, audio::SourceChoice choose,
                                           audio::Recording::Client& client, const std::string& source,
                                           audio::StreamFailure* failure) override {
    if (!connection_->good()) {
      *failure = {connection_->errorCode(), errorText(connection_->errorCode())};
      return nullptr;
    }
    const RecordSpec spec{request, pa_sample_spec{sampleFormatOf(request.format.format), request.format.rate,
                                                  static_cast<std::uint8_t>(request.format.channels)}};
    auto session = std::make_unique<RecordSession>(connection_, spec, std::move(choose), client);
    if (std::optional<StreamFailure> failed = session->start(source)) {
      *failure = std::move(*failed);
      return nullptr;
    }
    return session;
  }

 private:
  const std::shared_ptr<Connection> connection_;
};

}  // namespace

std::shared_ptr<audio::AudioServer> openServer(const char* clientName, audio::StreamFailure* failure) {
  std::shared_ptr<Connection> connection = Connection::open(clientName, &failure->code, &failure->text);
  if (!connection) {
    if (failure->code == 0) failure->code = PA_ERR_UNKNOWN;
    return nullptr;
  }
  return std::make_shared<Server>(std::move(connection));
}

}  // namespace pulse
