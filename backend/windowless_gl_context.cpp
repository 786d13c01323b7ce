/*
 * Creates OpenGL 4.1 core contexts through EGL without a window, each with a pbuffer as its
 * default framebuffer. The constructor takes the process-wide display, which openDisplay finds by
 * trying the chosen devices in order and then the surfaceless platform, and builds configuration,
 * pbuffer and context on it. The display is counted under a mutex, so a successful acquireDisplay
 * must be paired with one releaseDisplay, made by the constructor's undo guard on failure and by
 * the destructor otherwise. Construction errors are thrown through refuse, while makeCurrent and
 * resizeSurface report theirs on the error stream.
 */
#include "backend/windowless_gl_context.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include "backend/egl_device_choice.h"

namespace HX::Backend {

namespace {

// eglGetError returns the calling thread's last error and resets it to EGL_SUCCESS, so this has to
// run once, after the failing call and before another EGL call. EGL_BAD_MATCH, for example, comes
// out as "EGL error 0x3009".
std::string eglErrorText() {
  char code[16];
  std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(eglGetError()));
  return std::string("EGL error ") + code;
}

[[noreturn]] void refuse(const std::string& why) {
  throw std::runtime_error("Cannot create a windowless OpenGL context: " + why);
}

#ifndef EGL_DRM_RENDER_NODE_FILE_EXT
#define EGL_DRM_RENDER_NODE_FILE_EXT 0x377C  // EGL_EXT_device_drm_render_node, newer than epoxy's tables
#endif

struct OpenedDisplay {
  EGLDisplay display = EGL_NO_DISPLAY;
  std::string description;  // which platform and device, for the log line
};

// Asks for the string only when the device lists the extension that defines it. A missing
// extension and a null answer both come back as an empty string.
std::string deviceString(EGLDeviceEXT device, EGLint name, const std::string& extensions, const char* extension) {
  if (!hasEglExtension(extensions.c_str(), extension)) return {};
  const char* text = eglQueryDeviceStringEXT(device, name);
  return text ? text : "";
}

// The device platform's devices with what they report about themselves.
// Only called where the client extensions offer enumeration (epoxy aborts
// on an entry point that no extension provides).
std::vector<EGLDeviceEXT> listDevices(bool queryable, std::vector<EglDeviceInfo>* infos) {
  // The first query passes no array and gets the number of devices; the second fills an array of
  // that size and writes count again, so the vector is cut to what was delivered.
  EGLint count = 0;
  if (!eglQueryDevicesEXT(0, nullptr, &count) || count <= 0) return {};
  std::vector<EGLDeviceEXT> devices(static_cast<size_t>(count));
  if (!eglQueryDevicesEXT(count, devices.data(), &count)) return {};
  devices.resize(static_cast<size_t>(std::max<EGLint>(count, 0)));
  for (EGLDeviceEXT device : devices) {
    // The entry is added before the queryable test, so infos[i] describes devices[i] even when
    // nothing can be asked about the device; openDisplay uses one index for both.
    EglDeviceInfo& info = infos->emplace_back();
    if (!queryable) continue;
    const char* extensions = eglQueryDeviceStringEXT(device, EGL_EXTENSIONS);
    info.extensions = extensions ? extensions : "";
    info.drmDeviceFile = deviceString(device, EGL_DRM_DEVICE_FILE_EXT, info.extensions, "EGL_EXT_device_drm");
    info.drmRenderNode =
        deviceString(device, EGL_DRM_RENDER_NODE_FILE_EXT, info.extensions, "EGL_EXT_device_drm_render_node");
    EGLAttrib cuda = -1;
    if (hasEglExtension(extensions, "EGL_NV_device_cuda") && eglQueryDeviceAttribEXT(device, EGL_CUDA_DEVICE_NV, &cuda))
      info.cudaDevice = static_cast<int>(cuda);
  }
  return devices;
}

// EGL_NO_DISPLAY is tested first, so after a failed eglGetPlatformDisplayEXT no eglInitialize
// follows and the error the caller reads is still that of the first call.
bool initializeDisplay(EGLDisplay display) {
  EGLint major = 0;
  EGLint minor = 0;
  return display != EGL_NO_DISPLAY && eglInitialize(display, &major, &minor);
}

// The display HALVEX_EGL_DEVICE asks for (egl_device_choice.h): a device of
// EGL's device platform, or Mesa's surfaceless platform.
OpenedDisplay openDisplay() {
  // libepoxy aborts the process when a call finds no libEGL.so.1, so its
  // presence is checked first; the handle stays open for epoxy's lifetime.
  if (!dlopen("libEGL.so.1", RTLD_NOW | RTLD_GLOBAL)) {
    refuse("libEGL.so.1 is missing (Debian package libegl1, with Mesa's EGL driver libegl-mesa0)");
  }
  // Asked with EGL_NO_DISPLAY, EGL reports its client extensions, which can be read before a
  // display is opened.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  const bool platforms = hasEglExtension(client, "EGL_EXT_platform_base");
  // EGL_EXT_device_base covers both enumeration and query, which EGL also offers as two separate
  // extensions, so either form is accepted here and in the listDevices call below.
  const bool deviceBase = hasEglExtension(client, "EGL_EXT_device_base");
  const bool devicePlatform = platforms && hasEglExtension(client, "EGL_EXT_platform_device") &&
                              (deviceBase || hasEglExtension(client, "EGL_EXT_device_enumeration"));
  std::vector<EglDeviceInfo> infos;
  const std::vector<EGLDeviceEXT> devices =
      devicePlatform ? listDevices(deviceBase || hasEglExtension(client, "EGL_EXT_device_query"), &infos)
                     : std::vector<EGLDeviceEXT>{};
  EglDeviceChoice choice;
  try {
    // The chooser rejects a value with std::invalid_argument; it is rethrown through refuse so
    // that callers see the one exception type the header promises.
    choice = chooseEglDevices(std::getenv(kEglDeviceVariable), infos, devicePlatform);
  } catch (const std::invalid_argument& e) {
    refuse(e.what());
  }

  std::string failures;
  // The first device that initialises wins. Errors of the earlier ones are collected, separated by
  // "; ", and end up in the exception or in the description of the surfaceless display.
  for (size_t index : choice.devices) {
    EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, devices[index], nullptr);
    if (initializeDisplay(display)) return {display, "the EGL device platform, " + describeEglDevice(infos, index)};
    failures += (failures.empty() ? "" : "; ") + describeEglDevice(infos, index) + ": " + eglErrorText();
  }
  // A required choice stops here instead of falling through to the surfaceless platform, so a
  // device that was asked for is not silently replaced by another renderer.
  if (choice.required) refuse("eglInitialize failed on the " + std::string(kEglDeviceVariable) + " device, " + failures);
  const std::string reason = failures.empty() ? choice.surfacelessReason : "no EGL device initialised: " + failures;

