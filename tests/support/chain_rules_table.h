// Reading the output of the independent model of the chain's numeric rules
// (tests/models/chain_rules_model.py): its `rules` table, one row of named
// columns per height, and its whitespace-separated lines.
#pragma once

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

inline std::vector<std::string> split(const std::string& text, char sep = ' ') {
  std::vector<std::string> parts;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, sep))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

struct rules_table {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  const std::string& at(std::size_t height, const std::string& column) const {
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (columns[i] == column) return rows.at(height).at(i);
    throw std::logic_error("the model has no column " + column);
  }
  std::uint64_t u64(std::size_t height, const std::string& column) const { return std::stoull(at(height, column)); }
};

// The header line "# " names the columns; other lines starting with "#" are
// comments.
inline rules_table parse_rules(const std::vector<std::string>& lines) {
  rules_table t;
  for (const std::string& line : lines) {
    if (line.rfind("# ", 0) == 0)
      t.columns = split(line.substr(2));
    else if (!line.empty() && line[0] != '#')
      t.rows.push_back(split(line));
  }
  return t;
}

}  // namespace test_support
