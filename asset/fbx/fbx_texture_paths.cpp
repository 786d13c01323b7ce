/*
 * Settles on one path for an FBX texture's image, looking on disk before it touches the embedded
 * bytes. resolveTexturePath runs the relative name and then the file name through one Search,
 * which also keeps the fallback path from the first name that failed. Only when both miss are the
 * embedded bytes hashed, named and placed in the cache folder, and that folder must pass its
 * checks before a file in it is reused or written. Failures in the cache steps print a warning and
 * end in the Search's fallback.
 */
#include "asset/fbx/fbx_texture_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "asset/fbx/fbx_scene_loading.h"
#include "foundation/base_utils.h"
#include "foundation/regular_file.h"

namespace HX::Asset {

namespace fs = std::filesystem;

namespace FbxTexturePaths {

namespace {

// With '_', 16 hash digits and an extension of at most five characters, a cache file name stays
// within 80 + 1 + 16 + 5 = 102 bytes.
constexpr size_t kMaxStemLength = 80;
constexpr std::array<std::string_view, 6> kKnownExtensions = {".png", ".jpg", ".jpeg", ".tga", ".bmp", ".dds"};

std::string_view lastComponent(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Position of the extension's dot in the last component, npos when none (a
// leading dot starts no extension).
size_t extensionDot(std::string_view component) {
  const size_t dot = component.find_last_of('.');
  return dot == 0 ? std::string_view::npos : dot;
}

// A name with a NUL names no file: the system call would see only its head.
bool pathExists(const fs::path& p) {
  if (p.native().find('\0') != std::string::npos) return false;
  std::error_code ec;
  // status() follows symbolic links, and a directory counts as existing too.
  return fs::exists(fs::status(p, ec));
}

struct Search {
  fs::path d, u, f;
  std::string fallback;

  std::optional<std::string> find(const std::string& name) {
    if (name.empty()) return std::nullopt;
    const fs::path p(name);
    if (p.is_absolute() && pathExists(p)) return name;
    const fs::path fn = p.filename();
    // Joining a folder with an absolute path would discard the folder, so an absolute name is
    // reduced to its last component.
    const fs::path rel = p.is_absolute() ? fn : p;
    // The first hit wins. For "maps/a.png" beside /m/x/car.fbx the order starts /m/x/maps/a.png,
    // /m/maps/a.png, /m/x/car.fbm/a.png; from the third candidate on, the name's own folders are
    // dropped.
    const fs::path candidates[] = {d / rel, u / rel, f / fn, u / "textures" / fn, u / "Textures" / fn,
                                   d / "textures" / fn, d / "Textures" / fn};
    for (const fs::path& c : candidates)
      if (pathExists(c)) return c.string();
    // Set once, so the relative name takes precedence over the file name. An absolute name stays
    // itself here, since the join yields the right-hand side.
    if (fallback.empty()) fallback = (d / p).lexically_normal().string();
    return std::nullopt;
  }
};

// The cache folder and each level below the temporary directory must be a
// directory of this user that nobody else can write; created 0700.
bool ensurePrivateDirectory(const fs::path& dir, std::string& reason) {
  // mkdir makes a single level, so the outer folder must be handled first. An existing entry is no
  // error yet: the checks below decide whether it can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    reason = std::strerror(errno);
    return false;
  }
  struct stat st {};
  // lstat describes a link itself, not its target, so a link to a directory fails the S_ISDIR
  // test.
  if (::lstat(dir.c_str(), &st) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    reason = "not a directory (or a symbolic link)";
    return false;
  }
  if (st.st_uid != ::getuid()) {
    reason = "owned by another user";
    return false;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    reason = "writable by other users";
    return false;
  }
  return true;
}

// Compares size before content, so a file of another length is never read. Any failure gives
// false, which makes the caller write the file again.
bool sameRegularFile(const fs::path& file, std::string_view content) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) != content.size()) return false;
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::string existing(content.size(), '\0');
  size_t at = 0;
  while (at < existing.size()) {
    // read may deliver less than asked, hence the loop; an error or early end leaves `at` short
    // and the comparison fails.
    const ssize_t n = ::read(fd, existing.data() + at, existing.size() - at);
    if (n <= 0) break;
    at += size_t(n);
  }
  ::close(fd);
  return at == content.size() && existing == content;
}

}  // namespace

fs::path embeddedTextureCacheFolder(std::error_code& error) {
  const fs::path tmp = fs::temp_directory_path(error);
  if (error) return {};
  return tmp / fmt::format("halvex-{}", ::getuid()) / "fbx_embedded_textures";
}

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (const char c : bytes) {
    // The cast matters where char is signed: a byte of 0x80 or more would sign-extend and flip the
    // upper bits of the hash as well.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3ull;
  }
  return h;
}

