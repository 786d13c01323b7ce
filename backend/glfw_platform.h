#pragma once
// GLFW start-up for the engine: chooses the window-system platform before
// glfwInit (X11 unless only a Wayland display is available; unhinted, GLFW
// tries Wayland first and libwayland complains on stderr when
// XDG_RUNTIME_DIR is unset) and the context hints of the engine's windows.

namespace HX::Backend {

// Sets the GLFW_PLATFORM init hint from the environment; call before every
// glfwInit.
void hintGlfwPlatform();

// The engine's window hints: an OpenGL 4.1 core context, window hidden (it is
// shown later unless headless). Nothing else: a forward-compatible context
// would make llvmpipe refuse line widths above 1. Call after glfwInit.
void hintGlfwCoreContext();

}  // namespace HX::Backend
