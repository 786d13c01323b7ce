#pragma once
// Fakes for the App's system seams in tests: a wall clock that moves only
// when the App sleeps or the test advances it, and a keyboard whose pressed
// keys the test names.

#include <set>

#include <GLFW/glfw3.h>

namespace HX::Test {

struct FakeClock {
  static inline double now = 100.0;
  static double read() { return now; }
  static void sleep(int ms) { now += ms / 1000.0; }
};

// The keys in `down` are pressed.
struct FakeKeys {
  static inline std::set<int> down;
  static int get(GLFWwindow*, int key) { return down.count(key) ? GLFW_PRESS : GLFW_RELEASE; }
};

}  // namespace HX::Test
