// What PipeWire's own tools print about a server's objects, read once for every test.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace fixture {

// `pw-cli ls TYPE`: per object, its id and its `key = "value"` properties.
struct PwObject {
  std::string id;
  std::map<std::string, std::string> properties;
  // Empty where the object has no such property.
  std::string property(const std::string& key) const {
    const auto found = properties.find(key);
    return found != properties.end() ? found->second : std::string();
  }
};
std::vector<PwObject> pwObjects(const std::string& text);

// The "name" in the JSON value of `key` in `pw-metadata` output (default.audio.sink
// holds {"name":"sandbox_out"}); empty where the key is absent.
std::string metadataName(const std::string& text, const std::string& key);

}  // namespace fixture
