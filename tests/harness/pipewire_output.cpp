/*
 * Picks ids, properties and names out of the text that PipeWire's tools print, by plain string
 * searches rather than a full parser. Object listings are read line by line, each property going
 * to the object whose id line came last; a metadata value is cut out between its quotes.
 */
#include "pipewire_output.h"

#include <sstream>

namespace fixture {
namespace {

// pw-cli marks a changed line with '*' in front of its indentation.
std::string withoutIndent(const std::string& line) {
  const std::size_t start = line.find_first_not_of(" \t*");
  return start == std::string::npos ? std::string() : line.substr(start);
}

}  // namespace

std::vector<PwObject> pwObjects(const std::string& text) {
  std::vector<PwObject> objects;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::string body = withoutIndent(line);
    if (body.starts_with("id ")) {
      // "id 35, type PipeWire:Interface:Node/3"
      objects.emplace_back().id = body.substr(3, body.find(',') - 3);
      continue;
    }
    const std::size_t is = body.find(" = \"");
    // Properties ahead of the first id line have no object to belong to.
    if (objects.empty() || is == std::string::npos || !body.ends_with("\"")) continue;
    // For a = "b", is = 1 and the size is 7: the value starts at 5 and has 7 - 1 - 5 = 1
    // character.
    objects.back().properties[body.substr(0, is)] = body.substr(is + 4, body.size() - is - 5);
  }
  return objects;
}

std::string metadataName(const std::string& text, const std::string& key) {
  // update: id:0 key:'default.audio.sink' value:'{"name":"sandbox_out"}' type:'Spa:String:JSON'
  const std::string keyField = "key:'" + key + "' value:'";
  const std::size_t at = text.find(keyField);
  if (at == std::string::npos) return {};
  const std::size_t valueEnd = text.find('\'', at + keyField.size());
  const std::string value = text.substr(at + keyField.size(), valueEnd - at - keyField.size());
  const std::size_t name = value.find("\"name\"");
  if (name == std::string::npos) return {};
  // In {"name":"sandbox_out"} the colon is at 7, open at 8 and close at 20, which leaves 11
  // characters.
  const std::size_t open = value.find('"', value.find(':', name) + 1);
  const std::size_t close = value.find('"', open + 1);
  if (open == std::string::npos || close == std::string::npos) return {};
  return value.substr(open + 1, close - open - 1);
}

}  // namespace fixture
