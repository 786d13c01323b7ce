/*
 * Builds prim names and paths by plain string work; the one thing that carries over between calls
 * is the map the caller passes to makeUniqueChildName.
 */
#include "scene/prim_path.h"

namespace HX::Scene::PrimPath {

namespace {
// ASCII letters and digits, as isalnum classifies them in the classic locale.
bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
}  // namespace

std::string safeToken(std::string name, const std::string& fallback) {
  for (char& c : name) {
    if (c != '_' && !isAsciiAlnum(c)) c = '_';
  }
  const size_t first = name.find_first_not_of('_');
  if (first == std::string::npos) return fallback;
  const size_t last = name.find_last_not_of('_');
  // "_left arm!" has become "_left_arm_" by now: first is 1, last is 8, so 8 characters remain,
  // "left_arm".
  return name.substr(first, last - first + 1);
}

std::string normalize(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string join(const std::string& parent, const std::string& child) {
  if (parent.empty()) return child;
  // The general form would give "//child" under the root.
  if (parent == "/") return "/" + child;
  return parent + "/" + child;
}

std::string makeUniqueChildName(std::unordered_map<std::string, int>& used, const std::string& base) {
  // A new base starts at 0, so its third request reads 2 and returns base_2.
  int& count = used[base];
  const int previous = count++;
  return previous == 0 ? base : base + "_" + std::to_string(previous);
}

}  // namespace HX::Scene::PrimPath
