#pragma once
// Test helper: replaces the X resource database string (the root window's
// RESOURCE_MANAGER property) of the server on DISPLAY for as long as it
// lives. Its connection stays open meanwhile: Xvfb resets (and forgets root
// properties) when its last client leaves, as GLFW's does at glfwTerminate.
// Kept apart from the tests because Xlib's macros (None, Bool, Status) clash
// with GoogleTest.

#include <string>

namespace HX::Test {

class XResources {
 public:
  explicit XResources(const std::string& resources);
  ~XResources();
  XResources(const XResources&) = delete;
  XResources& operator=(const XResources&) = delete;

  // False when the display could not be opened.
  bool applied() const { return display_ != nullptr; }

 private:
  void* display_ = nullptr;  // Display*
};

}  // namespace HX::Test
