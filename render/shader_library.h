#pragma once
// Cache of expanded GLSL sources, keyed by the weakly canonical path of the
// shader file. Each entry remembers the files it was made from and their
// last-write times, so stale texts can be found and reloaded on request
// (never on `load`). The generation counter starts at 1 and advances once per
// reload that changed something and once per invalidation; pipeline caches
// stamp it into their keys to retire pipelines built from older texts.
//
// Thread-safe: one mutex guards the table during every member call. The
// reference `load` returns lives until its entry is replaced or removed, so
// callers copy the text at once.
// Throws std::invalid_argument for an empty path and passes the
// preprocessor's std::runtime_error and filesystem errors through.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace HX {

class ShaderLibrary {
 public:
  struct Entry {
    std::string source;
    std::vector<std::string> dependencies;                  // canonical paths, the file itself first
    std::vector<std::filesystem::file_time_type> writeTimes;  // one per dependency
  };

  static std::string canonicalKey(const std::string& path);
  static Entry loadEntry(const std::string& key);
  static bool changed(const Entry& entry);
  // The source with one "#define NAME" line per name after its #version line
  // (at the top when it has none): how pipelines build specialisations of
  // one cached text.
  static std::string withDefines(const std::string& source, const std::vector<std::string>& names);

  const std::string& load(const std::string& path);
  bool reloadChanged();
  void invalidate();
  uint64_t generation() const;
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  uint64_t generation_ = 1;
};

}  // namespace HX
