#pragma once
// Where an FBX texture's image is: a file found near the FBX file, else the
// texture's embedded bytes written once into a per-user cache folder, else
// the normalised path the texture names (which may not exist).
//
// Search, for each of the relative name and the file name (backslashes read
// as slashes): an absolute name that exists; then D/rel, U/rel, F/fn,
// U/textures/fn, U/Textures/fn, D/textures/fn, D/Textures/fn, where D is the
// FBX file's folder, U its parent, F "D/<stem>.fbm", fn the last component
// and rel the name itself (fn when absolute). A status query that fails
// counts as "not found".
//
// Cache: <temp>/halvex-<uid>/fbx_embedded_textures, mode 0700, used only when
// it is a real directory owned by this user and not writable by others.
// Files are "<stem>_<fnv1a:016x><ext>", the stem sanitised to letters,
// digits, '-', '.', '_' (so no name can leave the folder); they are written
// to a fresh 0600 file and renamed into place, and reused only when the
// existing regular file holds exactly the content. Problems print one of the
// "FBX warning: ..." lines to standard error and give the fallback path.
// Never throws except std::bad_alloc.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "asset/fbx/fbx_geometry.h"

namespace HX::Asset {

// `missing`, when given, is set exactly when the result is a path the texture
// names that exists nowhere the search looked and no image is embedded.
std::string resolveTexturePath(const std::string& fbxPath, const Fbx::TextureView& texture, bool* missing = nullptr);

namespace FbxTexturePaths {
// The cache folder for this user (not created).
std::filesystem::path embeddedTextureCacheFolder(std::error_code& error);
// ".png", ".jpg", ".dds" by signature, else the source name's known
// extension in lower case, else ".bin".
std::string embeddedTextureExtension(std::string_view content, std::string_view sourceName);
// The sanitised stem of the source name's last component.
std::string embeddedTextureStem(std::string_view sourceName);
uint64_t fnv1a64(std::string_view bytes);
}  // namespace FbxTexturePaths

}  // namespace HX::Asset
