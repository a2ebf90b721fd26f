// Unit tests reach no audio server, whatever the machine runs: a test that
// touched the real platform by accident would fail to connect instead of
// recording the machine's own audio.
#include <gtest/gtest.h>

#include "private_server.h"

namespace {

class NoServerForUnitTests : public ::testing::Environment {
 public:
  void SetUp() override { fixture::enterNoServerEnvironment(); }
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new NoServerForUnitTests);

}  // namespace
