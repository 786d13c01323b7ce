// The monitor's NVML paths against the scripted fake library built beside
// this test and found through LD_LIBRARY_PATH, set for this test only.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "foundation/resource_sampler.h"

namespace HX {
namespace {

// The 64-bit type matters: 8192 of these is 2^33 and would overflow 32 bits.
constexpr uint64_t kMiB = 1024ull * 1024ull;

// Takes one sample from a fresh sampler. The scenario must be in the environment before the
// sampler is used, since a sampler keeps the result of a failed load.
ResourceUsage sampleWith(const char* scenario, std::string library = "libnvidia-ml.so.1") {
  ::setenv("HX_FAKE_NVML", scenario, 1);
  Detail::ResourceSamplerEnvironment env;
  env.nvmlLibrary = std::move(library);
  Detail::ResourceSampler sampler(env);
  return sampler.sample();
}

TEST(ResourceMonitorNvml, HealthyDevicesGiveEveryFigure) {
  const ResourceUsage s = sampleWith("ok");
  EXPECT_EQ(s.gpuStatus, "");
  EXPECT_EQ(s.driverVersion, "555.42");
  ASSERT_EQ(s.gpus.size(), 2u);
  // The device number is part of the name, the UUID and the process memory, so figures assigned to
  // the wrong device would show.
  for (int i = 0; i < 2; ++i) {
    const GpuResourceUsage& g = s.gpus[static_cast<size_t>(i)];
    EXPECT_EQ(g.index, i);
    EXPECT_EQ(g.name, "Fake GPU " + std::to_string(i));
    EXPECT_EQ(g.uuid, "GPU-fake-" + std::to_string(i));
    EXPECT_EQ(g.status, "");
    EXPECT_EQ(g.memoryTotalBytes, 8192 * kMiB);  // the version-2 query, called with its version tag
    EXPECT_EQ(g.memoryUsedBytes, 1024 * kMiB);
    EXPECT_FALSE(g.memoryFromLegacyQuery);
    EXPECT_EQ(g.utilizationPercent, 37u);
    // The larger of this process's graphics (v3) and compute (v2 fallback)
    // entries; another process's larger entry does not count.
    EXPECT_EQ(g.processMemoryBytes, 300 * kMiB + static_cast<uint64_t>(i));
    EXPECT_EQ(g.processMemoryStatus, "");
  }
}

struct NvmlCase {
  const char* scenario;
  // When this is not empty the whole query failed: no devices are listed and the two fields below
  // go unused.
  const char* gpuStatus;
  const char* deviceStatus;    // of device 1 when there are devices
  const char* processStatus;   // of device 1
};

class ResourceMonitorNvmlScenario : public ::testing::TestWithParam<NvmlCase> {};

TEST_P(ResourceMonitorNvmlScenario, ReportsTheProblemWhereItBelongs) {
  const NvmlCase& c = GetParam();
  const ResourceUsage s = sampleWith(c.scenario);
  EXPECT_EQ(s.gpuStatus, c.gpuStatus);
  if (*c.gpuStatus != '\0') {
    EXPECT_TRUE(s.gpus.empty());
    return;
  }
  // ASSERT ends the test here on a wrong count, before gpus[1] is indexed.
  ASSERT_EQ(s.gpus.size(), 2u);
  EXPECT_EQ(s.gpus[1].status, c.deviceStatus);
  EXPECT_EQ(s.gpus[1].processMemoryStatus, c.processStatus);
  // Process memory and its status exclude each other: either there is a figure or there is a
  // reason for its absence.
  EXPECT_EQ(s.gpus[1].processMemoryBytes.has_value(), *c.processStatus == '\0');
}

// Several problems of one device are joined with "; ", as in "vram_util", where process memory is
// nevertheless reported. A failed device handle puts the same error in both status fields.
// Scenario names double as test names, so they must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResourceMonitorNvmlScenario,
    ::testing::Values(NvmlCase{"init_fails", "fake error 9", "", ""},
                      NvmlCase{"count_fails", "fake error 2", "", ""},
                      NvmlCase{"no_devices", "No NVIDIA devices available", "", ""},
                      NvmlCase{"handle_fails", "", "fake error 4", "fake error 4"},
                      NvmlCase{"vram_util", "", "VRAM: fake error 999; GPU usage: invalid reading", ""},
                      NvmlCase{"vram_invalid", "", "VRAM: invalid reading", ""},
                      NvmlCase{"process_overflow", "", "", "Process list exceeds monitor capacity"},
                      NvmlCase{"process_changing", "", "", "Process list changed during query"},
                      NvmlCase{"not_available", "", "", "Driver cannot report this process memory"}),
    [](const auto& info) { return std::string(info.param.scenario); });

TEST(ResourceMonitorNvml, LegacyMemoryQueryWhenVersionTwoIsRefused) {
  const ResourceUsage s = sampleWith("legacy");
  ASSERT_EQ(s.gpus.size(), 2u);
  EXPECT_TRUE(s.gpus[0].memoryFromLegacyQuery);
  EXPECT_EQ(s.gpus[0].memoryTotalBytes, 4096 * kMiB);
  EXPECT_EQ(s.gpus[0].memoryUsedBytes, 2048 * kMiB);
  // Falling back to the older query is flagged separately and does not count as a device problem.
  EXPECT_EQ(s.gpus[0].status, "");
}

TEST(ResourceMonitorNvml, DeviceFiguresStayEmptyWhenTheyFail) {
  const ResourceUsage s = sampleWith("vram_util");
  ASSERT_EQ(s.gpus.size(), 2u);
  // A failed reading leaves the optional empty, so it cannot be mistaken for a real zero.
  EXPECT_FALSE(s.gpus[0].memoryTotalBytes.has_value());
  EXPECT_FALSE(s.gpus[0].memoryUsedBytes.has_value());
  EXPECT_FALSE(s.gpus[0].utilizationPercent.has_value());
}

TEST(ResourceMonitorNvml, ALibraryWithoutRequiredFunctionsIsNotUsed) {
  // The scenario is the healthy one, so the refusal can only come from the library that was
  // loaded.
  const ResourceUsage s = sampleWith("ok", HX_FAKE_NVML_PARTIAL_PATH);
  EXPECT_EQ(s.gpuStatus, "NVIDIA monitoring library lacks required functions");
  EXPECT_TRUE(s.gpus.empty());
}

TEST(ResourceMonitorNvml, AFailedLoadIsNotRetried) {
  ::setenv("HX_FAKE_NVML", "init_fails", 1);
  Detail::ResourceSampler sampler;
  EXPECT_EQ(sampler.sample().gpuStatus, "fake error 9");
  ::setenv("HX_FAKE_NVML", "ok", 1);
  // The same sampler is asked again after the scenario has turned healthy; a second load attempt
  // would change the status.
  EXPECT_EQ(sampler.sample().gpuStatus, "fake error 9");
}

}  // namespace
}  // namespace HX
