#pragma once
// Whole-file reading for the text and binary importers: one read into one
// buffer, with the failure kinds the importers report differently.

#include <string>

namespace HX::Asset {

struct FileContents {
  enum class Status { Ok, OpenFailed, Empty, ReadFailed };
  Status status = Status::OpenFailed;
  std::string bytes;  // the whole file when status is Ok, else empty
};

// Reads `path` whole. A directory or anything else that does not open as a
// file is OpenFailed; a file of size 0 is Empty. Never throws except
// std::bad_alloc.
FileContents readFileContents(const std::string& path);

}  // namespace HX::Asset
