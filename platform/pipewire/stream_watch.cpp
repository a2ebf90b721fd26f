#include "platform/pipewire/stream_watch.h"

#include <pipewire/pipewire.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pipewire {

namespace {

std::uint32_t idIn(const spa_dict* props, const char* key) {
  const char* text = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
  if (text == nullptr) return SPA_ID_INVALID;
  char* end = nullptr;
  const unsigned long id = std::strtoul(text, &end, 10);
  return end != text && *end == '\0' && id < SPA_ID_INVALID ? static_cast<std::uint32_t>(id) : SPA_ID_INVALID;
}

}  // namespace

void StreamWatch::global(std::uint32_t id, const char* type, const spa_dict* props) {
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    const char* mediaClass = props != nullptr ? spa_dict_lookup(props, PW_KEY_MEDIA_CLASS) : nullptr;
    // Devices and virtual devices, never another client's stream.
    if (mediaClass == nullptr || std::strncmp(mediaClass, "Audio/", 6) != 0) return;
    const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
    if (name != nullptr && target_ == name && targetId_ == SPA_ID_INVALID) targetId_ = id;
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
    links_.push_back(Link{id, idIn(props, PW_KEY_LINK_OUTPUT_NODE), idIn(props, PW_KEY_LINK_INPUT_NODE)});
  } else {
    return;
  }
  checkLinks();
}

void StreamWatch::removed(std::uint32_t id) {
  if (id == targetId_) {
    targetId_ = SPA_ID_INVALID;
    end(ENOENT, "the node " + target_ + " went away");
    return;
  }
  std::erase_if(links_, [&](const Link& link) { return link.id == id; });
  checkLinks();
}

void StreamWatch::roundTripDone(int seq) {
  if (seq != syncSeq_) return;
  // Every node the server had is known now: a target not among them is not
  // a node this server carries.
  if (targetId_ == SPA_ID_INVALID) end(ENOENT, "PipeWire has no node " + target_);
  checkLinks();
}

void StreamWatch::streamState(int state, const char* error) {
  switch (state) {
    case PW_STREAM_STATE_ERROR:
      end(EIO, std::string("the stream failed: ") + (error != nullptr ? error : "no reason given"));
      return;
    case PW_STREAM_STATE_UNCONNECTED: end(ENOTCONN, "the stream was disconnected"); return;
    case PW_STREAM_STATE_PAUSED: paused_.store(true, std::memory_order_release); break;
    case PW_STREAM_STATE_STREAMING: paused_.store(false, std::memory_order_release); break;
    default: break;
  }
  driver_.notify();
  checkLinks();
}

void StreamWatch::coreError(int res, const char* message) {
  // The connection broke: the server went. What the server refuses of the
  // stream comes through the stream's own state; an error on the core that
  // names no broken connection is about another proxy (graph_state.h).
  if (res != -EPIPE) return;
  end(-res, std::string("the PipeWire server: ") + (message != nullptr && *message != '\0' ? message : std::strerror(-res)));
}

void StreamWatch::linkTimedOut() {
  if (state() == State::opening) end(ETIMEDOUT, "the session manager did not link the stream to " + target_);
}

void StreamWatch::end(int error, std::string reason) {
  flowing_.store(false, std::memory_order_release);
  // The first reason stands; it is written before the state that tells of it.
  if (state() == State::ended) return;
  endError_ = error;
  endReason_ = std::move(reason);
  state_.store(State::ended, std::memory_order_release);
  driver_.notify();
}

void StreamWatch::checkLinks() {
  if (state() == State::ended) return;
  const std::uint32_t self = driver_.selfNode();
  if (self == SPA_ID_INVALID) return;
  bool fromTarget = false;
  bool fromElsewhere = false;
  for (const Link& link : links_) {
    if (link.inputNode != self) continue;
    (link.outputNode == targetId_ && targetId_ != SPA_ID_INVALID ? fromTarget : fromElsewhere) = true;
  }
  if (fromElsewhere) {
    // Linked to something else than was asked (a fallback, a move): not one
    // sample of it may pass.
    end(EXDEV, "the session manager linked the stream to another node than " + target_);
  } else if (fromTarget) {
    linkedOnce_ = true;
    flowing_.store(true, std::memory_order_release);
    if (state_.exchange(State::ready, std::memory_order_acq_rel) == State::opening) driver_.notify();
  } else if (linkedOnce_) {
    // Unlinked: the session manager let go of it, and will not link it
    // again.
    end(ENOTCONN, "the session manager unlinked the stream from " + target_);
  }
}

}  // namespace pipewire
