#pragma once
// Keeps another X client's destruction of the App's window (xdotool
// windowclose, XKillClient on a window) from ending the process. Xlib's
// default handler prints "X Error of failed request: BadDrawable" and exits
// with status 1 at the next request that names the gone window (the buffer
// swap, the context switch, GLFW's own destroy). While a window is watched,
// X errors that name it or its GLX drawable are taken as a close request on
// it and dropped, so the main loop ends as after the window manager's close
// button; every other error goes on to the handler installed before.
//
// Nothing happens unless GLFW runs on X11. Xlib is reached through the copy
// GLFW has loaded (no link dependency on libX11). The App's thread only.

struct GLFWwindow;

namespace HX::Detail {

// Watches `window` from now on (replacing any earlier one).
void watchX11WindowDestruction(GLFWwindow* window);
// Before glfwDestroyWindow: no more close requests on `window`. Errors that
// name its X resources are still dropped until the next watch, since
// GLFW's own destruction of an already destroyed window raises them.
void unwatchX11WindowDestruction(GLFWwindow* window);

}  // namespace HX::Detail
