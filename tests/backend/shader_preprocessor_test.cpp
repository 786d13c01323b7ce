// Import expansion of shader sources, on temporary file trees.

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "backend/shader_preprocessor.h"
#include "test_support.h"

namespace HX::Backend {
namespace {

namespace fs = std::filesystem;

// Builds small shader trees in a temporary directory and compares the expanded text, the
// dependency list and the error messages exactly. The tests create files with write(), run the
// loader on the top file, and build the expected paths with canonical(), because dependencies and
// errors carry canonical paths rather than the spelling used in the import line. Expected failures
// go through errorOf(), which turns the exception into a string. GoogleTest makes a new fixture
// object per test, so the directory is new as well and names such as a.glsl can recur.
class ShaderPreprocessor : public ::testing::Test {
 protected:
  // Binary mode keeps "\r\n" and a missing final newline exactly as given. The temporary stream
  // closes at the end of its statement, so the file is complete before the path is returned.
  fs::path write(const std::string& relative, const std::string& text) {
    const fs::path path = dir.path() / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // weakly_canonical accepts a path whose tail does not exist, which the expected names of
  // gone.glsl and nowhere.fs need; plain canonical would throw for them.
  std::string canonical(const std::string& relative) { return fs::weakly_canonical(dir.path() / relative).string(); }
  std::string errorOf(const fs::path& path) {
    try {
      loadShaderSourceWithDependencies(path.string());
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    // This text matches none of the expected messages, so a load that wrongly succeeds shows up as
    // a readable mismatch.
    return "no exception";
  }
  HX::Test::TempDir dir;
};

TEST_F(ShaderPreprocessor, FileWithoutFinalNewlineGetsOne) {
  const auto top = write("a.vs", "#version 410 core\nvoid main() {}");
  const auto result = loadShaderSourceWithDependencies(top.string());
  EXPECT_EQ(result.source, "#version 410 core\nvoid main() {}\n");
  EXPECT_EQ(result.dependencies, std::vector<std::string>{canonical("a.vs")});
  EXPECT_EQ(loadShaderSource(top.string()), result.source);
}

TEST_F(ShaderPreprocessor, ImportLinesAreExpandedRelativeToTheImporter) {
  write("shaders/common.glsl", "float common();\n");
  write("shaders/rhi/light.glsl", "#import \"../common.glsl\"\nfloat light();\n");
  // The first import has blanks before it and a comment after it; both vanish with the line when
  // it is replaced.
  const auto top = write("shaders/rhi/forward.fs",
                         "#version 410 core\n  \t#import \"light.glsl\" // lighting\n#import \"../common.glsl\"\nvoid main() {}\n");
  const auto result = loadShaderSourceWithDependencies(top.string());
  // An import line becomes the file's text plus a newline of its own. As common.glsl already ends
  // in a newline, an empty line follows it, and light.glsl brings its own expanded copy along, so
  // the text of common.glsl appears twice.
  EXPECT_EQ(result.source,
            "#version 410 core\n"
            "float common();\n\nfloat light();\n\n"
            "float common();\n\n"
            "void main() {}\n");
  // Dependencies stand in the order of first visit, the top file first. common.glsl is reached
  // twice but listed once.
  EXPECT_EQ(result.dependencies, (std::vector<std::string>{canonical("shaders/rhi/forward.fs"),
                                                           canonical("shaders/rhi/light.glsl"),
                                                           canonical("shaders/common.glsl")}));
}

TEST_F(ShaderPreprocessor, LinesThatAreNotImportsPassThroughUnchanged) {
  const std::string text =
      "#import\n#importx \"a.glsl\"\n#import\"a.glsl\"\n#import <a.glsl>\n#import \"a.glsl\n  #import \"\" \n";
  const auto top = write("t.fs", text);
  EXPECT_EQ(loadShaderSource(top.string()), text);
}

TEST_F(ShaderPreprocessor, EmptyImportLeavesOneEmptyLineAndEmptyFileNone) {
  write("empty.glsl", "");
  // The import adds nothing but its own newline: "a\n" + "" + "\n" + "b\n". Loaded on its own, the
  // empty file stays empty and does not get the final newline that an unfinished last line gets.
  const auto top = write("t.fs", "a\n#import \"empty.glsl\"\nb\n");
  EXPECT_EQ(loadShaderSource(top.string()), "a\n\nb\n");
  EXPECT_EQ(loadShaderSource((dir.path() / "empty.glsl").string()), "");
}

TEST_F(ShaderPreprocessor, CarriageReturnsStayAtTheEndOfTheirLines) {
  write("b.glsl", "b\r\n");
  const auto top = write("t.fs", "a\r\n#import \"b.glsl\"\r\nc\r\n");
  // The carriage return of the import line goes away with that line, so the newline added after
  // "b\r\n" is a bare "\n".
  EXPECT_EQ(loadShaderSource(top.string()), "a\r\nb\r\n\nc\r\n");
}

TEST_F(ShaderPreprocessor, CyclesAndMissingFilesFailNamingTheFile) {
  write("a.glsl", "#import \"b.glsl\"\n");
  write("b.glsl", "#import \"a.glsl\"\n");
  const auto self = write("self.glsl", "#import \"self.glsl\"\n");
  // The folder sub does not exist; the message must still name the path with "sub/.." folded away.
  const auto missing = write("m.glsl", "#import \"sub/../gone.glsl\"\n");
  // Written for its parent directory: importing or loading a folder must fail like a missing file.
  write("folder/inside.glsl", "");
  const auto folder = write("f.glsl", "#import \"folder\"\n");
  EXPECT_EQ(errorOf(dir.path() / "a.glsl"), "Recursive shader include detected: " + canonical("a.glsl"));
  EXPECT_EQ(errorOf(self), "Recursive shader include detected: " + canonical("self.glsl"));
  EXPECT_EQ(errorOf(missing), "Failed to open shader file: " + canonical("gone.glsl"));
  EXPECT_EQ(errorOf(dir.path() / "nowhere.fs"), "Failed to open shader file: " + canonical("nowhere.fs"));
  EXPECT_EQ(errorOf(folder), "Failed to open shader file: " + canonical("folder"));
  EXPECT_EQ(errorOf(dir.path() / "folder"), "Failed to open shader file: " + canonical("folder"));
  // A FIFO would block the open until something writes to it.
  HX::Test::makeFifo(dir.path() / "fifo.glsl");
  const auto viaFifo = write("p.glsl", "#import \"fifo.glsl\"\n");
  // The time limit turns a blocked open into a failure, and ASSERT leaves the test before the
  // unguarded call below could hang.
  ASSERT_TRUE(HX::Test::returnsWithin(20, [&] { errorOf(viaFifo); })) << "blocked on a FIFO";
  EXPECT_EQ(errorOf(viaFifo), "Failed to open shader file: " + canonical("fifo.glsl"));
}

// A file is known by its canonical path: reached through a symbolic link it
// is listed once under its real path, and a cycle through the link is a cycle.
TEST_F(ShaderPreprocessor, FilesReachedThroughSymbolicLinksAreOneFile) {
  write("real/shared.glsl", "float shared();\n");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  const auto top = write("t.fs", "#import \"link/shared.glsl\"\n#import \"real/shared.glsl\"\n");
  const auto result = loadShaderSourceWithDependencies(top.string());
  EXPECT_EQ(result.source, "float shared();\n\nfloat shared();\n\n");
  EXPECT_EQ(result.dependencies, (std::vector<std::string>{canonical("t.fs"), canonical("real/shared.glsl")}));
  write("real/loop.glsl", "#import \"../link/loop.glsl\"\n");
  EXPECT_EQ(errorOf(dir.path() / "link" / "loop.glsl"), "Recursive shader include detected: " + canonical("real/loop.glsl"));
}

}  // namespace
}  // namespace HX::Backend
