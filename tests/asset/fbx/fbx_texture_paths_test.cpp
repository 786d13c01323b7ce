// FBX texture paths: the search around the FBX file, the fallback path, and
// the embedded-texture cache (names, signatures, reuse, hostile names and a
// folder that is not this user's own).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "asset/fbx/fbx_texture_paths.h"
#include "tests/asset/import_test_files.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using HX::Asset::resolveTexturePath;
using HX::Asset::Fbx::TextureView;
namespace Paths = HX::Asset::FbxTexturePaths;

// The length 8 is the size of the PNG signature alone. The bytes after it are plain text, so tests
// using this content rely on the signature being recognised, not on a decodable image.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of the image";

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Points the temporary directory at a private test folder for the cache.
class FbxTexturePathTest : public HX::Test::NoUnexpectedWarnings {
 protected:
  // The base class is set up first. The old TMPDIR is copied into a string before setenv, because
  // the pointer from getenv may not survive a change to the environment.
  void SetUp() override {
    NoUnexpectedWarnings::SetUp();
    const char* old = std::getenv("TMPDIR");
    if (old) oldTmp_ = old;
    // Kept apart from the string so that TearDown can tell an unset variable from one set to an
    // empty value.
    hadTmp_ = old != nullptr;
    // The folder has to exist before TMPDIR names it, since std::filesystem reports an error for a
    // temporary directory that is missing.
    fs::create_directories(tmp());
    ::setenv("TMPDIR", tmp().c_str(), 1);
    fs::create_directories(models());
  }
  void TearDown() override {
    if (hadTmp_)
      ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    NoUnexpectedWarnings::TearDown();
  }
  fs::path tmp() const { return dir_.path() / "tmp"; }
  // Two levels below the test's own folder, so that names climbing out of the
  // project ("../../x.png") land in it, not in whatever the system's /tmp holds.
  fs::path models() const { return dir_.path() / "work" / "project" / "models"; }
  std::string fbx() const { return (models() / "scene.fbx").string(); }
  // Asks the code under test for the folder instead of rebuilding its name here, so it is only
  // meaningful once SetUp has redirected TMPDIR. ForeignCacheFolderIsRefused plants a link at the
  // parent of this path right after calling it, so the call must not create the folder.
  fs::path cache() const {
    std::error_code ec;
    return Paths::embeddedTextureCacheFolder(ec);
  }
  void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    HX::Test::writeFileBytes(p, "x");
  }
  HX::Test::TempDir dir_;
  std::string oldTmp_;
  bool hadTmp_ = false;
};

TEST_F(FbxTexturePathTest, WindowsRelativeNameFoundBesideTheFile) {
  touch(models() / "textures" / "wood.png");
  EXPECT_EQ(resolveTexturePath(fbx(), {"textures\\wood.png", "", ""}), (models() / "textures" / "wood.png").string());
}

TEST_F(FbxTexturePathTest, AbsoluteNameSearchOrder) {
  const fs::path u = models().parent_path();
  // Listed from highest to lowest priority; u is the parent of the folder holding the FBX file.
  const std::vector<fs::path> candidates = {models() / "wood.png",           u / "wood.png",
                                            models() / "scene.fbm" / "wood.png", u / "textures" / "wood.png",
                                            u / "Textures" / "wood.png",       models() / "textures" / "wood.png",
                                            models() / "Textures" / "wood.png"};
  // With no candidate on disk yet, the absolute name comes back unchanged.
  EXPECT_EQ(resolveTexturePath(fbx(), {"", "/export/maps/wood.png", ""}), "/export/maps/wood.png");
  // Created from last to first: each new file is the first candidate found.
  for (size_t k = candidates.size(); k-- > 0;) {
    // Files made in earlier rounds stay, so round k passes only if candidate k outranks every one
    // after it. Creating them from first to last would keep returning the first and prove nothing
    // about the rest.
    touch(candidates[k]);
    EXPECT_EQ(resolveTexturePath(fbx(), {"", "/export/maps/wood.png", ""}), candidates[k].string()) << k;
  }
}

TEST_F(FbxTexturePathTest, WindowsAbsoluteNameAndFallbacks) {
  // On a POSIX system "C:" is an ordinary folder name, so the drive path can be looked up as a
  // relative one below the model folder.
  touch(models() / "C:" / "export" / "wood.png");
  EXPECT_EQ(resolveTexturePath(fbx(), {"C:\\export\\wood.png", "", ""}), (models() / "C:/export/wood.png").string());
  // Neither file exists: the relative name is preferred to the absolute one, and "maps/../maps" is
  // reduced to "maps".
  EXPECT_EQ(resolveTexturePath(fbx(), {"maps/../maps/none.png", "/abs/other.png", ""}),
            (models() / "maps" / "none.png").string());
  EXPECT_EQ(resolveTexturePath(fbx(), {"", "", ""}), "");
}

