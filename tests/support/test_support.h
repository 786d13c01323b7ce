#pragma once
// Shared test helpers: capture of std::cout / std::cerr, a fixture that fails
// a test on any standard-error output it did not expect, an environment
// variable set for a scope, and the location of
// the third-party corpus of real files, temporary folders, FIFOs with a
// guard against calls that block on them, and a period meter for
// oscillation tests.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace HX::Test {

// Redirects one standard stream into a string for the capture's lifetime.
class StreamCapture {
 public:
  explicit StreamCapture(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(buffer_.rdbuf())) {}
  ~StreamCapture() { stream_.rdbuf(old_); }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  std::string text() const { return buffer_.str(); }
  // Returns what was captured so far and starts afresh.
  std::string take() {
    std::string s = buffer_.str();
    buffer_.str({});
    return s;
  }

 private:
  std::ostream& stream_;
  std::ostringstream buffer_;
  std::streambuf* old_;
};

// Sets (or unsets, for nullopt) an environment variable for its lifetime and
// restores the previous value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Fails the test when anything reaches std::cerr that the test did not take
// with expectStderr()/takeStderr().
class NoUnexpectedWarnings : public ::testing::Test {
 protected:
  void SetUp() override { capture_.emplace(std::cerr); }
  void TearDown() override {
    const std::string rest = capture_->take();
    capture_.reset();
    EXPECT_EQ(rest, "") << "unexpected output on standard error";
  }
  std::string takeStderr() { return capture_->take(); }

 private:
  std::optional<StreamCapture> capture_;
};

// The real third-party files (../shared/corpus from the project root), or
// nullopt when this checkout has none beside it.
inline std::optional<std::filesystem::path> corpusRoot() {
  namespace fs = std::filesystem;
  const char* src = std::getenv("HALVEX_SOURCE_DIR");
  const fs::path root = src && *src ? fs::path(src) : fs::current_path();
  const fs::path corpus = root / ".." / "shared" / "corpus";
  std::error_code ec;
  if (fs::is_directory(corpus, ec)) return fs::weakly_canonical(corpus, ec);
  return std::nullopt;
}

// A fresh, empty directory under the system temporary directory, removed on
// destruction.
class TempDir {
 public:
  TempDir() {
    namespace fs = std::filesystem;
    // CTest runs test cases as parallel processes whose heap addresses often
    // coincide (ASan in particular), so the process id keeps names apart.
    const std::string name = "halvex-test-" + std::to_string(::getpid()) + "-" +
                             std::to_string(reinterpret_cast<uintptr_t>(this)) + "-" +
                             std::to_string(counter()++);
    path_ = fs::temp_directory_path() / name;
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  static int& counter() {
    static int c = 0;
    return c;
  }
  std::filesystem::path path_;
};

// A fresh, empty directory that is the working directory for as long as it
// lives (for code that writes relative to it, such as the App's captures
// under ./tmp); the previous working directory comes back on destruction.
class WorkingFolder {
 public:
  WorkingFolder() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(folder_.path()); }
  ~WorkingFolder() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  std::filesystem::path previous_;  // first: taken before the folder becomes current
  TempDir folder_;
};

// Makes a FIFO at `path` (nobody ever writes to it: opening it for reading
// blocks forever).
inline std::filesystem::path makeFifo(const std::filesystem::path& path) {
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  return path;
}

// Whether `call` returns (or throws) within `seconds`: it runs in a forked
// child that an alarm ends, so a call that blocks (on a FIFO, say) fails the
// test instead of hanging the test run. Whatever the call does stays in the
// child; run it again in the test to look at its result.
inline bool returnsWithin(int seconds, const std::function<void()>& call) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(static_cast<unsigned>(seconds));
    try {
      call();
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Period of an oscillation from (time, velocity) samples: the mean time between
// successive downward zero crossings of the velocity (0 with fewer than two).
struct PeriodMeter {
  double previous = 0.0, first = -1.0, last = -1.0;
  int count = 0;
  void add(double t, double v) {
    if (previous > 0.0 && v <= 0.0) {
      if (first < 0.0) first = t;
      last = t;
      ++count;
    }
    previous = v;
  }
  double period() const { return count > 1 ? (last - first) / (count - 1) : 0.0; }
};

}  // namespace HX::Test

// Skips the current test when the corpus is absent; otherwise binds `var`.
#define HX_REQUIRE_CORPUS(var)                                                     \
  const auto var##_opt = ::HX::Test::corpusRoot();                                 \
  if (!var##_opt) GTEST_SKIP() << "third-party corpus not found at ../shared/corpus"; \
  const std::filesystem::path var = *var##_opt
