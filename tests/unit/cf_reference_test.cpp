// The owner of a platform reference: each owner, and each copy of one, holds
// exactly one retain, and the object goes with the last of them.
#include <gtest/gtest.h>

#include <utility>

#include "platform/cf_object.h"

namespace {

struct Counted final : CFObject {
  explicit Counted(bool* gone) : gone_(gone) {}
  ~Counted() override { *gone_ = true; }
  bool* gone_;
};

TEST(CFReference, EachOwnerHoldsOneRetainAndTheLastOneReleases) {
  bool gone = false;
  auto* object = new Counted(&gone);
  {
    CFReference<Counted> first(object);
    EXPECT_EQ(object->retainCount.load(), 1);
    {
      const CFReference<Counted> copy = first;
      const CFReference<Counted> further = CFReference<Counted>::retaining(object);
      EXPECT_EQ(object->retainCount.load(), 3);
    }
    EXPECT_EQ(object->retainCount.load(), 1);
    CFReference<Counted> moved = std::move(first);
    EXPECT_EQ(first.get(), nullptr);
    EXPECT_EQ(moved.get(), object);
    EXPECT_EQ(object->retainCount.load(), 1);
    CFReference<Counted> assigned;
    assigned = moved;
    EXPECT_EQ(object->retainCount.load(), 2);
    assigned = CFReference<Counted>();
    EXPECT_EQ(object->retainCount.load(), 1);
    EXPECT_FALSE(gone);
  }
  EXPECT_TRUE(gone);
}

}  // namespace
