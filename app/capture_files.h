#pragma once
// The folders and file names the App writes its captures under ./tmp with
// (screenshots, camera captures, recordings): names unique per frame and in
// time order in a listing.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace HX {

// "{prefix}{frameIndex}_YYYYmmdd_HHMMSS_mmm", the local time of now (mmm:
// its milliseconds); no extension.
std::string timestampedCaptureName(std::string_view prefix, uint64_t frameIndex);

// Creates `directory` with its missing parents. On failure prints
// `failureFormat` (fmt, on the standard output) with the directory and the
// system's reason, and returns false; never throws for a file system error.
bool makeCaptureDirectory(const std::filesystem::path& directory, const char* failureFormat);

}  // namespace HX
