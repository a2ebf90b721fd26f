// A child's environment as a test changes it: a variable replaced where it
// was, added where it was not, taken out, and the rest left in order.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "environment.h"

namespace {

using ::testing::ElementsAreArray;
using Env = std::vector<std::string>;

// Feeds tables of cases through withOverrides and withVariable and compares each resulting list
// entry by entry, so order counts as well as content. An overridden name loses its old entry and
// the new one goes to the end; untouched entries keep their order.
TEST(ChildEnvironment, OverridesReplaceAddAndRemove) {
  // PATHS sits beside PATH to catch matching by prefix: removing PATH must leave "PATHS=kept"
  // alone.
  const Env base = {"HOME=/root", "PATH=/bin", "PATHS=kept", "LANG=C"};
  struct Case {
    const char* what;
    Env overrides;
    Env removed;
    Env expected;
  };
  const Case cases[] = {
      {"nothing", {}, {}, base},
      {"replaced, at the end", {"PATH=/usr/bin"}, {}, {"HOME=/root", "PATHS=kept", "LANG=C", "PATH=/usr/bin"}},
      {"added", {"TERM=dumb"}, {}, {"HOME=/root", "PATH=/bin", "PATHS=kept", "LANG=C", "TERM=dumb"}},
      {"set empty", {"LANG="}, {}, {"HOME=/root", "PATH=/bin", "PATHS=kept", "LANG="}},
      {"removed by its whole name", {}, {"PATH"}, {"HOME=/root", "PATHS=kept", "LANG=C"}},
      {"removed where absent", {}, {"TERM"}, base},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(fixture::withOverrides(base, c.overrides, c.removed), ElementsAreArray(c.expected));
  }
}

TEST(ChildEnvironment, OneVariableIsSetOrTakenOutWhenEmpty) {
  const Env base = {"A=1", "B=2"};
  struct Case {
    const char* name;
    const char* value;
    Env expected;
  };
  // An empty value takes A out altogether, where the override "LANG=" above stays as an entry with
  // nothing after the equals sign.
  const Case cases[] = {{"A", "3", {"B=2", "A=3"}}, {"C", "4", {"A=1", "B=2", "C=4"}}, {"A", "", {"B=2"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    EXPECT_THAT(fixture::withVariable(base, c.name, c.value), ElementsAreArray(c.expected));
  }
}

}  // namespace
