/*
 * Checks how pindrel turns the properties of the default output device into a one-word route, from
 * single property reads up to the action that prints the word and exits. ScriptedProperties
 * answers the fake backend's property reads from a map and logs each one. The route tests script a
 * device number on object 1 and further values on that device, then compare both the word and the
 * log of reads. Each case installs a fresh fake and script, so no answer or log entry carries
 * over.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "death_test_output.h"
#include "fake_platform.h"
#include "pindrel/route.h"

namespace {

using fixture::fourCharText;

// 4-byte properties of (object, selector, scope). A property with no value
// fails; with `writeOnFailure` the failing read scribbles into the place
// first, which the contract does not allow but a test can use to see whether
// the program trusts the status or the place.
struct ScriptedValue {
  // {7, nullopt} answers 7, {nullopt, 5} fails but leaves 5 behind, and {nullopt, nullopt} fails
  // without touching the place.
  std::optional<std::uint32_t> value;
  std::optional<std::uint32_t> writeOnFailure;
};

class ScriptedProperties {
 public:
  explicit ScriptedProperties(fake::Backend& backend) {
    // The hook keeps a pointer to this object, so the object must stay where it is and outlive the
    // last property read.
    backend.propertyData = [this](AudioObjectID id, const AudioObjectPropertyAddress& address, std::uint32_t* size,
                                  void* data) {
      std::uint32_t place;
      // Copied out before anything is written, so the log shows what the caller had put there.
      std::memcpy(&place, data, sizeof place);
      // Logged before the lookup, so failed reads appear too.
      reads.push_back(std::to_string(id) + " " + fourCharText(address.mSelector) + " " +
                      fourCharText(address.mScope) + " " + std::to_string(address.mElement));
      places.push_back(std::to_string(*size) + ":" + std::to_string(place));
      // The element is not part of the key; a wrong one shows only in `reads`.
      const auto it = values.find({id, address.mSelector, address.mScope});
      if (it == values.end() || !it->second.value) {
        if (it != values.end() && it->second.writeOnFailure) std::memcpy(data, &*it->second.writeOnFailure, 4);
        return kAudioHardwareUnknownPropertyError;
      }
      std::memcpy(data, &*it->second.value, sizeof(std::uint32_t));
      return noErr;
    };
  }

  // The array references take only literals of four characters plus the terminator, so a selector
  // of the wrong length does not compile.
  void set(AudioObjectID id, const char (&selector)[5], const char (&scope)[5], ScriptedValue value) {
    values[{id, fourCharCode(selector), fourCharCode(scope)}] = value;
  }

  std::map<std::tuple<AudioObjectID, std::uint32_t, std::uint32_t>, ScriptedValue> values;
  std::vector<std::string> reads;   // "<id> <selector> <scope> <element>"
  std::vector<std::string> places;  // "<offered size>:<value in the place before the call>"
};

TEST(RouteFourCC, RendersTheFourBytesAsASCII) {
  // Bytes up to 0x7F are kept, zero bytes included, and a single byte from 0x80 up empties the
  // whole text, as in 0x626C7480. "\x7F" stands apart from "ABC" because the escape would
  // otherwise take the letters as more hex digits.
  const std::pair<std::uint32_t, std::string> cases[] = {
      {0x626C746E, "bltn"},
      {0x75736220, "usb "},
      {0, std::string(4, '\0')},
      {0x00626C00, std::string("\0bl\0", 4)},
      {0x7F414243, "\x7F" "ABC"},
      {0x80000000, ""},
      {0x626C7480, ""},
      {0xFFFFFFFF, ""},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(pindrel::fourCC(value), text) << std::hex << value;
}

TEST(RouteOutputRoute, FirstMatchingRowOfTheTableGivesTheWord) {
  // nullopt makes that read fail.
  struct Row {
    std::optional<std::uint32_t> transport;
    std::optional<std::uint32_t> source;
    const char* word;
  };
  const auto c = [](const char(&text)[5]) { return std::optional<std::uint32_t>(fourCharCode(text)); };
  // Only the built-in transport looks at the source; "hdmi" with "hdpn" is still a speaker. Codes
  // match exactly, in case and in padding: "usb" with a zero byte is not "usb ". The row with the
  // top bit set shows that a near match to "blue" is not accepted either.
  const Row rows[] = {
      {c("bltn"), c("hdpn"), "headphones"},
      {c("bltn"), c("ispk"), "speaker"},
      {c("bltn"), c("spkr"), "speaker"},
      {c("bltn"), std::nullopt, "unknown"},
      {c("bltn"), c("HDPN"), "unknown"},
      {c("bltn"), c("usb "), "unknown"},
      {c("blue"), c("hdpn"), "bluetooth"},
      {c("blue"), std::nullopt, "bluetooth"},
      {c("blea"), c("ispk"), "bluetooth"},
      {c("usb "), c("hdpn"), "usb"},
      {c("usb "), std::nullopt, "usb"},
      {c("airp"), std::nullopt, "speaker"},
      {c("hdmi"), c("hdpn"), "speaker"},
      {c("dprt"), std::nullopt, "speaker"},
      {c("BLTN"), c("hdpn"), "unknown"},
      {c("Blue"), std::nullopt, "unknown"},
      {c("USB "), std::nullopt, "unknown"},
      {fourCharCode("usb\0"), std::nullopt, "unknown"},
      {c("virt"), c("ispk"), "unknown"},
      {0x80000000 | fourCharCode("blue"), std::nullopt, "unknown"},
      {std::nullopt, c("hdpn"), "unknown"},
      {std::nullopt, std::nullopt, "unknown"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fourCharText(row.transport.value_or(0)) + " / " + fourCharText(row.source.value_or(0)));
    fake::Installed installed;
    ScriptedProperties script(installed.backend);
    // 42 has no meaning of its own; finding it in the logged reads proves that the device number
    // is passed on.
    script.set(1, "dOut", "glob", {42, std::nullopt});
    script.set(42, "tran", "glob", {row.transport, std::nullopt});
    script.set(42, "ssrc", "outp", {row.source, std::nullopt});
    EXPECT_EQ(pindrel::outputRoute(), row.word);
    // The data source is read whatever the transport, each read into a zeroed 4-byte place.
    EXPECT_EQ(script.reads, (std::vector<std::string>{"1 dOut glob 0", "42 tran glob 0", "42 ssrc outp 0"}));
    EXPECT_EQ(script.places, std::vector<std::string>(3, "4:0"));
  }
}

TEST(RouteOutputRoute, WithoutDefaultOutputNothingElseIsRead) {
  // A device number of 0 and a failed read both mean that there is no output device.
  const ScriptedValue noDevice[] = {{0, std::nullopt}, {std::nullopt, std::nullopt}};
  for (const ScriptedValue& dOut : noDevice) {
    fake::Installed installed;
    ScriptedProperties script(installed.backend);
    script.set(1, "dOut", "glob", dOut);
    // Bait: code that went on with device 0 would answer "bluetooth" instead of "unknown".
    script.set(0, "tran", "glob", {fourCharCode("blue"), std::nullopt});
    EXPECT_EQ(pindrel::outputRoute(), "unknown");
    EXPECT_EQ(script.reads, std::vector<std::string>{"1 dOut glob 0"});
  }
}

TEST(RouteProperties, Uint32PropTrustsTheStatusAndDefaultOutputDeviceThePlace) {
  struct Case {
    ScriptedValue scripted;
    std::optional<std::uint32_t> prop;
    AudioObjectID device;
  };
  // The last case separates the two functions. The read fails but leaves 5 behind: uint32Prop()
  // goes by the status and gives nothing, defaultOutputDevice() returns the 5.
  const Case cases[] = {
      {{7, std::nullopt}, 7, 7},
      {{0, std::nullopt}, 0, 0},
      {{std::nullopt, std::nullopt}, std::nullopt, 0},
      {{std::nullopt, 5}, std::nullopt, 5},
  };
  for (const Case& c : cases) {
    fake::Installed installed;
    ScriptedProperties script(installed.backend);
    script.set(1, "dOut", "glob", c.scripted);
    script.set(3, "tran", "glob", c.scripted);
    EXPECT_EQ(pindrel::uint32Prop(3, fourCharCode("tran"), fourCharCode("glob")), c.prop);
    EXPECT_EQ(pindrel::defaultOutputDevice(), c.device);
    // One read from each function, both starting from a zeroed place. Without the zeroing, the
    // third case could not give device 0.
    EXPECT_EQ(script.places, std::vector<std::string>(2, "4:0"));
  }
}

TEST(RouteActionDeathTest, WritesTheWordAndALineFeedAndExitsWithZero) {
  const std::pair<std::optional<std::uint32_t>, const char*> cases[] = {
      {fourCharCode("blue"), "^BEGIN:bluetooth<LF>:END$"},
      {std::nullopt, "^BEGIN:unknown<LF>:END$"},
  };
  for (const auto& [transport, expected] : cases) {
    fake::Installed installed;
    ScriptedProperties script(installed.backend);
    script.set(1, "dOut", "glob", {9, std::nullopt});
    script.set(9, "tran", "glob", {transport, std::nullopt});
    // EXPECT_EXIT matches stderr only and the child's recorded output is lost with it, so the dump
    // must be registered before runRouteAction(), which exits instead of returning.
    EXPECT_EXIT(
        {
          fixture::dumpRecordedStdoutAtExit([&] { return installed.backend.written(STDOUT_FILENO); });
          pindrel::runRouteAction();
        },
        ::testing::ExitedWithCode(0), expected);
  }
}

}  // namespace
