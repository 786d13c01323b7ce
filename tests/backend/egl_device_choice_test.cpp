// The choice of the EGL device a windowless context renders on, against
// device lists like those of an NVIDIA machine (CUDA ids, DRM nodes) and of
// Mesa (a software device, a DRM GPU without CUDA).
#include "backend/egl_device_choice.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace HX::Backend {
namespace {

// Feeds hand-written device lists to chooseEglDevices and compares the indices to try, the
// required flag and the reason for going surfaceless. The four descriptions are joined in
// kMachine, which both tables share, so the expected numbers are positions in that list. Accepted
// requests run through one parameter table; rejected ones run through a second, which compares the
// whole exception text. Two single tests cover a node path reached through a real symbolic link
// and the helpers that describe a device and look up an extension.
const EglDeviceInfo kSoftware{"EGL_MESA_device_software EGL_EXT_device_drm_render_node", "", "", -1};
const EglDeviceInfo kSecondNvidia{"EGL_NV_device_cuda EGL_EXT_device_drm EGL_EXT_device_drm_render_node",
                                  "/dev/dri/card1", "/dev/dri/renderD129", 1};
// Has no render node, so messages fall back to its card file. It sits at position 2 with CUDA id
// 0, so a mix-up of list index and CUDA id shows.
const EglDeviceInfo kFirstNvidia{"EGL_NV_device_cuda EGL_EXT_device_drm", "/dev/dri/card0", "", 0};
const EglDeviceInfo kMesaGpu{"EGL_EXT_device_drm EGL_EXT_device_drm_render_node", "/dev/dri/card2",
                             "/dev/dri/renderD130", -1};
// In an order EGL may list them: CUDA device 0 is not the first.
const std::vector<EglDeviceInfo> kMachine{kSoftware, kSecondNvidia, kFirstNvidia, kMesaGpu};

// One accepted request. The expected indices are in the order of trying; in the rows below,
// required is true just where the request names a single device.
struct ChoiceCase {
  const char* name;
  const char* request;  // null: unset
  std::vector<EglDeviceInfo> devices;
  // False means EGL has no device platform at all, which gives another reason than a platform that
  // lists no device.
  bool devicePlatform;
  std::vector<size_t> expected;
  bool required;
  // Empty in the rows that have a device to try, and filled in where the expected list is empty.
  std::string surfacelessReason;
};

class EglDeviceChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(EglDeviceChoiceTest, ChoosesTheDevicesToTry) {
  const ChoiceCase& c = GetParam();
  const EglDeviceChoice choice = chooseEglDevices(c.request, c.devices, c.devicePlatform);
  EXPECT_EQ(choice.devices, c.expected);
  EXPECT_EQ(choice.required, c.required);
  EXPECT_EQ(choice.surfacelessReason, c.surfacelessReason);
}

// Unset on kMachine gives {2, 1, 3, 0}: CUDA device 0 sits at index 2, then 1 and 3 keep their
// list order, and the software device 0 comes last. The names become part of the test names, so
// they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Requests, EglDeviceChoiceTest,
    ::testing::Values(
        // Unset: the physics' CUDA device 0, the other GPUs in EGL's order, software last.
        ChoiceCase{"Unset", nullptr, kMachine, true, {2, 1, 3, 0}, false, ""},
        ChoiceCase{"Empty", "", kMachine, true, {2, 1, 3, 0}, false, ""},
        ChoiceCase{"UnsetWithoutCudaIds", nullptr, {kSoftware, kMesaGpu}, true, {1, 0}, false, ""},
        ChoiceCase{"UnsetOnlySoftware", nullptr, {kSoftware}, true, {0}, false, ""},
        ChoiceCase{"UnsetNoDevicePlatform", nullptr, {}, false, {}, false, "EGL has no device platform"},
        ChoiceCase{"UnsetNoDevices", nullptr, {}, true, {}, false, "the EGL device platform lists no device"},
        ChoiceCase{"Index", "1", kMachine, true, {1}, true, ""},
        ChoiceCase{"IndexOfSoftware", "0", kMachine, true, {0}, true, ""},
        ChoiceCase{"RenderNode", "/dev/dri/renderD130", kMachine, true, {3}, true, ""},
        ChoiceCase{"CardFile", "/dev/dri/card0", kMachine, true, {2}, true, ""},
        ChoiceCase{"Cuda", "cuda:1", kMachine, true, {1}, true, ""},
        ChoiceCase{"Surfaceless", "surfaceless", kMachine, true, {}, false, "HALVEX_EGL_DEVICE=surfaceless"},
        ChoiceCase{"SurfacelessWithoutDevicePlatform", "surfaceless", {}, false, {}, false,
                   "HALVEX_EGL_DEVICE=surfaceless"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  const char* request;
  bool devicePlatform;
  std::string message;
};

class EglDeviceRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Spells out kMachine in list order and must change with it. A render node is preferred over the
// card file, and a CUDA id is added where there is one.
const std::string kListed =
    "EGL devices: 0 (software, EGL_MESA_device_software), 1 (/dev/dri/renderD129, CUDA device 1), 2 (/dev/dri/card0, "
    "CUDA device 0), 3 (/dev/dri/renderD130)";
// Starts with a space because the rejected value stands directly before it. Malformed requests end
// in this text, while well-formed ones that match nothing end in kListed.
const std::string kForms =
    " names no EGL device: use a device index (0, 1, ...), a DRM node path (/dev/dri/renderD128), cuda:N or surfaceless";

TEST_P(EglDeviceRefusalTest, NamesTheValueAndTheDevices) {
  const RefusalCase& c = GetParam();
  try {
    chooseEglDevices(c.request, kMachine, c.devicePlatform);
    // Reached only if the request was accepted. An exception of another type passes the handler
    // below and fails the test as well.
    FAIL() << "accepted " << c.request;
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

// "4" is a valid index form but one past the last index 3, so the device list is shown;
// "99999999999" does not fit 32 bits and is answered like a word.
INSTANTIATE_TEST_SUITE_P(
    Requests, EglDeviceRefusalTest,
    ::testing::Values(
        RefusalCase{"IndexPastTheEnd", "4", true, "HALVEX_EGL_DEVICE=4: there is no EGL device 4; " + kListed},
        RefusalCase{"UnknownNode", "/dev/dri/renderD200", true,
                    "HALVEX_EGL_DEVICE=/dev/dri/renderD200: no EGL device has the DRM node /dev/dri/renderD200; " +
                        kListed},
        RefusalCase{"UnknownCudaDevice", "cuda:5", true,
                    "HALVEX_EGL_DEVICE=cuda:5: no EGL device reports CUDA device 5 (EGL_NV_device_cuda); " + kListed},
        RefusalCase{"Word", "gpu", true, "HALVEX_EGL_DEVICE=gpu" + kForms},
        RefusalCase{"Negative", "-1", true, "HALVEX_EGL_DEVICE=-1" + kForms},
        RefusalCase{"TrailingText", "1x", true, "HALVEX_EGL_DEVICE=1x" + kForms},
        RefusalCase{"Padded", " 0", true, "HALVEX_EGL_DEVICE= 0" + kForms},
        RefusalCase{"CudaWithoutNumber", "cuda:", true, "HALVEX_EGL_DEVICE=cuda:" + kForms},
        RefusalCase{"Overflow", "99999999999", true, "HALVEX_EGL_DEVICE=99999999999" + kForms},
        // Bytes outside printable ASCII (Latin-1, a tab) are shown escaped: the message stays UTF-8.
        RefusalCase{"NotUtf8", "gp\xe9\t", true, "HALVEX_EGL_DEVICE=gp\\xe9\\x09" + kForms},
        RefusalCase{"NodeNotUtf8", "/dev/\xff", true,
                    "HALVEX_EGL_DEVICE=/dev/\\xff: no EGL device has the DRM node /dev/\\xff; " + kListed},
        RefusalCase{"DeviceWithoutDevicePlatform", "0", false,
                    "HALVEX_EGL_DEVICE=0: EGL has no device platform (EGL_EXT_platform_device with "
                    "EGL_EXT_device_enumeration); unset it, or set surfaceless for Mesa's platform"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EglDeviceChoice, ANodePathMatchesThroughALink) {
  // /dev/dri/by-path/...-render links name render nodes.
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / "egl_device_choice_link";
  // Clears what an interrupted run may have left, since creating a link that already exists
  // throws.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The link target has to exist for the path to resolve; a plain one-byte file is enough. The
  // temporary stream closes at the end of the statement.
  std::ofstream(dir / "renderD128").put('\0');
  fs::create_symlink(dir / "renderD128", dir / "pci-0000:01:00.0-render");
  EglDeviceInfo gpu = kMesaGpu;
  // Only the render node is replaced, so a match at index 1 must come from resolving the link to
  // this path.
  gpu.drmRenderNode = (dir / "renderD128").string();
  const EglDeviceChoice choice =
      chooseEglDevices((dir / "pci-0000:01:00.0-render").c_str(), {kSoftware, gpu}, true);
  EXPECT_EQ(choice.devices, std::vector<size_t>{1});
  fs::remove_all(dir);
}

TEST(EglDeviceChoice, DescribesADevice) {
  EXPECT_EQ(describeEglDevice(kMachine, 1), "device 1 of 4 (/dev/dri/renderD129, CUDA device 1)");
  // A description without nodes or CUDA id leaves out the parentheses.
  EXPECT_EQ(describeEglDevice({EglDeviceInfo{}}, 0), "device 0 of 1");
  EXPECT_TRUE(hasEglExtension("EGL_A EGL_MESA_device_software", "EGL_MESA_device_software"));
  // Names are compared as whole words, so a longer name with the same beginning does not count.
  EXPECT_FALSE(hasEglExtension("EGL_MESA_device_software_x", "EGL_MESA_device_software"));
  EXPECT_FALSE(hasEglExtension(nullptr, "EGL_A"));
}

}  // namespace
}  // namespace HX::Backend
