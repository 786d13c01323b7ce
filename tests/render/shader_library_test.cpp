// The shader source cache: canonical keys, staleness by write times, one
// generation step per reload or invalidation, and shared use from threads.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "render/shader_library.h"
#include "test_support.h"

namespace HX {
namespace {

namespace fs = std::filesystem;

class ShaderLibraryTest : public ::testing::Test {
 protected:
  fs::path write(const std::string& relative, const std::string& text) {
    const fs::path path = dir.path() / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Rewrites a file and moves its time on by a second, so the change shows
  // whatever the file system's time granularity.
  void rewrite(const std::string& relative, const std::string& text) {
    const fs::path path = dir.path() / relative;
    const auto before = fs::last_write_time(path);
    write(relative, text);
    fs::last_write_time(path, before + std::chrono::seconds(1));
  }
  std::string path(const std::string& relative) const { return (dir.path() / relative).string(); }
  HX::Test::TempDir dir;
  ShaderLibrary library;
};

TEST_F(ShaderLibraryTest, StartsAtGenerationOneAndLoadingDoesNotAdvanceIt) {
  EXPECT_EQ(library.generation(), 1u);
  write("a.vs", "a\n");
  write("b.vs", "b\n");
  EXPECT_EQ(library.load(path("a.vs")), "a\n");
  EXPECT_EQ(library.load(path("b.vs")), "b\n");
  EXPECT_EQ(library.generation(), 1u);
  EXPECT_EQ(library.size(), 2u);
}

TEST_F(ShaderLibraryTest, TwoPathFormsOfOneFileShareOneEntry) {
  write("shaders/shadow.vs", "shadow\n");
  const std::string& first = library.load(path("shaders/shadow.vs"));
  const std::string& second = library.load((dir.path() / "shaders" / "." / "shadow.vs").string());
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(library.size(), 1u);
}

TEST_F(ShaderLibraryTest, EmptyPathIsRefused) {
  EXPECT_THROW(
      {
        try {
          library.load("");
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "ShaderLibrary requires a shader path");
          throw;
        }
      },
      std::invalid_argument);
}

TEST_F(ShaderLibraryTest, MissingFileFailsWithItsCanonicalPathAndCachesNothing) {
  write("a.vs", "a\n");
  library.load(path("a.vs"));
  const std::string missing = path("missing.vs");
  try {
    library.load(missing);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to open shader file: " + fs::weakly_canonical(missing).string());
  }
  EXPECT_EQ(library.size(), 1u);
  write("missing.vs", "now here\n");
  EXPECT_EQ(library.load(missing), "now here\n");
}

// Which file of a two-file import tree is rewritten: the cached file or the
// file it imports. Either makes the entry stale.
class ShaderLibraryRewrite : public ShaderLibraryTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ShaderLibraryRewrite, LoadKeepsOldTextUntilReloadThenGenerationGrowsByOne) {
  write("common.glsl", "common\n");
  write("a.vs", "#import \"common.glsl\"\na\n");
  write("b.vs", "#import \"common.glsl\"\nb\n");
  ASSERT_EQ(library.load(path("a.vs")), "common\n\na\n");
  ASSERT_EQ(library.load(path("b.vs")), "common\n\nb\n");
  const std::string rewritten = GetParam();
  rewrite(rewritten, rewritten == "common.glsl" ? "changed\n" : "#import \"common.glsl\"\nA\n");
  EXPECT_EQ(library.load(path("a.vs")), "common\n\na\n");
  EXPECT_TRUE(library.reloadChanged());
  EXPECT_EQ(library.load(path("a.vs")), rewritten == "common.glsl" ? "changed\n\na\n" : "common\n\nA\n");
  EXPECT_EQ(library.generation(), 2u);  // both entries may have reloaded: one step
  EXPECT_FALSE(library.reloadChanged());
  EXPECT_EQ(library.generation(), 2u);
}

INSTANTIATE_TEST_SUITE_P(CachedOrImportedFile, ShaderLibraryRewrite, ::testing::Values("a.vs", "common.glsl"));

TEST_F(ShaderLibraryTest, ReloadWithNothingTouchedChangesNothing) {
  write("a.vs", "a\n");
  library.load(path("a.vs"));
  EXPECT_FALSE(library.reloadChanged());
  EXPECT_EQ(library.generation(), 1u);
}

TEST_F(ShaderLibraryTest, ReloadAfterImportDeletedFailsNamingItAndKeepsGeneration) {
  write("common.glsl", "common\n");
  write("a.vs", "#import \"common.glsl\"\na\n");
  const std::string& text = library.load(path("a.vs"));
  fs::remove(dir.path() / "common.glsl");
  try {
    library.reloadChanged();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Failed to open shader file: " + fs::weakly_canonical(dir.path() / "common.glsl").string());
  }
  EXPECT_EQ(library.generation(), 1u);
  EXPECT_EQ(library.load(path("a.vs")), "common\n\na\n");
  EXPECT_EQ(&library.load(path("a.vs")), &text);
}

TEST_F(ShaderLibraryTest, InvalidateAdvancesEvenWhenEmptyAndLoadsReadAgain) {
  library.invalidate();
  EXPECT_EQ(library.generation(), 2u);
  write("a.vs", "a\n");
  library.load(path("a.vs"));
  write("a.vs", "b\n");
  library.invalidate();
  EXPECT_EQ(library.size(), 0u);
  EXPECT_EQ(library.generation(), 3u);
  EXPECT_EQ(library.load(path("a.vs")), "b\n");
}

TEST_F(ShaderLibraryTest, EntryIsStaleWhenItsListsDifferInLengthAndFreshWhenEmpty) {
  write("a.vs", "a\n");
  ShaderLibrary::Entry entry = ShaderLibrary::loadEntry(ShaderLibrary::canonicalKey(path("a.vs")));
  EXPECT_FALSE(ShaderLibrary::changed(entry));
  entry.writeTimes.push_back(entry.writeTimes.front());
  EXPECT_TRUE(ShaderLibrary::changed(entry));
  EXPECT_FALSE(ShaderLibrary::changed(ShaderLibrary::Entry{}));
}

// Four threads load and reload one library; under TSan this shows that every
// member call holds the one lock. No file changes while they run: a reload
// that replaced an entry (or an invalidation) would end the life of a text
// another thread is still copying, which the lifetime rule leaves to callers.
TEST_F(ShaderLibraryTest, FourThreadsLoadAndReloadSafely) {
  std::vector<std::string> paths, texts;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "s" + std::to_string(i) + ".vs";
    texts.push_back("shader " + std::to_string(i) + "\n");
    write(name, texts.back());
    paths.push_back(path(name));
  }
  std::vector<std::thread> threads;
  std::atomic<int> wrongTexts{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        const int file = (t + round) % 4;
        const std::string text = library.load(paths[file]);
        if (text != texts[file]) ++wrongTexts;
        if (round % 10 == 0) library.reloadChanged();
        (void)library.generation();
        (void)library.size();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrongTexts.load(), 0);
  EXPECT_EQ(library.size(), 4u);
  EXPECT_EQ(library.generation(), 1u);
}

