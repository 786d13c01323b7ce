#pragma once
// The one check made before the engine opens a file that a user or an asset
// named (meshes, materials, textures, motions, height maps, robot and
// skeleton descriptions, fonts, shader sources, USD layers). Only regular
// files are read: opening a FIFO blocks until some other process writes to
// it, reading a character device may never end, and a directory opens as a
// stream on Linux with a meaningless size. Callers report a path that fails
// the check with the same message as one that does not open.

#include <filesystem>
#include <fstream>

namespace HX::Foundation {

// Whether `path` names a regular file, symbolic links followed. False for a
// path that does not exist or cannot be examined. Never throws.
bool isRegularFile(const std::filesystem::path& path) noexcept;

// `path` opened for reading with `mode` (in is implied) when it is a regular
// file; otherwise, or when it does not open, a stream that is not open.
std::ifstream openRegularFile(const std::filesystem::path& path, std::ios::openmode mode = std::ios::binary);

}  // namespace HX::Foundation
