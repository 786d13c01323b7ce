/*
 * Reads regular files through a stream whose size is measured once on opening, either piecewise or
 * whole, and recognises byte-order marks in text. The whole-file function is a thin layer over the
 * reader: it copies the opening status and turns a later read failure into ReadFailed.
 */
#include "asset/file_contents.h"

#include <algorithm>
#include <fstream>

#include "asset/large_buffers.h"
#include "foundation/regular_file.h"

namespace HX::Asset {
namespace {

constexpr const char* kReadError = "read error";

}  // namespace

FileReader::FileReader(const std::string& path) {
  using Status = FileContents::Status;
  in_ = Foundation::openRegularFile(path);
  if (!in_.is_open()) {
    problem_ = Foundation::openFailureReason(path);
    if (problem_.empty()) problem_ = "does not open";  // it opened once asked again
    // status_ still has its initial OpenFailed here.
    return;
  }
  in_.seekg(0, std::ios::end);
  const std::streamoff size = in_.tellg();
  if (size < 0) {
    status_ = Status::ReadFailed;
    problem_ = kReadError;
    return;
  }
  in_.seekg(0, std::ios::beg);
  size_ = static_cast<uint64_t>(size);
  status_ = size_ == 0 ? Status::Empty : Status::Ok;
}

std::string_view FileReader::read(size_t n) {
  if (status_ != FileContents::Status::Ok) return {};
  buffer_.resize(n);
  in_.read(buffer_.data(), static_cast<std::streamsize>(n));
  // A short read yields a view cut to the bytes received, so callers must use its length, not `n`.
  const auto got = static_cast<size_t>(in_.gcount());
  consumed_ += got;
  return std::string_view(buffer_.data(), got);
}

std::optional<std::string> FileReader::readRest() {
  if (status_ == FileContents::Status::Empty) return std::string();
  if (status_ != FileContents::Status::Ok) return std::nullopt;
  // Bytes consumed can exceed the measured size if the file grew meanwhile; min keeps the unsigned
  // subtraction from wrapping. With size 100 and 120 consumed, the rest is 0.
  const auto rest = static_cast<size_t>(size_ - std::min(size_, consumed_));
  std::string bytes;
  reserveLarge(bytes, rest);
  bytes.resize(rest);
  // Fewer bytes than requested sets the stream's fail state, so a file that shrank gives nothing
  // rather than a partial result.
  if (!in_.read(bytes.data(), static_cast<std::streamsize>(rest))) {
    problem_ = kReadError;
    return std::nullopt;
  }
  consumed_ += rest;
  return bytes;
}

FileContents readFileContents(const std::string& path) {
  using Status = FileContents::Status;
  FileReader reader(path);
  FileContents result;
  result.status = reader.status();
  result.problem = reader.problem();
  if (result.status != Status::Ok) return result;
  std::optional<std::string> bytes = reader.readRest();
  if (!bytes) {
    // The reader's own status stays Ok when readRest fails, so the failure is recorded here.
    result.status = Status::ReadFailed;
    result.problem = reader.problem();
    return result;
  }
  result.bytes = std::move(*bytes);
  return result;
}

const char* unreadableTextEncoding(std::string_view bytes) {
  // Longest mark first: UTF-32 little-endian begins as UTF-16's does.
  static constexpr struct {
    std::string_view mark;
    const char* encoding;
  } kMarks[] = {{std::string_view("\xFF\xFE\0\0", 4), "UTF-32 little-endian"},
                {std::string_view("\0\0\xFE\xFF", 4), "UTF-32 big-endian"},
                {"\xFF\xFE", "UTF-16 little-endian"},
                {"\xFE\xFF", "UTF-16 big-endian"}};
  // The marks holding NULs need their explicit length of 4: measured as a C string, the big-endian
  // one would be empty and match every input.
  for (const auto& m : kMarks)
    if (bytes.starts_with(m.mark)) return m.encoding;
  return nullptr;
}

std::string_view withoutUtf8ByteOrderMark(std::string_view text) {
  // The result views the caller's storage and must not outlive it. Two marks before "v 1" take two
  // passes, removing 6 bytes.
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  while (text.starts_with(kMark)) text.remove_prefix(kMark.size());
  return text;
}

}  // namespace HX::Asset
