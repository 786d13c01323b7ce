// What counts as a regular file for the check made before every user-named
// file is opened: files and links to them, never directories, FIFOs, devices
// or paths that lead nowhere.

#include "foundation/regular_file.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "test_support.h"

namespace HX::Foundation {
namespace {

namespace fs = std::filesystem;

TEST(RegularFile, OnlyFilesAndLinksToFilesAre) {
  const HX::Test::TempDir dir;
  const fs::path file = dir.path() / "file.txt";
  std::ofstream(file) << "x";
  fs::create_symlink(file, dir.path() / "link");
  fs::create_symlink(dir.path() / "absent", dir.path() / "dangling");
  HX::Test::makeFifo(dir.path() / "fifo");
  EXPECT_TRUE(isRegularFile(file));
  EXPECT_TRUE(isRegularFile(dir.path() / "link"));
  EXPECT_FALSE(isRegularFile(dir.path()));
  EXPECT_FALSE(isRegularFile(dir.path() / "fifo"));
  EXPECT_FALSE(isRegularFile("/dev/null"));
  EXPECT_FALSE(isRegularFile(dir.path() / "absent"));
  EXPECT_FALSE(isRegularFile(dir.path() / "dangling"));
  EXPECT_FALSE(isRegularFile(file / "below-a-file"));
  EXPECT_FALSE(isRegularFile(""));
}

}  // namespace
}  // namespace HX::Foundation