  if (!platforms || !hasEglExtension(client, "EGL_MESA_platform_surfaceless")) {
    refuse("EGL has no surfaceless platform (EGL_MESA_platform_surfaceless: Mesa's EGL driver, Debian package "
           "libegl-mesa0) to render on: " + reason);
  }
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (!initializeDisplay(display)) {
    refuse("eglInitialize failed on Mesa's surfaceless platform (" + eglErrorText() +
           "; its software driver is Debian's libgl1-mesa-dri)");
  }
  return {display, "Mesa's EGL surfaceless platform (" + reason + ")"};
}

// The display of the process, opened by the first context and terminated
// when the last one goes (eglTerminate would take every context of the
// display with it). HALVEX_EGL_DEVICE is read each time it is opened.
std::mutex displayMutex;
// Both variables are guarded by displayMutex; sharedDisplay holds an open display exactly while
// displayUsers is above zero.
OpenedDisplay sharedDisplay;
int displayUsers = 0;

// The shared display; *opened tells whether this call opened it.
OpenedDisplay acquireDisplay(bool* opened) {
  std::lock_guard lock(displayMutex);
  *opened = displayUsers == 0;
  // The count rises only after openDisplay has returned. If it throws, displayUsers stays 0 and
  // the next context tries to open the display again.
  if (*opened) sharedDisplay = openDisplay();
  ++displayUsers;
  return sharedDisplay;
}

// Call once per successful acquireDisplay, after destroying the caller's own surface and context,
// because the last call terminates the display they belong to.
void releaseDisplay() {
  std::lock_guard lock(displayMutex);
  if (--displayUsers == 0) {
    eglTerminate(sharedDisplay.display);
    sharedDisplay = {};
  }
}

}  // namespace

// The EGL objects of one context, defined here so that the header needs no EGL types. The
// configuration is kept because resizeSurface must create a pbuffer compatible with the existing
// context.
struct WindowlessGLContext::Handles {
  std::string description;
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
};

