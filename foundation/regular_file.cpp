/*
 * Checks that a path is a regular file before opening it, words the reason when a file does not
 * open, and replaces files by way of a temporary. openFailureReason looks the path up afresh, so
 * it describes the path as it is when asked, not as it was at the failure. Failures come back as
 * values: an unopened stream, a text or an error code.
 */
#include "foundation/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace HX::Foundation {

bool isRegularFile(const std::filesystem::path& path) noexcept {
  std::error_code error;
  // The overload taking an error_code returns false instead of throwing, as noexcept needs.
  return std::filesystem::is_regular_file(path, error);
}

std::ifstream openRegularFile(const std::filesystem::path& path, std::ios::openmode mode) {
  std::ifstream in;
  if (isRegularFile(path)) in.open(path, mode | std::ios::in);
  return in;
}

std::string openFailureReason(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error) return error.message();
  if (std::filesystem::is_directory(status)) return "is a directory";
  if (!std::filesystem::is_regular_file(status)) return "is not a regular file";
  // A regular file's open does not block; it fails for want of permission
  // (not as root), or for a limit of the process.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::generic_category().message(errno);
  ::close(fd);
  return {};
}

std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view content,
                                    bool* created) noexcept {
  if (created) *created = false;
  try {
    // Per process and call: two writers of one file never share a temporary.
    static std::atomic<unsigned> counter{0};
    // Staying in the target's folder keeps the rename within one file system; process 812's first
    // call for a.json makes .tmp-812-0-a.json.
    const std::filesystem::path tmp =
        path.parent_path() / (".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                              path.filename().string());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return {errno, std::generic_category()};
    if (created) *created = true;
    int error = 0;
    // A short write moves `at` on and the rest is tried again; EINTR only retries, and a zero
    // return becomes EIO so that the loop ends.
    for (size_t at = 0; error == 0 && at < content.size();) {
      const ssize_t n = ::write(fd, content.data() + at, content.size() - at);
      if (n > 0) {
        at += static_cast<size_t>(n);
      } else if (!(n < 0 && errno == EINTR)) {
        error = n < 0 ? errno : EIO;
      }
    }
    // Closing can report a delayed write error, so it is checked before the rename; an earlier
    // error is kept.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(tmp.c_str());
    return error == 0 ? std::error_code() : std::error_code(error, std::generic_category());
  } catch (...) {  // the temporary's name could not be made
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

}  // namespace HX::Foundation
