#pragma once
// String utilities that turn arbitrary names (joint and object names read
// from motion and character files) into valid, unique prim names and join
// them into paths. Stateless; no knowledge of prims.

#include <string>
#include <unordered_map>

namespace HX::Scene::PrimPath {

// The name with every character other than '_' and ASCII letters and digits
// replaced by '_', then leading and trailing '_' removed; the fallback,
// unchanged, when nothing remains.
std::string safeToken(std::string name, const std::string& fallback);

// The path without trailing '/' (a lone "/" stays). Inner separators stay.
std::string normalize(std::string path);

// The child's path under the parent; neither part is normalised.
std::string join(const std::string& parent, const std::string& child);

// The base name the first time it is asked for through `used`, then
// base_1, base_2, ... One map serves the children of one parent; suffixed
// names are not themselves entered into the map.
std::string makeUniqueChildName(std::unordered_map<std::string, int>& used, const std::string& base);

}  // namespace HX::Scene::PrimPath
