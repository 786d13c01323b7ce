#include "foundation/regular_file.h"

#include <system_error>

namespace HX::Foundation {

bool isRegularFile(const std::filesystem::path& path) noexcept {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::ifstream openRegularFile(const std::filesystem::path& path, std::ios::openmode mode) {
  std::ifstream in;
  if (isRegularFile(path)) in.open(path, mode | std::ios::in);
  return in;
}

}  // namespace HX::Foundation
