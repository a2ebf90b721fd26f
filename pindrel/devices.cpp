/*
 * Finds the audio devices that can record and prints their names and UIDs. allInputs asks the
 * system for the device ids, keeps those that hasInput accepts and looks up two strings for each.
 * runDeviceListAction writes the entries in that order and ends the process. Nothing is cached, so
 * each call queries the system again.
 */
#include "pindrel/devices.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "platform/audio_object.h"
#include "platform/cf_object.h"
#include "platform/file_handle.h"

namespace pindrel {

namespace {

// The status is not checked: when the call fails, value is still the empty string set beforehand,
// and the caller gets an empty text. A string that the system returns belongs to the caller, so
// owned releases it.
std::string stringProperty(AudioObjectID id, AudioObjectPropertySelector selector) {
  const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal,
                                           kAudioObjectPropertyElementMain};
  CFStringRef value = CFStringEmpty();
  std::uint32_t size = sizeof value;
  AudioObjectGetPropertyData(id, &address, 0, nullptr, &size, &value);
  const CFReference<const CFStringObject> owned(value);
  return CFStringGetUTF8(owned.get());
}

}  // namespace

std::vector<InputDevice> allInputs() {
  const AudioObjectPropertyAddress address{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal,
                                           kAudioObjectPropertyElementMain};
  std::uint32_t size = 0;
  AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size);
  // The byte size gives the count: 12 bytes make three 4-byte ids. A failed size query leaves 0
  // and so an empty list. Slots that the second call does not fill stay kAudioObjectUnknown.
  std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID), kAudioObjectUnknown);
  std::uint32_t offered = static_cast<std::uint32_t>(ids.size() * sizeof(AudioObjectID));
  AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &offered, ids.data());

  std::vector<AudioObjectID> inputs;
  std::copy_if(ids.begin(), ids.end(), std::back_inserter(inputs), hasInput);
  std::vector<InputDevice> entries;
  for (AudioObjectID id : inputs) {
    std::string name = deviceName(id);
    std::string uid = deviceUID(id);
    entries.push_back({id, std::move(name), std::move(uid)});
  }
  return entries;
}

// Reads the stream configuration in the input scope, so a device that only plays has no channels
// to show here. A failed query counts as no input.
bool hasInput(AudioObjectID id) {
  const AudioObjectPropertyAddress address{kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeInput,
                                           kAudioObjectPropertyElementMain};
  std::uint32_t size = 0;
  if (AudioObjectGetPropertyDataSize(id, &address, 0, nullptr, &size) != noErr || size == 0) return false;
  // Zeroed, and never smaller than a list of one buffer, so a short answer
  // reads as "no buffers" instead of past the block.
  const std::size_t capacity = std::max<std::size_t>(size, audioBufferListSize(1));
  const std::unique_ptr<void, decltype(&std::free)> block(std::calloc(1, capacity), &std::free);
  if (!block) return false;
  auto* list = static_cast<AudioBufferList*>(block.get());
  // size still holds the length the system reported, not the possibly larger capacity, so the call
  // cannot write past the block.
  if (AudioObjectGetPropertyData(id, &address, 0, nullptr, &size, list) != noErr) return false;
  // The count must be checked before mBuffers[0] is read. Only the first buffer's channel count
  // decides.
  if (list->mNumberBuffers == 0) return false;
  return list->mBuffers[0].mNumberChannels != 0;
}

std::string deviceName(AudioObjectID id) { return stringProperty(id, kAudioObjectPropertyName); }

std::string deviceUID(AudioObjectID id) { return stringProperty(id, kAudioDevicePropertyDeviceUID); }

void runDeviceListAction() {
  const std::vector<InputDevice> entries = allInputs();
  const std::shared_ptr<NSFileHandle> output = NSFileHandle::fileHandleWithStandardOutput();
  for (const InputDevice& entry : entries) {
    const std::string line = entry.name + '\t' + entry.uid + '\n';
    output->writeData({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
  }
  std::exit(0);
}

}  // namespace pindrel
