/*
 * Turns pactl's text into rows or objects, line by line. Indentation drives the object parser: an
 * unindented heading opens an object, and the tabbed lines below it fill the one opened last.
 */
#include "pactl_output.h"

#include <sstream>

namespace fixture {

std::vector<std::vector<std::string>> tableRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream cells(line);
    std::vector<std::string>& row = rows.emplace_back();
    // No cell follows a final tab: "a\t" gives one cell, and an empty line gives a row without
    // cells.
    for (std::string cell; std::getline(cells, cell, '\t');) row.push_back(cell);
  }
  return rows;
}

std::vector<std::string> tableColumn(const std::string& text, std::size_t index) {
  std::vector<std::string> values;
  for (const std::vector<std::string>& row : tableRows(text)) values.push_back(index < row.size() ? row[index] : "");
  return values;
}

std::vector<PactlObject> pactlObjects(const std::string& text) {
  std::vector<PactlObject> objects;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '\t') {
      // A heading: "Source #3", "Sink Input #12".
      const std::size_t hash = line.rfind('#');
      if (hash != std::string::npos) objects.emplace_back().index = line.substr(hash + 1);
      continue;
    }
    if (objects.empty()) continue;
    if (line.starts_with("\t\t")) {
      const std::size_t is = line.find(" = \"");
      if (is != std::string::npos && line.ends_with("\"")) {
        // For \t\tkey = "ab", 12 characters with the separator at 5, the key is 3 characters from
        // 2 and the value 12 - 5 - 5 = 2 from 9.
        objects.back().properties[line.substr(2, is - 2)] = line.substr(is + 4, line.size() - is - 5);
      }
    } else if (const std::size_t colon = line.find(": "); colon != std::string::npos) {
      // Splits at the first ": ", so the value may contain more; a repeated field keeps its first
      // value, a repeated property its last.
      objects.back().fields.emplace(line.substr(1, colon - 1), line.substr(colon + 2));
    }
  }
  return objects;
}

}  // namespace fixture
