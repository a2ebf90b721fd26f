// The configuration a PipeWire context asks for, by the release that runs.
#include <gtest/gtest.h>

#include <string>

#include "platform/pipewire/client_loop.h"

namespace {

TEST(PipeWireClientConfig, IsTheOneEachReleaseHas) {
  struct Case {
    const char* version;
    const char* config;  // nullptr: the library's default, client.conf
  };
  const Case cases[] = {
      {"0.3.19", nullptr},          // reads no configuration by name
      {"0.3.22", "client-rt.conf"}, // the first with it
      {"0.3.65", "client-rt.conf"}, // Debian 12
      {"1.0.5", "client-rt.conf"},  // Ubuntu 24.04
      {"1.2.8", "client-rt.conf"},
      {"1.3.81", nullptr},          // the file removed, its client.conf loads module-rt
      {"1.4.2", nullptr},           // Debian 13
      {"1.6.0", nullptr},
      {"", nullptr},
      {"garbage", nullptr},
  };
  for (const Case& c : cases) {
    const char* config = pipewire::clientConfigName(c.version);
    EXPECT_EQ(config != nullptr ? std::string(config) : "(default)", c.config != nullptr ? c.config : "(default)")
        << c.version;
  }
  EXPECT_EQ(pipewire::clientConfigName(nullptr), nullptr);
}

}  // namespace
