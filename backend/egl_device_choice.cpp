/*
 * Turns the value of the device variable and a list of device records into an ordered list of
 * indices to try, or into a reason for going surfaceless. An empty value ranks all the devices;
 * any other value except surfaceless must parse as an index, a path or a CUDA id and match a
 * device, or the call throws. The helpers at the top parse and match the value and word the
 * messages, which share one description of a device with describeEglDevice.
 */
#include "backend/egl_device_choice.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace HX::Backend {

namespace {

// `value` as a message shows it: every byte outside printable ASCII as \xNN,
// so a value in other bytes (or with control characters) reads as written
// and keeps the message valid UTF-8.
std::string shown(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const char c : value) {
    // char may be signed: without the cast a byte such as 0xC3 would be negative, and its shifted
    // value would index outside kHex. As unsigned it gives digits 12 and 3, written \xc3.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      text += c;
    } else {
      text += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
    }
  }
  return text;
}

// A whole non-negative decimal number, or -1.
int parseCount(std::string_view text) {
  int value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "12a" yields 12 and only the end
  // check rejects it. It also accepts a minus sign, hence the test for negative values; a number
  // too large for int comes back as an error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) return -1;
  return value;
}

// Whether `path` names `node`: the same string, or the same file through a
// link (/dev/dri/by-path/...-render names a renderD node).
bool namesNode(const std::string& path, const std::string& node) {
  // An empty node means the device reported none, so it can match no path.
  if (node.empty()) return false;
  if (path == node) return true;
  std::error_code error;
  // With the error_code overload, a path that does not exist gives false instead of an exception.
  return std::filesystem::equivalent(path, node, error) && !error;
}

// " (software, EGL_MESA_device_software, /dev/dri/renderD128, CUDA device 0)",
// whichever of those the device reports; "" for none.
std::string traitsOf(const EglDeviceInfo& device) {
  std::vector<std::string> traits;
  if (device.software()) traits.emplace_back("software, EGL_MESA_device_software");
  if (!device.drmRenderNode.empty()) {
    // The card file is shown only when there is no render node.
    traits.push_back(device.drmRenderNode);
  } else if (!device.drmDeviceFile.empty()) {
    traits.push_back(device.drmDeviceFile);
  }
  if (device.cudaDevice >= 0) traits.push_back("CUDA device " + std::to_string(device.cudaDevice));
  std::string text;
  for (size_t i = 0; i < traits.size(); ++i) text += (i ? ", " : " (") + traits[i];
  return traits.empty() ? text : text + ")";
}

std::string deviceList(const std::vector<EglDeviceInfo>& devices) {
  if (devices.empty()) return "the EGL device platform lists no device";
  std::string list = "EGL devices:";
  for (size_t i = 0; i < devices.size(); ++i) list += (i ? ", " : " ") + std::to_string(i) + traitsOf(devices[i]);
  return list;
}

}  // namespace

bool hasEglExtension(const char* list, std::string_view name) {
  for (std::string_view rest(list ? list : ""); !rest.empty();) {
    const size_t end = rest.find(' ');
    // Compares whole names: EGL_EXT_device_drm must not be found inside
    // EGL_EXT_device_drm_render_node, as a plain substring search would.
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

bool EglDeviceInfo::software() const { return hasEglExtension(extensions.c_str(), "EGL_MESA_device_software"); }

std::string describeEglDevice(const std::vector<EglDeviceInfo>& devices, size_t index) {
  return "device " + std::to_string(index) + " of " + std::to_string(devices.size()) + traitsOf(devices.at(index));
}

EglDeviceChoice chooseEglDevices(const char* request, const std::vector<EglDeviceInfo>& devices, bool devicePlatform) {
  const std::string value = request ? request : "";
  const std::string named = std::string(kEglDeviceVariable) + "=" + shown(value);
  EglDeviceChoice choice;
  if (value == "surfaceless") {
    choice.surfacelessReason = named;
    return choice;
  }

  if (value.empty()) {
    if (!devicePlatform || devices.empty()) {
      choice.surfacelessReason = devicePlatform ? "the EGL device platform lists no device" : "EGL has no device platform";
      return choice;
    }
    // CUDA device 0 first, then hardware, then software; EGL's order within each.
    const auto rank = [&](size_t i) { return devices[i].cudaDevice == 0 ? 0 : devices[i].software() ? 2 : 1; };
    for (size_t i = 0; i < devices.size(); ++i) choice.devices.push_back(i);
    // The sort must be stable to keep EGL's order within a rank. A list of software, hardware,
    // CUDA device 0, hardware has ranks 2, 1, 0, 1 and is tried as 2, 1, 3, 0.
    std::stable_sort(choice.devices.begin(), choice.devices.end(), [&](size_t a, size_t b) { return rank(a) < rank(b); });
    return choice;
  }

  // A device named by index, node or CUDA id.
  const std::string_view text(value);
  const bool byCuda = text.substr(0, 5) == "cuda:";
  // A bare "cuda:" leaves an empty number, which parses as -1 and is refused below. A path gives
  // -1 too, so that check exempts it.
  const int number = parseCount(byCuda ? text.substr(5) : text);
  const bool byPath = text.front() == '/';
  if (!byPath && number < 0) {
    throw std::invalid_argument(named + " names no EGL device: use a device index (0, 1, ...), a DRM node path "
                                "(/dev/dri/renderD128), cuda:N or surfaceless");
  }
  if (!devicePlatform) {
    throw std::invalid_argument(named + ": EGL has no device platform (EGL_EXT_platform_device with "
                                "EGL_EXT_device_enumeration); unset it, or set surfaceless for Mesa's platform");
  }
  for (size_t i = 0; i < devices.size(); ++i) {
    const EglDeviceInfo& device = devices[i];
    // The number is not negative here unless a path was given, so cuda:N cannot match a device
    // whose id is the unreported -1.
    const bool match = byPath  ? namesNode(value, device.drmRenderNode) || namesNode(value, device.drmDeviceFile)
                       : byCuda ? device.cudaDevice == number
                                : static_cast<size_t>(number) == i;
    if (!match) continue;
    choice.devices.push_back(i);
    // The first match is the sole candidate, and this flag tells the caller not to fall back if it
    // fails to initialise.
    choice.required = true;
    return choice;
  }
  const std::string what = byPath   ? "no EGL device has the DRM node " + shown(value)
                           : byCuda ? "no EGL device reports CUDA device " + std::to_string(number) +
                                          " (EGL_NV_device_cuda)"
                                    : "there is no EGL device " + std::to_string(number);
  throw std::invalid_argument(named + ": " + what + "; " + deviceList(devices));
}

}  // namespace HX::Backend