namespace {

EGLSurface makePbuffer(EGLDisplay display, EGLConfig config, int width, int height) {
  // Sizes below 1 are raised to 1: a request for 0 x 480 gives a 1 x 480 pbuffer.
  const EGLint attributes[] = {EGL_WIDTH, width > 0 ? width : 1, EGL_HEIGHT, height > 0 ? height : 1, EGL_NONE};
  return eglCreatePbufferSurface(display, config, attributes);
}

// GL_RENDERER of the context, made current for the query only: whatever was
// current on this thread before is current again afterwards.
std::string rendererOf(EGLDisplay ownDisplay, EGLSurface ownSurface, EGLContext ownContext) {
  const EGLDisplay display = eglGetCurrentDisplay();
  const EGLSurface draw = eglGetCurrentSurface(EGL_DRAW);
  const EGLSurface read = eglGetCurrentSurface(EGL_READ);
  const EGLContext context = eglGetCurrentContext();
  if (!eglMakeCurrent(ownDisplay, ownSurface, ownSurface, ownContext)) return "unknown (" + eglErrorText() + ")";
  const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  // The text is copied while the context is still current, since the string belongs to the driver.
  std::string renderer = text ? text : "unknown";
  if (display != EGL_NO_DISPLAY) {
    eglMakeCurrent(display, draw, read, context);
  } else {
    // With nothing current before, there is no earlier display to pass to eglMakeCurrent, so the
    // context is unbound through its own display.
    eglMakeCurrent(ownDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  return renderer;
}

}  // namespace

WindowlessGLContext::WindowlessGLContext(int width, int height) : egl_(std::make_unique<Handles>()) {
  bool opened = false;
  const OpenedDisplay shared = acquireDisplay(&opened);
  egl_->display = shared.display;
  egl_->description = shared.description;
  // Whatever fails below gives the display back before the error leaves.
  struct Undo {
    // Armed only once the display has been acquired. The surface goes before the display; no
    // context needs destroying, because creating it is the last step that can refuse.
    Handles* egl;
    bool armed = true;
    ~Undo() {
      if (!armed) return;
      if (egl->surface != EGL_NO_SURFACE) eglDestroySurface(egl->display, egl->surface);
      releaseDisplay();
    }
  } undo{egl_.get()};

  // The same attachments a GLFW window gets: 8-bit RGBA, 24-bit depth, 8-bit stencil.
  const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                     EGL_RED_SIZE,     8,               EGL_GREEN_SIZE,      8,
                                     EGL_BLUE_SIZE,    8,               EGL_ALPHA_SIZE,      8,
                                     EGL_DEPTH_SIZE,   24,              EGL_STENCIL_SIZE,    8,
                                     EGL_NONE};
  EGLint count = 0;
  // eglChooseConfig succeeds with a count of 0 when nothing matches, hence the second test. The
  // sizes asked for are minimums, and the first configuration in EGL's own sort order is taken.
  if (!eglChooseConfig(egl_->display, configAttributes, &egl_->config, 1, &count) || count < 1) {
    refuse("EGL offers no desktop OpenGL pbuffer configuration with RGBA8, depth 24 and stencil 8 (" +
           eglErrorText() + ")");
  }
  egl_->surface = makePbuffer(egl_->display, egl_->config, width, height);
  if (egl_->surface == EGL_NO_SURFACE) refuse("eglCreatePbufferSurface failed (" + eglErrorText() + ")");
  // The bound API is per-thread state that starts as OpenGL ES, so it must be set before
  // eglCreateContext for the attributes below to mean desktop OpenGL.
  if (!eglBindAPI(EGL_OPENGL_API)) refuse("EGL does not offer desktop OpenGL (" + eglErrorText() + ")");
  const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,       4,
                                      EGL_CONTEXT_MINOR_VERSION,       1,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                      EGL_NONE};
  egl_->context = eglCreateContext(egl_->display, egl_->config, EGL_NO_CONTEXT, contextAttributes);
  if (egl_->context == EGL_NO_CONTEXT) {
    refuse("the driver refused an OpenGL 4.1 core context (" + eglErrorText() + ")");
  }
  // From here the destructor owns the cleanup; leaving the guard armed would give the display back
  // twice.
  undo.armed = false;
  // Once per display: which platform, device and driver render.
  if (opened) std::cout << "Windowless OpenGL on " << egl_->description << ", renderer "
              << rendererOf(egl_->display, egl_->surface, egl_->context) << std::endl;
}

const std::string& WindowlessGLContext::description() const { return egl_->description; }

WindowlessGLContext::~WindowlessGLContext() {
  // EGL puts off destroying a context that is still current, so it is released from this thread
  // first.
  if (eglGetCurrentContext() == egl_->context) releaseCurrent();
  eglDestroyContext(egl_->display, egl_->context);
  eglDestroySurface(egl_->display, egl_->surface);
  releaseDisplay();
}

bool WindowlessGLContext::makeCurrent() {
  if (eglMakeCurrent(egl_->display, egl_->surface, egl_->surface, egl_->context)) return true;
  std::cerr << "eglMakeCurrent failed: " << eglErrorText() << std::endl;
  return false;
}

void WindowlessGLContext::releaseCurrent() {
  EGLDisplay display = eglGetCurrentDisplay();
  if (display != EGL_NO_DISPLAY) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// The new pbuffer is created before the old one is touched, so a failure leaves the context as it
// was. A context current on this thread is rebound to the new surface before the old one is
// destroyed; otherwise the next makeCurrent picks it up.
void WindowlessGLContext::resizeSurface(int width, int height) {
  EGLSurface resized = makePbuffer(egl_->display, egl_->config, width, height);
  if (resized == EGL_NO_SURFACE) {
    std::cerr << "eglCreatePbufferSurface failed: " << eglErrorText() << std::endl;
    return;
  }
  if (eglGetCurrentContext() == egl_->context) eglMakeCurrent(egl_->display, resized, resized, egl_->context);
  eglDestroySurface(egl_->display, egl_->surface);
  egl_->surface = resized;
}

}  // namespace HX::Backend
