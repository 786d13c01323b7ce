#pragma once
// The X server's own pointer on the test display, moved and pressed through
// XTest (Xlib stays inside this file: its macros clash with other headers).

#include <functional>
#include <string>

namespace HX::Test {

// Moves the pointer to screen position (x, y), presses and releases the
// left button; `step` runs after each server event has been flushed (the
// caller's frames, which poll GLFW). False with `error` set when the display
// or its XTest extension is missing.
bool serverClick(int x, int y, const std::function<void()>& step, std::string* error);

}  // namespace HX::Test
