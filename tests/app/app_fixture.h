#pragma once
// The App tests' fixture: a fake wall clock for the App's time seam and a
// test case on the Xvfb helper's display with an assets root of its own.

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <link.h>
#include <string>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/app.h"
#include "gl_test_context.h"
#include "test_support.h"

namespace HX::Test {

// A fake wall clock for the App's time seam.
struct FakeClock {
  static inline double now = 100.0;
  static double read() { return now; }
  static void sleep(int ms) { now += ms / 1000.0; }
};

// Every App test runs in its own process (one CTest case each) on the
// helper's display, with an assets root of its own holding
// a copy of the shipped shaders and fonts.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(HX::Test::ensureGlfw(&error)) << error;
    const std::filesystem::path root = dir_.path();
    const char* src = std::getenv("HALVEX_SOURCE_DIR");
    const std::filesystem::path assets = std::filesystem::path(src ? src : ".") / "assets";
    std::filesystem::copy(assets / "shaders", root / "shaders", std::filesystem::copy_options::recursive);
    for (const char* font : {"fonts/IconFont/fa-solid-900.ttf", "fonts/dejavu/DejaVuSans.ttf"}) {
      std::filesystem::create_directories((root / font).parent_path());
      std::filesystem::copy_file(assets / font, root / font);
    }
    setenv("HALVEX_ASSETS_ROOT", root.c_str(), 1);
    FakeClock::now = 100.0;
  }
  void TearDown() override { unsetenv("HALVEX_ASSETS_ROOT"); }

  void initialize(App& app, UpAxis up = UpAxis::Y, bool hideUI = false) {
    app.setSystemHooks({FakeClock::read, FakeClock::sleep, glfwGetKey});
    app.initialize(320, 240, hideUI, up, Backend::BackendType::OPENGL, Scene::BackendType::NATIVE, true);
    ImGui::GetIO().IniFilename = nullptr;
    pinGlLibraries();
  }

  // The App's destructor terminates GLFW, which unloads the GL libraries
  // and the driver; kept mapped, sanitizer reports at exit can name
  // their frames.
  static void pinGlLibraries() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
          const std::string name = info->dlpi_name ? info->dlpi_name : "";
          if (name.find("/dri/") != std::string::npos || name.find("libOpenGL") != std::string::npos ||
              name.find("libGL") != std::string::npos) {
            dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
          }
          return 0;
        },
        nullptr);
  }

  HX::Test::TempDir dir_;
};

}  // namespace HX::Test
