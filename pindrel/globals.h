// The process-wide state of pindrel, all of it on the main thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio_queue.h"
#include "platform/file_handle.h"

namespace pindrel {

extern std::shared_ptr<NSFileHandle> errH;
extern std::optional<std::string> uid;
extern std::deque<std::string> args;

extern AudioStreamBasicDescription fmt;
extern AudioQueueRef queue;
extern std::shared_ptr<NSFileHandle> out;
extern OSStatus status;
extern std::uint32_t bufferBytes;

// What begins each of the program's lines.
inline constexpr std::string_view logPrefix = "[pindrel] ";
// One diagnostic line behind "[pindrel] ".
void log(std::string_view message);

}  // namespace pindrel
