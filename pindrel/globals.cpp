#include "pindrel/globals.h"

#include "common/log.h"

namespace pindrel {

std::shared_ptr<NSFileHandle> errH;
std::optional<std::string> uid;
std::deque<std::string> args;

AudioStreamBasicDescription fmt{};
AudioQueueRef queue = nullptr;
std::shared_ptr<NSFileHandle> out;
OSStatus status = 0;
std::uint32_t bufferBytes = 0;

void log(std::string_view message) { common::log(*errH, logPrefix, message); }

}  // namespace pindrel
