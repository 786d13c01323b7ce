/*
 * Serves expanded shader text from a map and runs the preprocessor only on a miss. `load` turns
 * the path into a key, and `loadEntry` stores the text with the write times that `changed`
 * compares when `reloadChanged` walks the map. `invalidate` drops every entry instead, so the next
 * `load` reads from disk again.
 */
#include "render/shader_library.h"

#include <stdexcept>
#include <system_error>

#include "backend/shader_preprocessor.h"

namespace HX {

std::string ShaderLibrary::canonicalKey(const std::string& path) {
  if (path.empty()) throw std::invalid_argument("ShaderLibrary requires a shader path");
  // A missing file still gets a key here; the failure then surfaces in `loadEntry`.
  return std::filesystem::weakly_canonical(path).string();
}

ShaderLibrary::Entry ShaderLibrary::loadEntry(const std::string& key) {
  Backend::ShaderSourceWithDependencies expanded = Backend::loadShaderSourceWithDependencies(key);
  Entry entry;
  entry.source = std::move(expanded.source);
  entry.dependencies = std::move(expanded.dependencies);
  entry.writeTimes.reserve(entry.dependencies.size());
  for (const std::string& dependency : entry.dependencies) {
    entry.writeTimes.push_back(std::filesystem::last_write_time(dependency));
  }
  return entry;
}

bool ShaderLibrary::changed(const Entry& entry) {
  // The two lists are compared by index, so unequal lengths count as stale.
  if (entry.writeTimes.size() != entry.dependencies.size()) return true;
  for (size_t i = 0; i < entry.dependencies.size(); ++i) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(entry.dependencies[i], error);
    // A file that can no longer be queried counts as changed: the reload
    // then reports why it cannot be read.
    if (error || time != entry.writeTimes[i]) return true;
  }
  return false;
}

std::string ShaderLibrary::withDefines(const std::string& source, const std::vector<std::string>& names) {
  std::string defines;
  for (const std::string& name : names) defines += "#define " + name + "\n";
  // GLSL allows nothing but comments and blank lines before #version.
  const size_t version = source.find("#version");
  if (version == std::string::npos) return defines + source;
  const size_t lineEnd = source.find('\n', version);
  // Without the added newline the first define would join the #version line.
  if (lineEnd == std::string::npos) return source + "\n" + defines;
  std::string out = source;
  // For "#version 410\n" the newline is at index 12, so the defines go in at 13.
  out.insert(lineEnd + 1, defines);
  return out;
}

const std::string& ShaderLibrary::load(const std::string& path) {
  const std::string key = canonicalKey(path);
  std::lock_guard lock(mutex_);
  if (auto found = entries_.find(key); found != entries_.end()) return found->second.source;
  // `loadEntry` runs before the insertion, so a throw leaves no half-made entry.
  return entries_.emplace(key, loadEntry(key)).first->second.source;
}

bool ShaderLibrary::reloadChanged() {
  std::lock_guard lock(mutex_);
  bool reloaded = false;
  for (auto& [key, entry] : entries_) {
    if (!changed(entry)) continue;
    // A throw in `loadEntry` skips the assignment and keeps this entry's old text.
    entry = loadEntry(key);
    reloaded = true;
  }
  if (reloaded) ++generation_;
  return reloaded;
}

void ShaderLibrary::invalidate() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  ++generation_;
}

uint64_t ShaderLibrary::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

size_t ShaderLibrary::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace HX
