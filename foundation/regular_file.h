#pragma once
// The one check made before the engine opens a file that a user or an asset
// named (meshes, materials, textures, motions, height maps, robot and
// skeleton descriptions, fonts, shader sources, USD layers). Only regular
// files are read: opening a FIFO blocks until some other process writes to
// it, reading a character device may never end, and a directory opens as a
// stream on Linux with a meaningless size. Callers report a path that fails
// the check with the same message as one that does not open, followed by
// openFailureReason's words for why.
//
// And the one way the engine writes a file it keeps (caches, settings):
// whole or not at all.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace HX::Foundation {

// Whether `path` names a regular file, symbolic links followed. False for a
// path that does not exist or cannot be examined. Never throws.
bool isRegularFile(const std::filesystem::path& path) noexcept;

// `path` opened for reading with `mode` (in is implied) when it is a regular
// file; otherwise, or when it does not open, a stream that is not open.
std::ifstream openRegularFile(const std::filesystem::path& path, std::ios::openmode mode = std::ios::binary);

// Why `path` does not open for reading as a regular file, in the words a
// loader puts after its own message and the path ("Failed to open STL file:
// /x/a.stl: No such file or directory"): the system's for a path that cannot
// be looked up or opened ("No such file or directory", "Permission denied",
// "Not a directory"), "is a directory", or "is not a regular file" for a
// FIFO, a device or a socket. Empty when the file opens. Asked after a
// failure, to word it; never throws except std::bad_alloc.
std::string openFailureReason(const std::filesystem::path& path);

// Writes `content` to `path` through a fresh file (mode 0600) beside it,
// renamed over `path` once complete: a reader never sees half a file, a link
// planted at `path` is replaced rather than followed, and a failure leaves
// `path` as it was and no temporary behind. Returns the error of the step
// that failed (empty on success); `*created` tells whether the temporary
// could be made at all. The folder must exist. Never throws.
std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view content,
                                    bool* created = nullptr) noexcept;

}  // namespace HX::Foundation