TEST(FbxEmbeddedTextureNames, ExtensionsAndStems) {
  // Content outranks the name: a PNG signature under a .jpg name gives .png.
  EXPECT_EQ(Paths::embeddedTextureExtension(kPng, "tex.jpg"), ".png");
  EXPECT_EQ(Paths::embeddedTextureExtension("\xFF\xD8\xFF\xE0", "a.png"), ".jpg");
  EXPECT_EQ(Paths::embeddedTextureExtension("DDS |....", "a"), ".dds");
  // Without a known signature the name decides, in lower case; an extension that is not accepted,
  // such as .psd, becomes .bin.
  EXPECT_EQ(Paths::embeddedTextureExtension("plain", "dir/a.TGA"), ".tga");
  EXPECT_EQ(Paths::embeddedTextureExtension("plain", "a.psd"), ".bin");
  // A name that is only a leading dot and letters has no extension, just a stem.
  EXPECT_EQ(Paths::embeddedTextureExtension("plain", ".png"), ".bin");
  const struct {
    // In the first case the extension goes, then the leading dots and underscores, leaving "my
    // tex!!", whose space and exclamation marks each become an underscore. Stems with nothing left
    // get the fixed name, and long ones stop at 80 characters. Names holding a NUL need an
    // explicit length, or the literal would end there.
    std::string source, stem;
  } stems[] = {{"..__my tex!!.png", "my_tex__"},
               {"._._.png", "embedded_texture"},
               {"", "embedded_texture"},
               {std::string(100, 'a') + ".png", std::string(80, 'a')},
               {"../../x.png", "x"},
               {"C:/../../x", "x"},
               {std::string("a\0b/..\0.png", 11), "embedded_texture"},
               {std::string("a\0b.png", 7), "a_b"},
               {std::string(300, '.') + "/" + std::string(300, 'z'), std::string(80, 'z')}};
  for (const auto& s : stems) EXPECT_EQ(Paths::embeddedTextureStem(s.source), s.stem) << s.source;
}

TEST_F(FbxTexturePathTest, EmbeddedContentIsCachedPrivatelyAndReused) {
  const std::string path = resolveTexturePath(fbx(), {"maps\\skin.jpg", "", kPng});
  // The name joins the stem, the content hash as 16 hex digits and the extension taken from the
  // content, hence .png although the source says .jpg.
  const fs::path expected = cache() / fmt::format("skin_{:016x}.png", Paths::fnv1a64(kPng));
  EXPECT_EQ(path, expected.string());
  EXPECT_EQ(readAll(path), kPng);
  struct stat st {};
  ASSERT_EQ(::stat(cache().c_str(), &st), 0);
  // The mask drops the file type bits, leaving only the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Reused as is; a file of the same size but other bytes is replaced.
  EXPECT_EQ(resolveTexturePath(fbx(), {"maps\\skin.jpg", "", kPng}), path);
  std::string tampered = kPng;
  // Changing one byte keeps the size equal, so a reuse check based on size alone would fail here.
  tampered.back() = '!';
  HX::Test::writeFileBytes(path, tampered);
  EXPECT_EQ(resolveTexturePath(fbx(), {"maps\\skin.jpg", "", kPng}), path);
  EXPECT_EQ(readAll(path), kPng);
  // A planted link is replaced, never written through.
  const fs::path victim = dir_.path() / "victim";
  HX::Test::writeFileBytes(victim, "keep");
  fs::remove(path);
  fs::create_symlink(victim, path);
  EXPECT_EQ(resolveTexturePath(fbx(), {"maps\\skin.jpg", "", kPng}), path);
  EXPECT_EQ(readAll(victim), "keep");
  // is_symlink looks at the path itself, not at its target, so this shows the link was replaced by
  // a real file.
  EXPECT_FALSE(fs::is_symlink(path));
}

TEST_F(FbxTexturePathTest, LengthPrefixIsDropped) {
  // The prefix is a little-endian 6, equal to the bytes that follow it (10 - 4), which marks it as
  // a length.
  const std::string ten = std::string("\x06\0\0\0", 4) + "abcdef";
  const std::string a = resolveTexturePath(fbx(), {"a.bmp", "", ten});
  EXPECT_EQ(readAll(a), "abcdef");
  // A zero prefix would also match the zero bytes after it, yet the content is kept whole instead
  // of becoming empty.
  const std::string four("\x00\0\0\0", 4);
  EXPECT_EQ(readAll(resolveTexturePath(fbx(), {"b.bmp", "", four})), four);
}

// A NUL inside a name must not cut the path short at the system call
// ("models/..\0x" is no folder).
TEST_F(FbxTexturePathTest, HostileNamesStayInTheCache) {
  const std::string names[] = {"../../x.png", "C:\\..\\..\\x", std::string(300, 'n'), std::string("..\0/..\0x", 8)};
  for (const std::string& name : names) {
    const fs::path p = resolveTexturePath(fbx(), {name, "", kPng});
    EXPECT_EQ(p.parent_path(), cache()) << name;
    // Stem of at most 80, an underscore, 16 hash digits and a four-character extension: 101 in
    // all.
    EXPECT_LE(p.filename().string().size(), 80u + 1 + 16 + 4);
    EXPECT_TRUE(fs::is_regular_file(p));
  }
}

TEST_F(FbxTexturePathTest, ForeignCacheFolderIsRefused) {
  // A link where the per-user folder should be, then a group-writable one.
  const fs::path user = cache().parent_path();
  fs::create_directories(dir_.path() / "elsewhere");
  fs::create_directory_symlink(dir_.path() / "elsewhere", user);
  // Refusing the cache falls back to the path beside the FBX file, though nothing exists there.
  EXPECT_EQ(resolveTexturePath(fbx(), {"maps/x.png", "", kPng}), (models() / "maps" / "x.png").string());
  EXPECT_NE(takeStderr().find("FBX warning: cannot create embedded texture cache '" + cache().string() + "'"),
            std::string::npos);
  // Nothing may have been written through the link.
  EXPECT_TRUE(fs::is_empty(dir_.path() / "elsewhere"));
  // Removes the link itself, not the folder it points to, so that a real folder can take its
  // place.
  fs::remove(user);
  fs::create_directories(user);
  // Sets the mode outright, so the group write bit is present whatever the umask is.
  fs::permissions(user, fs::perms::owner_all | fs::perms::group_all);
  EXPECT_EQ(resolveTexturePath(fbx(), {"maps/x.png", "", kPng}), (models() / "maps" / "x.png").string());
  EXPECT_NE(takeStderr().find("writable by other users"), std::string::npos);
}

}  // namespace
