#pragma once
// GLFW start-up for the engine: the window-system platform chosen before
// glfwInit, the context hints of the engine's windows, and the one way to
// make and destroy a window with the engine's OpenGL context.
//
// Platform: X11 when DISPLAY is set, Wayland when only WAYLAND_DISPLAY is
// (unhinted, GLFW tries Wayland first and libwayland complains on stderr
// when XDG_RUNTIME_DIR is unset), and GLFW's null platform when there is no
// display at all, or the display named cannot be reached. On the null
// platform windows exist for GLFW's bookkeeping (sizes, input state, time)
// but have no window system and no GLFW context: each gets a windowless EGL
// context instead (WindowlessGLContext), made current through
// makeContextCurrent like any other (gl_context.h).

#include <string>

struct GLFWwindow;

namespace HX::Backend {

// Sets the GLFW_PLATFORM init hint from the environment as above.
void hintGlfwPlatform();

// glfwInit on the hinted platform; when a window system was hinted and GLFW
// cannot reach it, glfwInit again on the null platform (GLFW's error callback
// has reported why). Returns whether GLFW is initialised.
bool initGlfw();

// True when GLFW runs on its null platform (after initGlfw).
bool glfwIsWindowless();

// The engine's window hints: an OpenGL 4.1 core context, window hidden (it is
// shown later unless headless). Nothing else: a forward-compatible context
// would make llvmpipe refuse line widths above 1. On the null platform the
// window gets no client API (its context is a windowless one). Call after
// glfwInit.
void hintGlfwCoreContext();

// A hidden width x height window with the engine's context, current on the
// calling thread; null on failure with the reason in *error (GLFW's error
// callback, when one is installed, has seen GLFW's own).
GLFWwindow* createContextWindow(int width, int height, const char* title, std::string* error);

// Destroys a window of createContextWindow with its context.
void destroyContextWindow(GLFWwindow* window);

}  // namespace HX::Backend
