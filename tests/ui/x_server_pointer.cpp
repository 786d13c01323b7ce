/*
 * Makes a real left click through the X server over a connection opened and closed within the
 * call, running the caller's step after the move, the press and the release.
 */
#include "x_server_pointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace HX::Test {

bool serverClick(int x, int y, const std::function<void()>& step, std::string* error) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    *error = "cannot open the X display";
    return false;
  }
  int event = 0, code = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &code, &major, &minor)) {
    XCloseDisplay(display);
    *error = "the X display has no XTest extension";
    return false;
  }
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  // XSync waits until the server has processed the request, so the step can already see its event.
  XSync(display, False);
  step();
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XSync(display, False);
  step();
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  step();
  XCloseDisplay(display);
  return true;
}

}  // namespace HX::Test
