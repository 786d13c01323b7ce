/*
 * Overwrites the root window's resource string over a connection of its own, kept from constructor
 * to destructor.
 */
#include "x11_resources.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace HX::Test {

XResources::XResources(const std::string& resources) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
  // Waits until the server has handled the queued change.
  XSync(display, False);
  display_ = display;
}

XResources::~XResources() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace HX::Test
