#include "asset/file_contents.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "asset/large_buffers.h"

namespace HX::Asset {

FileContents readFileContents(const std::string& path) {
  using Status = FileContents::Status;
  FileContents result;
  // A directory opens as a stream on Linux and reports a meaningless size.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return result;
  std::ifstream in(path, std::ios::binary);
  if (in.fail() || in.bad()) return result;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) {
    result.status = Status::ReadFailed;
    return result;
  }
  if (size == 0) {
    result.status = Status::Empty;
    return result;
  }
  in.seekg(0, std::ios::beg);
  reserveLarge(result.bytes, static_cast<size_t>(size));
  result.bytes.resize(static_cast<size_t>(size));
  if (!in.read(result.bytes.data(), size)) {
    result.bytes.clear();
    result.status = Status::ReadFailed;
    return result;
  }
  result.status = Status::Ok;
  return result;
}

}  // namespace HX::Asset
