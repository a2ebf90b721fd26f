/*
 * Turns a server snapshot into a flat list of devices and answers property reads from that list
 * alone. The build step fixes each device's position, and with it the object id later reads use.
 * Size reads and data reads both go through valueOf, which yields the whole value as bytes or a
 * failing status, so the two agree on sizes and lookup errors. Readers change nothing in the model
 * and build their value anew on each call.
 */
#include "platform/device_model.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/cf_object.h"

namespace audio {

namespace {

// A description is one field of one line in the device list.
std::string oneLine(std::string text) {
  // Each control character becomes one space, so the length stays the same. Without the cast,
  // UTF-8 bytes from 0x80 up would be negative where char is signed, and would be blanked too.
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return text;
}

}  // namespace

DeviceModel buildDeviceModel(const ServerSnapshot& snapshot) {
  DeviceModel model;
  model.reachable = true;
  for (const SinkEntry& sink : snapshot.sinks) {
    OutputTraits traits = sink.traits;
    // A sink whose card is not in the snapshot keeps the traits it came with.
    if (auto card = snapshot.cards.find(sink.card); card != snapshot.cards.end()) {
      traits.cardBus = card->second.bus;
      traits.cardApi = card->second.api;
      traits.cardFormFactor = card->second.formFactor;
      traits.cardProfile = card->second.profile;
    }
    if (traits.name == snapshot.defaultSink) {
      // Taken before the push, so size() is the index this sink is about to get: the third sink
      // sees 2 and becomes object 4. If no name matches, the default stays kAudioObjectUnknown.
      model.defaultOutput = firstDeviceID + static_cast<AudioObjectID>(model.devices.size());
    }
    ModelDevice device;
    device.isOutput = true;
    device.name = traits.name;
    device.description = oneLine(sink.description);
    // This and the data source are worked out from the traits, so the card's fields must be merged
    // in before.
    device.transport = transportType(traits);
    device.dataSource = dataSource(traits);
    model.devices.push_back(std::move(device));
  }
  for (const SourceEntry& source : snapshot.sources) {
    // A skipped monitor uses up no id: after two sinks and one monitor, the next real source is
    // object 4.
    if (source.isMonitor) continue;
    ModelDevice device;
    device.name = source.name;
    device.description = oneLine(source.description);
    device.inputChannels = source.channels;
    model.devices.push_back(std::move(device));
  }
  return model;
}

namespace {

const ModelDevice* findDevice(const DeviceModel& model, AudioObjectID objectID) {
  // Ids are unsigned, so the lower bound comes first: 1 - 2 would wrap. With three devices, 2 to 4
  // pass, while 5 gives index 3 and null.
  if (objectID < firstDeviceID || objectID - firstDeviceID >= model.devices.size()) return nullptr;
  return &model.devices[objectID - firstDeviceID];
}

// Whether the address asks for this selector in this scope.
bool selects(const AudioObjectPropertyAddress& address, AudioObjectPropertySelector selector,
        AudioObjectPropertyScope scope) {
  return address.mSelector == selector && address.mScope == scope &&
         address.mElement == kAudioObjectPropertyElementMain;
}

// The value of one property, as bytes, or the status of a read that fails.
// dev# is the only property whose reader may take a part of it.
struct PropertyValue {
  OSStatus status = noErr;
  // For a string property these bytes only give the size of a reference; their contents are not
  // handed out.
  std::vector<std::uint8_t> bytes;
  bool partial = false;
  std::optional<std::string> text;  // a string property: each read gets a new reference
};

template <class T>
PropertyValue plainValue(const T& value) {
  // Copies the object's bytes as they stand, so T must be trivially copyable.
  PropertyValue result;
  result.bytes.resize(sizeof value);
  std::memcpy(result.bytes.data(), &value, sizeof value);
  return result;
}

PropertyValue failure(OSStatus status) { return PropertyValue{status, {}, false, std::nullopt}; }

PropertyValue systemValue(const DeviceModel& model, const AudioObjectPropertyAddress& address) {
  if (selects(address, kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal)) {
    PropertyValue result;
    result.partial = true;
    for (std::size_t i = 0; i < model.devices.size(); ++i) {
      const AudioObjectID id = firstDeviceID + static_cast<AudioObjectID>(i);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(&id);
      result.bytes.insert(result.bytes.end(), bytes, bytes + sizeof id);
    }
    return result;
  }
  if (selects(address, kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal)) {
    // Without a server the device list reads as empty, but this read fails. With a server and no
    // matching sink it succeeds with kAudioObjectUnknown.
    if (!model.reachable) return failure(kAudioHardwareBadObjectError);
    return plainValue(model.defaultOutput);
  }
  return failure(kAudioHardwareUnknownPropertyError);
}

PropertyValue deviceValue(const ModelDevice& device, const AudioObjectPropertyAddress& address) {
  if (selects(address, kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeInput)) {
    // An output answers with an empty list, not an error. With 8-byte pointers that is 8 bytes,
    // against 24 for an input, whose single buffer carries all its channels.
    const std::uint32_t buffers = device.isOutput ? 0 : 1;
    PropertyValue result;
    result.bytes.assign(audioBufferListSize(buffers), 0);
    auto* list = reinterpret_cast<AudioBufferList*>(result.bytes.data());
    list->mNumberBuffers = buffers;
    // For an output the vector has no room for an entry, so nothing may be written here.
    if (buffers != 0) list->mBuffers[0] = AudioBuffer{device.inputChannels, 0, nullptr};
    return result;
  }
  const bool isName = selects(address, kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal);
  if (isName || selects(address, kAudioDevicePropertyDeviceUID, kAudioObjectPropertyScopeGlobal)) {
    PropertyValue result;
    // The string itself is made in modelPropertyData, so asking for the size creates no reference.
    result.bytes.resize(sizeof(CFStringRef));
    result.text = isName ? device.description : device.name;
    return result;
  }
  if (device.isOutput && selects(address, kAudioDevicePropertyTransportType, kAudioObjectPropertyScopeGlobal)) {
    return plainValue(device.transport);
  }
  // An output without a data source, like any input, falls through to the unknown property status.
  if (device.isOutput && device.dataSource &&
      selects(address, kAudioDevicePropertyDataSource, kAudioObjectPropertyScopeOutput)) {
    return plainValue(*device.dataSource);
  }
  return failure(kAudioHardwareUnknownPropertyError);
}

PropertyValue valueOf(const DeviceModel& model, AudioObjectID objectID, const AudioObjectPropertyAddress& address) {
  if (objectID == kAudioObjectSystemObject) return systemValue(model, address);
  const ModelDevice* device = findDevice(model, objectID);
  if (device == nullptr) return failure(kAudioHardwareBadObjectError);
  return deviceValue(*device, address);
}

}  // namespace

OSStatus modelPropertyDataSize(const DeviceModel& model, AudioObjectID objectID,
                               const AudioObjectPropertyAddress& address, std::uint32_t* outDataSize) {
  const PropertyValue value = valueOf(model, objectID, address);
  if (value.status != noErr) return value.status;
  if (outDataSize == nullptr) return kAudioHardwareBadPropertySizeError;
  *outDataSize = static_cast<std::uint32_t>(value.bytes.size());
  return noErr;
}

OSStatus modelPropertyData(const DeviceModel& model, AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                           std::uint32_t* ioDataSize, void* outData) {
  const PropertyValue value = valueOf(model, objectID, address);
  if (value.status != noErr) return value.status;
  if (ioDataSize == nullptr) return kAudioHardwareBadPropertySizeError;
  std::size_t size = value.bytes.size();
  if (value.partial) {
    // Cuts to whole ids: room for 10 bytes with three devices gives 10 / 4 * 4 = 8, so two ids.
    // Room for none still succeeds, with size 0.
    size = std::min<std::size_t>(size, *ioDataSize / sizeof(AudioObjectID) * sizeof(AudioObjectID));
  } else if (*ioDataSize < size) {
    // Any other value is given whole or not at all, and *ioDataSize keeps the caller's number.
    return kAudioHardwareBadPropertySizeError;
  }
  if (size != 0 && outData == nullptr) return kAudioHardwareBadPropertySizeError;
  if (value.text) {
    // Made after the last check that can fail, so a refused read leaves no reference behind. The
    // pointer is copied out, not the text.
    const CFStringRef string = CFStringCreateWithUTF8(*value.text);
    std::memcpy(outData, &string, sizeof string);
  } else if (size != 0) {
    std::memcpy(outData, value.bytes.data(), size);
  }
  *ioDataSize = static_cast<std::uint32_t>(size);
  return noErr;
}

}  // namespace audio
