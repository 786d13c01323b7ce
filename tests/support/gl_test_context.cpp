/*
 * Gives a test process one GLFW initialisation and hidden windows with an OpenGL context. Both
 * entry points pass through a single guarded start-up, which may launch a private Xvfb, and then
 * report its stored outcome. The first caller therefore settles the platform for later ones. Exit
 * handlers shut down GLFW and the server.
 */
#include "gl_test_context.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <GLFW/glfw3.h>

#include "backend/glfw_platform.h"

namespace HX::Test {

namespace {

std::string& glfwErrorText() {
  static std::string text;
  return text;
}

// The null check matters because appending a null pointer to a std::string is undefined.
void recordGlfwError(int code, const char* description) {
  glfwErrorText() = std::to_string(code) + ": " + (description ? description : "");
}

// Positive only while a server started here is running. Resetting it lets stopXvfb run again at
// exit after a failed start.
pid_t xvfbPid = -1;

void stopXvfb() {
  if (xvfbPid > 0) {
    kill(xvfbPid, SIGTERM);
    waitpid(xvfbPid, nullptr, 0);
    xvfbPid = -1;
  }
}

// Starts Xvfb on a display number of its own choosing; returns ":N" or "".
std::string startXvfb(std::string* error) {
  int fds[2];
  if (pipe(fds) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return {};
  }
  const pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return {};
  }
  if (pid == 0) {
    close(fds[0]);
    const int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      dup2(devNull, STDIN_FILENO);
      dup2(devNull, STDOUT_FILENO);
      dup2(devNull, STDERR_FILENO);
    }
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    // Reached only when exec fails. Unlike exit, _exit skips the exit handlers and stream buffers
    // inherited from the parent.
    _exit(127);
  }
  // With the parent's write end closed, a server that dies ends the read at once instead of
  // holding it until the ten-second timeout.
  close(fds[1]);
  xvfbPid = pid;
  std::atexit(stopXvfb);
  std::string number;
  char c = 0;
  pollfd waitFor{fds[0], POLLIN, 0};
  // Xvfb writes the display number and a newline once it accepts clients.
  while (poll(&waitFor, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    *error = "Xvfb did not report a display (is the xvfb package installed?)";
    stopXvfb();
    return {};
  }
  return ":" + number;
}

// GLFW's platform is fixed by the first glfwInit of the process.
std::once_flag initOnce;
bool initialised = false;
std::string initFailure;

// Only the first call's needDisplay counts. A failed start returns normally from the lambda, so it
// is final and not retried.
void initOnceWith(bool needDisplay) {
  std::call_once(initOnce, [needDisplay] {
    glfwSetErrorCallback(recordGlfwError);
    const char* display = std::getenv("DISPLAY");
    if (!(display && *display) && needDisplay) {
      const std::string started = startXvfb(&initFailure);
      if (started.empty()) return;
      setenv("DISPLAY", started.c_str(), 1);
    }
    // Without a display, or one that cannot be opened, the engine's start-up
    // falls back to the null platform: a test that asked for a display then
    // gets a private server instead.
    initialised = HX::Backend::initGlfw();
    if (initialised && needDisplay && HX::Backend::glfwIsWindowless()) {
      // glfwInit does nothing while GLFW is initialised, so it must be shut down before the new
      // DISPLAY can take effect.
      glfwTerminate();
      const std::string started = startXvfb(&initFailure);
      initialised = false;
      if (started.empty()) return;
      setenv("DISPLAY", started.c_str(), 1);
      initialised = HX::Backend::initGlfw() && !HX::Backend::glfwIsWindowless();
    }
    if (!initialised) {
      initFailure = "glfwInit failed: " + glfwErrorText();
      return;
    }
    // Exit handlers run in reverse order, so GLFW closes its connection before stopXvfb,
    // registered earlier, ends the server.
    std::atexit(glfwTerminate);
  });
}

bool windowSystemRequested() {
  const char* value = std::getenv("HALVEX_TEST_WINDOW_SYSTEM");
  return value && std::string(value) == "1";
}

}  // namespace

// RTLD_NOLOAD limits dlopen to libraries already present, and RTLD_NODELETE keeps them mapped
// through later dlclose calls.
void pinGlLibraries() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        // The main program has an empty name.
        if (info->dlpi_name && *info->dlpi_name) dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        // Zero continues the iteration; another value would stop it.
        return 0;
      },
      nullptr);
}

bool ensureGlfw(std::string* error) {
  initOnceWith(windowSystemRequested());
  if (!initialised && error) *error = initFailure;
  return initialised;
}

bool ensureDisplay(std::string* error) {
  initOnceWith(true);
  const bool ok = initialised && !HX::Backend::glfwIsWindowless();
  // An earlier ensureGlfw may have settled on the null platform, which cannot be changed here.
  if (!ok && error) *error = initialised ? "GLFW already runs without a window system in this process" : initFailure;
  return ok;
}

std::string lastGlfwError() { return glfwErrorText(); }

GLTestWindow::GLTestWindow(int width, int height) {
  std::string error;
  if (!ensureGlfw(&error)) throw std::runtime_error("no display for OpenGL tests: " + error);
  // Window hints persist between windows, so those of an earlier one are cleared first.
  glfwDefaultWindowHints();
  std::string reason;
  window_ = HX::Backend::createContextWindow(width, height, "Halvex test", &reason);
  if (!window_) throw std::runtime_error("no OpenGL test window: " + reason);
  pinGlLibraries();
}

GLTestWindow::~GLTestWindow() { destroy(); }

void GLTestWindow::destroy() {
  // Lets the destructor follow an early destroy.
  if (!window_) return;
  HX::Backend::destroyContextWindow(window_);
  window_ = nullptr;
}

}  // namespace HX::Test
