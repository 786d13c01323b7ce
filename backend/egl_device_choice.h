#pragma once
// Which EGL display a windowless OpenGL context renders on. EGL's device
// platform (EGL_EXT_platform_device with EGL_EXT_device_enumeration) is what
// NVIDIA's driver offers headless, and Mesa lists its devices through it too
// (a software one, EGL_MESA_device_software, where it has no GPU); Mesa's
// surfaceless platform is the fallback where there is no device platform.
//
// The environment variable HALVEX_EGL_DEVICE chooses:
//   unset or empty   the device whose CUDA id is 0 (the GPU physics' default
//                    device, matched where the driver reports CUDA ids via
//                    EGL_NV_device_cuda), then the other hardware devices in
//                    EGL's order, then software ones; Mesa's surfaceless
//                    platform when there is no device platform, it lists no
//                    device, or none of them initialises.
//   N                the N-th device (from 0) in EGL's order.
//   /dev/dri/...     the device with that DRM render node or card file
//                    (EGL_EXT_device_drm_render_node, EGL_EXT_device_drm).
//   cuda:N           the device the driver reports as CUDA device N.
//   surfaceless      Mesa's surfaceless platform, skipping the device one.
// A named device is required: when it is not there, or does not initialise,
// context creation fails with a message listing the devices, rather than
// rendering somewhere the user did not ask for.
//
// This file holds only the choice (no EGL calls), so that every request can
// be tested against device lists no machine here has.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace HX::Backend {

inline constexpr const char* kEglDeviceVariable = "HALVEX_EGL_DEVICE";

// Whether the space-separated EGL extension list (null counts as empty)
// holds `name`.
bool hasEglExtension(const char* list, std::string_view name);

// What EGL's device queries say about one device.
struct EglDeviceInfo {
  std::string extensions;     // the device's extension string ("" without EGL_EXT_device_query)
  std::string drmDeviceFile;  // EGL_DRM_DEVICE_FILE_EXT, "" when not reported
  std::string drmRenderNode;  // EGL_DRM_RENDER_NODE_FILE_EXT, "" when not reported
  int cudaDevice = -1;        // EGL_CUDA_DEVICE_NV, -1 when not reported

  // Mesa's software rasteriser (EGL_MESA_device_software).
  bool software() const;
};

// What to open.
struct EglDeviceChoice {
  // Indices into the device list, to be tried in this order until one
  // initialises; empty means Mesa's surfaceless platform.
  std::vector<std::size_t> devices;
  // The user named the device: failing to initialise it is an error, not a
  // reason to fall back.
  bool required = false;
  // Why the surfaceless platform is used (devices empty), for the log line.
  std::string surfacelessReason;
};

// The choice for `request` (the variable's value; null when unset) among
// `devices`, listed by a device platform when `devicePlatform` holds.
// Throws std::invalid_argument for a value that is none of the forms above,
// and for a device that is not there (or a device asked for without a device
// platform); the message names the variable, its value and the devices.
EglDeviceChoice chooseEglDevices(const char* request, const std::vector<EglDeviceInfo>& devices, bool devicePlatform);

// "device 1 of 2 (/dev/dri/renderD128, CUDA device 0)": the device's index,
// its node, CUDA id and whether it is software, for messages and the log line.
std::string describeEglDevice(const std::vector<EglDeviceInfo>& devices, std::size_t index);

}  // namespace HX::Backend
