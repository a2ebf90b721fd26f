// The defaults as PipeWire records them: the node's name in the session
// manager's metadata value.
#include <gtest/gtest.h>

#include "platform/pipewire/graph_state.h"

namespace {

// The name has to be a string under the top-level key "name" of a JSON object. An inner object's
// name is passed over, and an array or bare text gives an empty name.
TEST(DefaultNodeName, IsTheNameInTheMetadataValue) {
  const struct {
    const char* value;
    const char* name;
  } cases[] = {
      {R"({"name":"headset"})", "headset"},
      {R"({ "name": "alsa_output.usb-0d8c_C-Media-00.analog-stereo" })", "alsa_output.usb-0d8c_C-Media-00.analog-stereo"},
      {R"({"other":{"name":"inner"},"name":"outer"})", "outer"},
      {R"({"name":"with \"quotes\""})", "with \"quotes\""},
      {R"({})", ""},
      {R"({"nickname":"x"})", ""},
      {"", ""},
      {"headset", ""},
      {R"(["name","headset"])", ""},
      {nullptr, ""},
  };
  // A null value is printed as (null), since streaming a null char pointer is undefined.
  for (const auto& c : cases) {
    EXPECT_EQ(pipewire::defaultNodeName(c.value), c.name) << (c.value != nullptr ? c.value : "(null)");
  }
}

}  // namespace