// Content outranks the name: JPEG bytes from "wood.png" get ".jpg". The name is consulted only
// when no signature matches, so "A.TGA" then gives ".tga".
std::string embeddedTextureExtension(std::string_view content, std::string_view sourceName) {
  const auto starts = [&](std::string_view magic) { return content.size() >= magic.size() && content.substr(0, magic.size()) == magic; };
  if (starts(std::string_view("\x89PNG\r\n\x1a\n", 8))) return ".png";
  if (starts("\xFF\xD8\xFF")) return ".jpg";
  if (starts("DDS ")) return ".dds";
  const std::string_view component = lastComponent(sourceName);
  const size_t dot = extensionDot(component);
  if (dot == std::string_view::npos) return ".bin";
  const std::string ext = asciiLower(component.substr(dot));
  return std::find(kKnownExtensions.begin(), kKnownExtensions.end(), ext) != kKnownExtensions.end() ? ext : ".bin";
}

std::string embeddedTextureStem(std::string_view sourceName) {
  const std::string_view component = lastComponent(sourceName);
  // Without an extension the npos count keeps the whole component; "wood.v2.png" gives "wood.v2".
  const std::string_view raw = component.substr(0, extensionDot(component));
  std::string stem;
  for (const char c : raw) {
    const bool keep = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
    stem.push_back(keep ? c : '_');
  }
  // Strips leading dots and underscores. When nothing else is left the search returns npos, min
  // turns that into the full length, and the default name below applies.
  stem.erase(0, std::min(stem.size(), stem.find_first_not_of("._")));
  if (stem.empty()) return "embedded_texture";
  if (stem.size() > kMaxStemLength) stem.resize(kMaxStemLength);
  return stem;
}

}  // namespace FbxTexturePaths

std::string resolveTexturePath(const std::string& fbxPath, const Fbx::TextureView& texture, bool* missing) {
  using namespace FbxTexturePaths;
  const auto slashed = [](std::string_view v) {
    std::string s(v);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
  };
  const std::string relative = slashed(texture.relativeFileName), file = slashed(texture.fileName);
  const fs::path fbx(fbxPath);
  // For a bare "car.fbx" both parent paths are empty, so the candidates are relative to the
  // working directory.
  Search search{fbx.parent_path(), fbx.parent_path().parent_path(), fbx.parent_path() / (fbx.stem().string() + ".fbm"), {}};
  if (auto p = search.find(relative)) return *p;
  if (auto p = search.find(file)) return *p;

  const std::string& source = relative.empty() ? file : relative;
  std::string_view content = texture.embedded;
  if (content.empty()) {
    // The other returns leave *missing untouched, so the caller must initialise it. Two empty
    // names give an empty fallback, which does not count as missing.
    if (missing) *missing = !search.fallback.empty();
    return search.fallback;
  }
  // Drops a little-endian length stored ahead of the image, only when it matches exactly: 14 bytes
  // starting 0A 00 00 00 hold 10 = 14 - 4 bytes of image. This has to precede the hash, the
  // signature test and the write, which all take the image alone.
  if (content.size() > 4) {
    uint32_t prefix = 0;
    for (int i = 3; i >= 0; --i) prefix = (prefix << 8) | static_cast<unsigned char>(content[size_t(i)]);
    if (prefix == content.size() - 4) content.remove_prefix(4);
  }
  const uint64_t hash = fnv1a64(content);
  std::error_code ec;
  const fs::path folder = embeddedTextureCacheFolder(ec);
  if (ec) {
    std::cerr << fmt::format("FBX warning: cannot locate temporary directory for embedded texture '{}': {}\n", source,
               ec.message());
    return search.fallback;
  }
  std::string reason;
  if (!ensurePrivateDirectory(folder.parent_path(), reason) || !ensurePrivateDirectory(folder, reason)) {
    std::cerr << fmt::format("FBX warning: cannot create embedded texture cache '{}': {}\n", folder.string(), reason);
    return search.fallback;
  }
  // The hash keeps different images with the same source name in separate files.
  const fs::path cached =
      folder / fmt::format("{}_{:016x}{}", embeddedTextureStem(source), hash, embeddedTextureExtension(content, source));
  if (sameRegularFile(cached, content)) return cached.string();
  bool created = false;
  // A result that tests false means success; `created` only selects the wording of the warning.
  if (!Foundation::writeFileAtomically(cached, content, &created)) return cached.string();
  std::cerr << fmt::format("FBX warning: {} embedded texture cache '{}'.\n",
                           created ? "failed writing" : "cannot write", cached.string());
  return search.fallback;
}

}  // namespace HX::Asset
