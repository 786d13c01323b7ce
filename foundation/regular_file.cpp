#include "foundation/regular_file.h"

#include <system_error>

namespace HX::Foundation {

bool isRegularFile(const std::filesystem::path& path) noexcept {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace HX::Foundation