struct DefinesCase {
  const char* name;
  const char* source;
  std::vector<std::string> defines;
  const char* expected;
};

class ShaderLibraryDefines : public ::testing::TestWithParam<DefinesCase> {};

// Defines go right after #version (which must stay the first directive),
// else on top; the cached text itself is never changed.
TEST_P(ShaderLibraryDefines, InsertsOneLinePerNameAfterTheVersionLine) {
  const DefinesCase& c = GetParam();
  EXPECT_EQ(ShaderLibrary::withDefines(c.source, c.defines), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShaderLibraryDefines,
    ::testing::Values(
        DefinesCase{"AfterVersion", "#version 410 core\nvoid main() {}\n", {"A", "B"},
                    "#version 410 core\n#define A\n#define B\nvoid main() {}\n"},
        DefinesCase{"CommentBeforeVersion", "// x\n#version 410 core\nvoid main() {}\n", {"A"},
                    "// x\n#version 410 core\n#define A\nvoid main() {}\n"},
        DefinesCase{"VersionLastLine", "#version 410 core", {"A"}, "#version 410 core\n#define A\n"},
        DefinesCase{"NoVersion", "void main() {}\n", {"A"}, "#define A\nvoid main() {}\n"},
        DefinesCase{"NoNames", "#version 410 core\nx\n", {}, "#version 410 core\nx\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace HX
