// pactl's two ways of listing a server's objects, read once for every test.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace fixture {

// `pactl list short ...` (and any tab-separated table): a row per line, its cells.
std::vector<std::vector<std::string>> tableRows(const std::string& text);
// One column of such a table; an empty cell where a row is shorter.
std::vector<std::string> tableColumn(const std::string& text, std::size_t index);

// `pactl list sinks|sources|sink-inputs|...`: per object, the number behind
// "#" in its heading, its "Key: value" fields and its `key = "value"` properties.
struct PactlObject {
  std::string index;
  std::map<std::string, std::string> fields;
  std::map<std::string, std::string> properties;
  // Empty where the object has no such field or property.
  std::string field(const std::string& key) const { return valueIn(fields, key); }
  std::string property(const std::string& key) const { return valueIn(properties, key); }

 private:
  static std::string valueIn(const std::map<std::string, std::string>& values, const std::string& key) {
    const auto found = values.find(key);
    return found != values.end() ? found->second : std::string();
  }
};
std::vector<PactlObject> pactlObjects(const std::string& text);

}  // namespace fixture
