// What counts as a regular file for the check made before every user-named
// file is opened: files and links to them, never directories, FIFOs, devices
// or paths that lead nowhere.

#include "foundation/regular_file.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace HX::Foundation {
namespace {

namespace fs = std::filesystem;

TEST(RegularFile, OnlyFilesAndLinksToFilesAre) {
  const HX::Test::TempDir dir;
  const fs::path file = dir.path() / "file.txt";
  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed before it is examined.
  std::ofstream(file) << "x";
  fs::create_symlink(file, dir.path() / "link");
  // A symbolic link can be created without its target, and nothing named "absent" is ever made
  // here.
  fs::create_symlink(dir.path() / "absent", dir.path() / "dangling");
  // Opening a FIFO for reading can block until a writer appears, which is why it has to be told
  // apart beforehand.
  HX::Test::makeFifo(dir.path() / "fifo");
  EXPECT_TRUE(isRegularFile(file));
  EXPECT_TRUE(isRegularFile(dir.path() / "link"));
  EXPECT_FALSE(isRegularFile(dir.path()));
  EXPECT_FALSE(isRegularFile(dir.path() / "fifo"));
  EXPECT_FALSE(isRegularFile("/dev/null"));
  EXPECT_FALSE(isRegularFile(dir.path() / "absent"));
  EXPECT_FALSE(isRegularFile(dir.path() / "dangling"));
  // Looking below a file fails with an error other than "not found"; the answer must still be
  // false, not an exception.
  EXPECT_FALSE(isRegularFile(file / "below-a-file"));
  EXPECT_FALSE(isRegularFile(""));
}

// The reason every loader appends to its "cannot open" message.
TEST(RegularFile, OpenFailureReasonSaysWhyInTheSystemsWords) {
  const HX::Test::TempDir dir;
  const fs::path file = dir.path() / "file.txt";
  std::ofstream(file) << "x";
  fs::create_symlink(dir.path() / "absent", dir.path() / "dangling");
  HX::Test::makeFifo(dir.path() / "fifo");
  // Capitalized reasons are the system's own error texts. The lower-case ones describe things that
  // exist but are not regular files, where opening may well succeed and leave no system error to
  // quote.
  const std::pair<fs::path, std::string> cases[] = {
      {file, ""},
      {dir.path() / "absent", "No such file or directory"},
      {dir.path() / "dangling", "No such file or directory"},
      {"", "No such file or directory"},
      {file / "below-a-file", "Not a directory"},
      {dir.path(), "is a directory"},
      {dir.path() / "fifo", "is not a regular file"},
      {"/dev/null", "is not a regular file"},
  };
  for (const auto& [path, reason] : cases) EXPECT_EQ(openFailureReason(path), reason) << path;
}

TEST(RegularFile, OpenFailureReasonOfAFileWithoutReadPermission) {
  // Root bypasses permission bits, so the expected failure could not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const HX::Test::TempDir dir;
  const fs::path file = dir.path() / "secret.txt";
  std::ofstream(file) << "x";
  // The file still exists and is regular, so only its access rights can explain the failure.
  fs::permissions(file, fs::perms::none);
  EXPECT_EQ(openFailureReason(file), "Permission denied");
}

}  // namespace
}  // namespace HX::Foundation
