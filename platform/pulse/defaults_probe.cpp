/*
 * Connects a context of its own, asks for the server info once it is ready, and passes the answer
 * or nothing to done. Each outcome after the constructor goes through finish(), which lets only
 * the first one through.
 */
#include "platform/pulse/defaults_probe.h"

namespace pulse {

Defaults defaultsOf(const pa_server_info& info) {
  // An unset default becomes an empty name, as a std::string cannot be built from null.
  return {info.default_sink_name != nullptr ? info.default_sink_name : "",
          info.default_source_name != nullptr ? info.default_source_name : ""};
}

DefaultsProbe::DefaultsProbe(pa_mainloop_api* api, const std::string& clientName,
                             std::function<void(std::optional<Defaults>)> done)
    : done_(std::move(done)), context_(pa_context_new(api, clientName.c_str())) {
  if (context_) {
    pa_context_set_state_callback(context_.get(), onState, this);
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) return;
    pa_context_set_state_callback(context_.get(), nullptr, nullptr);
  }
  // An empty done_ is what makes pending() false.
  done_ = nullptr;
}

void DefaultsProbe::onState(pa_context* context, void* self) {
  auto* probe = static_cast<DefaultsProbe*>(self);
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_READY) {
    if (const std::uint32_t index = pa_context_get_index(context); index != PA_INVALID_INDEX) {
      probe->clientIndex_ = index;
    }
    probe->request_.reset(pa_context_get_server_info(context, onServerInfo, probe));
    // Without an operation no answer will call back, so the probe ends here.
    if (!probe->request_) probe->finish(std::nullopt);
  } else if (!PA_CONTEXT_IS_GOOD(state)) {
    // The states on the way to ready count as good and are passed over; failed and terminated end
    // the probe.
    probe->finish(std::nullopt);
  }
}

void DefaultsProbe::onServerInfo(pa_context*, const pa_server_info* info, void* self) {
  auto* probe = static_cast<DefaultsProbe*>(self);
  probe->finish(info != nullptr ? std::optional<Defaults>(defaultsOf(*info)) : std::nullopt);
}

void DefaultsProbe::finish(std::optional<Defaults> defaults) {
  // Once: the connection's end after its answer is no news.
  if (!done_) return;
  pa_context_set_state_callback(context_.get(), nullptr, nullptr);
  const std::function<void(std::optional<Defaults>)> done = std::move(done_);
  // Emptied before the call, so pending() is already false inside done.
  done_ = nullptr;
  done(std::move(defaults));
}

}  // namespace pulse
