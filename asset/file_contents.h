#pragma once
// Whole-file reading for the text and binary importers: one read into one
// buffer, with the failure kinds the importers report differently.

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace HX::Asset {

struct FileContents {
  enum class Status { Ok, OpenFailed, Empty, ReadFailed };
  Status status = Status::OpenFailed;
  std::string bytes;  // the whole file when status is Ok, else empty
  // Why it failed when status is OpenFailed (Foundation::openFailureReason:
  // "No such file or directory", "is a directory", ...) or ReadFailed ("read
  // error"); else empty. Loaders append it to their own message.
  std::string problem;
};

// Reads a file front to back in pieces through one reused buffer, for
// importers that parse sequentially and need not hold the whole file.
class FileReader {
 public:
  // Opens `path` when it is a regular file; status() is what
  // readFileContents would report (Ok, OpenFailed, Empty, or ReadFailed when
  // the size cannot be told).
  explicit FileReader(const std::string& path);

  FileContents::Status status() const { return status_; }
  // As FileContents::problem, for the status and for a failed readRest.
  const std::string& problem() const { return problem_; }
  uint64_t size() const { return size_; }

  // The next `n` bytes, or fewer at the end of the file or after a read
  // error; valid until the next call.
  std::string_view read(size_t n);
  // All bytes not read yet, or nothing when they cannot all be read.
  std::optional<std::string> readRest();

 private:
  std::ifstream in_;
  FileContents::Status status_ = FileContents::Status::OpenFailed;
  std::string problem_;
  uint64_t size_ = 0;
  uint64_t consumed_ = 0;
  std::string buffer_;
};

// Reads `path` whole. Anything that is not a regular file (a directory, a
// FIFO, a device; see Foundation::isRegularFile) is OpenFailed without being
// opened, like a file that does not open; a file of size 0 is Empty. Never throws except
// std::bad_alloc.
FileContents readFileContents(const std::string& path);

// The encoding that a byte-order mark at the start of `bytes` announces when
// it is one the text readers cannot read ("UTF-16 little-endian", "UTF-32
// big-endian", ...), else null. Read as bytes, such a file holds a NUL beside
// every character and no statement at all. (A UTF-8 mark is not one of them.)
const char* unreadableTextEncoding(std::string_view bytes);

// `text` without the UTF-8 byte-order marks that some editors write at its
// start (a file saved twice by such editors holds two); left in, a mark
// would join the first statement's keyword and that statement (a vertex, a
// newmtl) would be skipped as unknown.
std::string_view withoutUtf8ByteOrderMark(std::string_view text);

}  // namespace HX::Asset
