/*
 * Checks how input devices are found, named and printed, with a scripted property service in place
 * of real audio hardware. ScriptedDevices plugs two callbacks into the fake backend, answers size
 * and data requests from a table of devices and logs them in order. The tests compare both the
 * result and that log, so an extra, missing or reordered request fails them too. The callbacks
 * point into the script object, so it has to live as long as the code under test still reads
 * properties. The hasInput test sets its own callbacks instead, to combine statuses and sizes
 * freely.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "death_test_output.h"
#include "fake_platform.h"
#include "pindrel/devices.h"
#include "platform/cf_object.h"

namespace {

// An empty channels list and a missing one are different cases: the first answers with a list of
// zero buffers, the second already fails the size request.
struct ScriptedDevice {
  AudioObjectID id;
  std::optional<std::vector<std::uint32_t>> channels;  // per input buffer; none: "slay" cannot be read
  std::optional<std::string> name;                      // none: "lnam" cannot be read
  std::optional<std::string> uid;                       // none: "uid " cannot be read
};

using fixture::fourCharText;

// The property service of a set of devices; records every call as
// "size|data <selector> <id>".
class ScriptedDevices {
 public:
  // Both callbacks capture this, so the object must stay at its address while the backend can
  // still be asked.
  ScriptedDevices(fake::Backend& backend, std::vector<ScriptedDevice> devices) : devices_(std::move(devices)) {
    for (const ScriptedDevice& device : devices_) ids.push_back(device.id);
    // Six devices of four bytes each announce 24 bytes. A test may overwrite the value afterwards
    // to announce more or less than the list holds.
    announcedBytes = static_cast<std::uint32_t>(ids.size() * sizeof(AudioObjectID));
    backend.propertySize = [this](AudioObjectID id, const AudioObjectPropertyAddress& address, std::uint32_t* size) {
      return sizeOf(id, address, size);
    };
    backend.propertyData = [this](AudioObjectID id, const AudioObjectPropertyAddress& address, std::uint32_t* size,
                                  void* data) { return dataOf(id, address, size, data); };
  }
  // Gives back the extra retain that dataOf took, which kept the strings alive for the tests to
  // read their counts.
  ~ScriptedDevices() {
    for (CFStringRef string : handedOut) CFRelease(string);
  }

  std::vector<AudioObjectID> ids;  // what "dev#" writes
  std::uint32_t announcedBytes;
  // Any other status also leaves the caller's size variable unwritten.
  OSStatus devicesSizeStatus = noErr;
  std::vector<std::string> calls;
  // The capacity in bytes that the caller passed in, noted before the answer overwrites it.
  std::vector<std::uint32_t> offeredForDevices;
  std::vector<std::string> placesOfferedForStrings;  // "<size> <text in the place>"
  std::vector<CFStringRef> handedOut;                // each also retained here

 private:
  // Gives null for an id outside the table, such as the 0 of a list slot that was never written.
  const ScriptedDevice* find(AudioObjectID id) const {
    for (const ScriptedDevice& device : devices_) {
      if (device.id == id) return &device;
    }
    return nullptr;
  }

  OSStatus sizeOf(AudioObjectID id, const AudioObjectPropertyAddress& address, std::uint32_t* size) {
    // Logged before the answer is chosen, so a refused request shows up in calls as well.
    calls.push_back("size " + fourCharText(address.mSelector) + " " + std::to_string(id));
    if (id == kAudioObjectSystemObject && address.mSelector == kAudioHardwarePropertyDevices) {
      if (devicesSizeStatus == noErr) *size = announcedBytes;
      return devicesSizeStatus;
    }
    // Only the input scope is answered; a request for another scope fails just like an unreadable
    // device.
    const ScriptedDevice* device = find(id);
    if (device == nullptr || !device->channels || address.mSelector != kAudioDevicePropertyStreamConfiguration ||
        address.mScope != kAudioObjectPropertyScopeInput) {
      return kAudioHardwareUnknownPropertyError;
    }
    *size = static_cast<std::uint32_t>(audioBufferListSize(static_cast<std::uint32_t>(device->channels->size())));
    return noErr;
  }

  // On entry size is the room offered. The device list answer changes it to the bytes written,
  // while the other answers leave it as it was.
  OSStatus dataOf(AudioObjectID id, const AudioObjectPropertyAddress& address, std::uint32_t* size, void* data) {
    calls.push_back("data " + fourCharText(address.mSelector) + " " + std::to_string(id));
    if (id == kAudioObjectSystemObject && address.mSelector == kAudioHardwarePropertyDevices) {
      offeredForDevices.push_back(*size);
      // Writes no more ids than fit. With two ids and 16 bytes offered, min(2, 4) = 2 are copied
      // and the last two slots keep what the caller had in them.
      const std::size_t fit = std::min<std::size_t>(ids.size(), *size / sizeof(AudioObjectID));
      // With nothing to copy the call is skipped, since memcpy must not be given a null pointer
      // even for zero bytes.
      if (fit != 0) std::memcpy(data, ids.data(), fit * sizeof(AudioObjectID));
      *size = static_cast<std::uint32_t>(fit * sizeof(AudioObjectID));
      return noErr;
    }
    const ScriptedDevice* device = find(id);
    if (device == nullptr) return kAudioHardwareBadObjectError;
    if (address.mSelector == kAudioDevicePropertyStreamConfiguration && device->channels) {
      auto* list = static_cast<AudioBufferList*>(data);
      // The offered size is not checked here: the caller must provide the room that sizeOf
      // announced.
      list->mNumberBuffers = static_cast<std::uint32_t>(device->channels->size());
      for (std::size_t i = 0; i < device->channels->size(); ++i) list->mBuffers[i] = {(*device->channels)[i], 0, nullptr};
      return noErr;
    }
    const bool isName = address.mSelector == kAudioObjectPropertyName;
    if (isName || address.mSelector == kAudioDevicePropertyDeviceUID) {
      CFStringRef place;
      // The place is read before it is overwritten, to record what the caller had put there. The
      // copy goes through memcpy because data is untyped.
      std::memcpy(&place, data, sizeof place);
      // The text is named before it is quoted: GCC 12 at -O3 takes `"\"" + temporary` for an overlapping copy (-Wrestrict).
      const std::string offered = place ? CFStringGetUTF8(place) : "";
      placesOfferedForStrings.push_back(std::to_string(*size) + " " + (place ? "\"" + offered + "\"" : "null"));
      const std::optional<std::string>& text = isName ? device->name : device->uid;
      if (!text) return kAudioHardwareUnknownPropertyError;
      const CFStringRef string = CFStringCreateWithUTF8(*text);
      // The creating retain goes to the caller and this second one stays here. The count is 2 at
      // hand-over and drops to 1 once the caller has released its own.
      handedOut.push_back(static_cast<CFStringRef>(CFRetain(string)));
      std::memcpy(data, &string, sizeof string);
      return noErr;
    }
    return kAudioHardwareUnknownPropertyError;
  }

  std::vector<ScriptedDevice> devices_;
};

using Entries = std::vector<std::tuple<AudioObjectID, std::string, std::string>>;

// Tuples compare with ==, so one expectation covers ids, names, UIDs and their order.
Entries entriesOf(const std::vector<pindrel::InputDevice>& devices) {
  Entries entries;
  for (const pindrel::InputDevice& device : devices) entries.emplace_back(device.id, device.name, device.uid);
  return entries;
}

// The kept ids 7, 9 and 2 are in neither ascending nor descending order, so a sorted result would
// fail. Device 5 is dropped although its second buffer has two channels, because its first has
// none; device 2 is the reverse and stays.
TEST(DevicesAllInputs, KeepsTheInputDevicesInSystemOrderAndReadsNamesAfterTheFilter) {
  fake::Installed installed;
  ScriptedDevices script(installed.backend, {
                                                {7, std::vector<std::uint32_t>{2}, "Built-in Mic", "mic-7"},
                                                {3, std::vector<std::uint32_t>{}, "Speakers", "out-3"},
                                                {9, std::vector<std::uint32_t>{1}, "USB Mic", "usb-9"},
                                                {4, std::nullopt, "Broken", "broken-4"},
                                                {5, std::vector<std::uint32_t>{0, 2}, "Zero First", "zero-5"},
                                                {2, std::vector<std::uint32_t>{1, 0}, "Line In", "line-2"},
                                            });

  EXPECT_EQ(entriesOf(pindrel::allInputs()),
            (Entries{{7, "Built-in Mic", "mic-7"}, {9, "USB Mic", "usb-9"}, {2, "Line In", "line-2"}}));
  // Device 4 has no data request because its size request failed. Names and UIDs are requested for
  // the three kept devices alone, after the last stream configuration has been read.
  EXPECT_EQ(script.calls, (std::vector<std::string>{
                              "size dev# 1", "data dev# 1",                                      //
                              "size slay 7", "data slay 7", "size slay 3", "data slay 3",        //
                              "size slay 9", "data slay 9", "size slay 4",                       //
                              "size slay 5", "data slay 5", "size slay 2", "data slay 2",        //
                              "data lnam 7", "data uid  7", "data lnam 9", "data uid  9",        //
                              "data lnam 2", "data uid  2",                                      //
                          }));
  EXPECT_EQ(script.offeredForDevices, std::vector<std::uint32_t>{24});
  // A count of 1 is the script's own retain, so the caller has released the one it was given.
  for (CFStringRef string : script.handedOut) EXPECT_EQ(string->retainCount.load(), 1) << CFStringGetUTF8(string);
}

// The announced size decides how many slots are made: 16 / 4 = 4, 10 / 4 = 2 and 3 / 4 = 0. Slots
// left at 0 are still asked for their configuration, which fails for an unknown id, so they drop
// out of the result.
TEST(DevicesAllInputs, IdsThatTheShortListLeftUnwrittenStayZeroAndAreNotListed) {
  struct Case {
    std::uint32_t announcedBytes;
    std::uint32_t expectedOffer;
    std::vector<std::string> slayAskedOf;
  };
  const Case cases[] = {
      {16, 16, {"5", "6", "0", "0"}},  // announced four, wrote two
      {10, 8, {"5", "6"}},             // a size that is no multiple of four is rounded down
      {3, 0, {}},                      // too small for one id
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announcedBytes);
    fake::Installed installed;
    ScriptedDevices script(installed.backend, {{5, std::vector<std::uint32_t>{1}, "A", "a"},
                                               {6, std::vector<std::uint32_t>{1}, "B", "b"}});
    script.announcedBytes = c.announcedBytes;
    const Entries entries = entriesOf(pindrel::allInputs());
    // Wherever a slot exists at all in these cases, there is room for both devices, so the result
    // is either both or none.
    EXPECT_EQ(entries, c.slayAskedOf.empty() ? Entries{} : (Entries{{5, "A", "a"}, {6, "B", "b"}}));
    std::vector<std::string> slayAskedOf;
    for (const std::string& call : script.calls) {
      // The prefix is ten characters long, so what remains is the id.
      if (call.starts_with("size slay ")) slayAskedOf.push_back(call.substr(10));
    }
    EXPECT_EQ(slayAskedOf, c.slayAskedOf);
    // The list is read even when no id fits, with 0 bytes offered.
    EXPECT_EQ(script.offeredForDevices, std::vector<std::uint32_t>{c.expectedOffer});
  }
}

// The list read still follows the failed size request, but no device is queried after it, as the
// log of just two calls shows.
TEST(DevicesAllInputs, AnUnreadableDeviceListGivesNoEntries) {
  fake::Installed installed;
  ScriptedDevices script(installed.backend, {{5, std::vector<std::uint32_t>{1}, "A", "a"}});
  script.devicesSizeStatus = kAudioHardwareBadObjectError;
  EXPECT_TRUE(pindrel::allInputs().empty());
  EXPECT_EQ(script.calls, (std::vector<std::string>{"size dev# 1", "data dev# 1"}));
}

// A size request that fails or answers 0 must end the check without a data request. After a
// successful read, the channel count of the first buffer decides.
TEST(DevicesHasInput, FollowsTheStatusesAndTheFirstBufferOnly) {
  struct Case {
    const char* what;
    OSStatus sizeStatus;
    std::uint32_t size;
    OSStatus dataStatus;
    // Where the data is read, these must fit into size, as the callback below writes them without
    // checking the room.
    std::vector<std::uint32_t> channels;
    bool expected;
    bool dataRead;
  };
  const std::uint32_t one = static_cast<std::uint32_t>(audioBufferListSize(1));
  const std::uint32_t two = static_cast<std::uint32_t>(audioBufferListSize(2));
  const Case cases[] = {
      {"size fails", kAudioHardwareUnknownPropertyError, one, noErr, {2}, false, false},
      {"size 0", noErr, 0, noErr, {2}, false, false},
      {"read fails", noErr, one, kAudioHardwareBadPropertySizeError, {2}, false, true},
      {"no buffers", noErr, static_cast<std::uint32_t>(audioBufferListSize(0)), noErr, {}, false, true},
      {"first buffer silent", noErr, two, noErr, {0, 2}, false, true},
      {"one channel", noErr, one, noErr, {1}, true, true},
      {"later buffers ignored", noErr, two, noErr, {2, 0}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Installed installed;
    // Stays empty when no data request was made, which is how a skipped read is told from one that
    // offered 0 bytes.
    std::vector<std::uint32_t> offered;
    installed.backend.propertySize = [&](AudioObjectID id, const AudioObjectPropertyAddress& address,
                                         std::uint32_t* size) {
      EXPECT_EQ(id, 12u);
      EXPECT_EQ(address.mSelector, kAudioDevicePropertyStreamConfiguration);
      EXPECT_EQ(address.mScope, kAudioObjectPropertyScopeInput);
      EXPECT_EQ(address.mElement, kAudioObjectPropertyElementMain);
      if (c.sizeStatus == noErr) *size = c.size;
      return c.sizeStatus;
    };
    installed.backend.propertyData = [&](AudioObjectID, const AudioObjectPropertyAddress&, std::uint32_t* size,
                                         void* data) {
      offered.push_back(*size);
      if (c.dataStatus != noErr) return c.dataStatus;
      auto* list = static_cast<AudioBufferList*>(data);
      list->mNumberBuffers = static_cast<std::uint32_t>(c.channels.size());
      for (std::size_t i = 0; i < c.channels.size(); ++i) list->mBuffers[i] = {c.channels[i], 0, nullptr};
      return noErr;
    };
    EXPECT_EQ(pindrel::hasInput(12), c.expected);
    // The read has to offer exactly the announced size.
    EXPECT_EQ(offered, c.dataRead ? std::vector<std::uint32_t>{c.size} : std::vector<std::uint32_t>{});
  }
}

// Three devices with two reads each make six offers, of which four succeed: the UID of 7, the name
// of 8 and both texts of 9. A failed read and an empty text give the same result.
TEST(DevicesNames, AnUnreadableNameOrUIDIsTheEmptyTextAndEveryStringIsReleased) {
  fake::Installed installed;
  ScriptedDevices script(installed.backend, {{7, std::vector<std::uint32_t>{1}, std::nullopt, "mic-7"},
                                             {8, std::vector<std::uint32_t>{1}, "Mic mit Ü", std::nullopt},
                                             {9, std::vector<std::uint32_t>{1}, "", ""}});
  EXPECT_EQ(entriesOf(pindrel::allInputs()), (Entries{{7, "", "mic-7"}, {8, "Mic mit Ü", ""}, {9, "", ""}}));
  // Every read offers 8 bytes that hold an empty platform string beforehand.
  EXPECT_EQ(script.placesOfferedForStrings, std::vector<std::string>(6, "8 \"\""));
  // Counted before the single lookups below, as those that succeed add more strings to handedOut.
  ASSERT_EQ(script.handedOut.size(), 4u);
  for (CFStringRef string : script.handedOut) EXPECT_EQ(string->retainCount.load(), 1) << CFStringGetUTF8(string);
  EXPECT_EQ(pindrel::deviceName(8), "Mic mit Ü");
  EXPECT_EQ(pindrel::deviceUID(7), "mic-7");
  // No device has the id 42, so the read fails with a bad object error and gives the empty text.
  EXPECT_EQ(pindrel::deviceName(42), "");
}

// The action ends the process, so it runs in a child whose recorded output the parent cannot see.
// The dump is registered first and brings that text to the child's stderr, which the pattern is
// matched against. Devices 8 and 9 keep their lines and the tab although one text is empty, while
// device 3 has no input and no line.
TEST(DevicesListActionDeathTest, WritesNameTabUIDLinesAndExitsWithZero) {
  fake::Installed installed;
  ScriptedDevices script(installed.backend, {{7, std::vector<std::uint32_t>{2}, "Built-in Mic", "mic-7"},
                                             {3, std::vector<std::uint32_t>{}, "Speakers", "out-3"},
                                             {8, std::vector<std::uint32_t>{1}, std::nullopt, "nameless"},
                                             {9, std::vector<std::uint32_t>{1}, "No UID", std::nullopt}});
  EXPECT_EXIT(
      {
        fixture::dumpRecordedStdoutAtExit([&] { return installed.backend.written(STDOUT_FILENO); });
        pindrel::runDeviceListAction();
      },
      ::testing::ExitedWithCode(0), "^BEGIN:Built-in Mic<TAB>mic-7<LF><TAB>nameless<LF>No UID<TAB><LF>:END$");
}

// A device without input buffers is not printed, and an empty list still ends with status 0.
TEST(DevicesListActionDeathTest, WritesNothingWithoutDevices) {
  fake::Installed installed;
  ScriptedDevices script(installed.backend, {{3, std::vector<std::uint32_t>{}, "Speakers", "out-3"}});
  EXPECT_EXIT(
      {
        fixture::dumpRecordedStdoutAtExit([&] { return installed.backend.written(STDOUT_FILENO); });
        pindrel::runDeviceListAction();
      },
      ::testing::ExitedWithCode(0), "^BEGIN::END$");
}

}  // namespace
