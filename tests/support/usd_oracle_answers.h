#pragma once
// The usd-core oracle's answers about the USD test stages: the fixture
// script (tests/scene/usd/usd_oracle_fixtures.py) writes the stages and, per
// stage file, "<file>.answers" with one fact per line ("<kind> <path>
// <rest>"), at test time into HX_USD_FIXTURES_DIR, which the test target
// defines.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace HX::Test::UsdOracle {

inline std::filesystem::path fixtures() { return HX_USD_FIXTURES_DIR; }

// The file's non-empty lines.
inline std::vector<std::string> readLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The answers of one kind about a stage file, in order: (path, rest).
inline std::vector<std::pair<std::string, std::string>> answers(const std::filesystem::path& file,
                                                                std::string_view kind) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string prefix = std::string(kind) + " ";
  for (const std::string& line : readLines(file.string() + ".answers")) {
    if (!line.starts_with(prefix)) continue;
    const std::string rest = line.substr(prefix.size());
    const std::size_t space = rest.find(' ');
    out.emplace_back(rest.substr(0, space), space == std::string::npos ? "" : rest.substr(space + 1));
  }
  return out;
}

// The numbers of an answer's rest ("1 0 2.5 ...").
inline std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> out;
  for (double v; in >> v;) out.push_back(v);
  return out;
}

}  // namespace HX::Test::UsdOracle
