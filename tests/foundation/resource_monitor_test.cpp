/*
 * Checks how host and process counters become ResourceUsage values, at two levels. The sampler
 * tests use a temporary directory in place of /proc and a scripted clock: a test changes the
 * fixture's files and members, calls sample() and compares with exact numbers. A load is the
 * difference between two samples, so the order of those changes and calls matters. The
 * ResourceMonitor tests run on the real host and clock, and so rely on polling, deadlines and
 * ranges instead of exact timing.
 */
#include "foundation/resource_monitor.h"

#include <dlfcn.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/resource_sampler.h"
#include "test_support.h"

namespace HX {
namespace {

using Detail::ResourceSampler;
using Detail::ResourceSamplerEnvironment;

constexpr int64_t kSecondNs = 1'000'000'000;

// A /proc tree of fixture files, a scripted clock and process CPU time, and a
// library name that never resolves.
class ProcFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "self");
    write("cpuinfo", "processor\t: 0\nvendor_id\t: Fake\nmodel name\t:  \tFake CPU @ 3.0GHz\n");
    write("meminfo", "MemTotal:       16000 kB\nMemFree:         1000 kB\nMemAvailable:    8000 kB\n");
    write("self/status", "Name:\ttest\nVmRSS:\t    2048 kB\n");
    setTicks(100, 0, 100, 800, 0, 0, 0, 0);
  }
  // The temporary stream replaces the file and is closed at the end of the statement, so the full
  // text is in place before the next sample reads it.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_.path() / name) << text; }
  // The counters are running totals, as in /proc/stat, so a test passes new totals and not
  // differences. The cpu0 line carries unrelated numbers that would spoil the expected loads if it
  // were read in place of the first line.
  void setTicks(int user, int nice, int system, int idle, int iowait, int irq, int softirq, int steal) {
    write("stat", "cpu  " + std::to_string(user) + " " + std::to_string(nice) + " " + std::to_string(system) + " " +
                      std::to_string(idle) + " " + std::to_string(iowait) + " " + std::to_string(irq) + " " +
                      std::to_string(softirq) + " " + std::to_string(steal) + " 0 0\ncpu0 1 2 3 4 5 6 7 8\n");
  }
  // The lambdas read the fixture's members at each call, so changing nowNs_ or cpuSeconds_ affects
  // a sampler that already exists. They capture this, so the sampler must not outlive the fixture.
  ResourceSamplerEnvironment environment() {
    ResourceSamplerEnvironment env;
    env.procRoot = dir_.path().string();
    env.nvmlLibrary = "libhalvex-no-such-nvml.so";
    env.steadyNowNs = [this] { return nowNs_; };
    env.processCpuSeconds = [this] { return cpuSeconds_; };
    return env;
  }

  HX::Test::TempDir dir_;
  int64_t nowNs_ = 50 * kSecondNs;
  std::optional<double> cpuSeconds_ = 10.0;
};

TEST_F(ProcFixture, FirstSampleHasNoLoadAndTheSecondHasBoth) {
  ResourceSampler sampler(environment());
  const ResourceUsage first = sampler.sample();
  EXPECT_EQ(first.cpuModel, "Fake CPU @ 3.0GHz");
  EXPECT_EQ(first.memTotalBytes, 16000u * 1024u);
  EXPECT_EQ(first.memAvailableBytes, 8000u * 1024u);
  EXPECT_EQ(first.processRssBytes, 2048u * 1024u);
  EXPECT_EQ(first.hostStatus, "");
  EXPECT_FALSE(first.processCpuPercent.has_value());
  EXPECT_FALSE(first.systemCpuPercent.has_value());
  EXPECT_EQ(first.gpuStatus, "NVIDIA monitoring library unavailable");
  EXPECT_TRUE(first.gpus.empty());
  EXPECT_EQ(first.timestampNs, nowNs_);
  EXPECT_GT(first.logicalCpuCount, 0);
  EXPECT_FALSE(first.systemDescription.empty());

  nowNs_ += kSecondNs;
  cpuSeconds_ = 10.5;
  setTicks(150, 0, 130, 820, 0, 0, 0, 0);  // busy 80 of 100 ticks
  const ResourceUsage second = sampler.sample();
  ASSERT_TRUE(second.processCpuPercent.has_value());
  // The process used 10.5 - 10.0 = 0.5 CPU seconds within one second, hence 50 percent.
  EXPECT_NEAR(*second.processCpuPercent, 50.0, 1e-9);
  ASSERT_TRUE(second.systemCpuPercent.has_value());
  EXPECT_NEAR(*second.systemCpuPercent, 80.0, 1e-9);
}

TEST_F(ProcFixture, AGapOfTwoAndAHalfSecondsLeavesBothLoadsEmpty) {
  ResourceSampler sampler(environment());
  sampler.sample();
  // The counters below advance normally and would give a process load of 1.0 / 2.5 = 40 percent,
  // so only the length of the gap explains the empty results.
  nowNs_ += 2 * kSecondNs + kSecondNs / 2;
  cpuSeconds_ = 11.0;
  setTicks(200, 0, 200, 900, 0, 0, 0, 0);
  const ResourceUsage late = sampler.sample();
  EXPECT_FALSE(late.processCpuPercent.has_value());
  EXPECT_FALSE(late.systemCpuPercent.has_value());
  // The late sample still becomes the reference for the next one.
  nowNs_ += kSecondNs;
  cpuSeconds_ = 11.25;
  setTicks(210, 0, 200, 990, 0, 0, 0, 0);
  const ResourceUsage next = sampler.sample();
  // Measured from the late sample: 0.25 CPU seconds in one second, and 10 busy ticks out of 1400 -
  // 1300 = 100.
  EXPECT_NEAR(next.processCpuPercent.value_or(-1.0), 25.0, 1e-9);
  EXPECT_NEAR(next.systemCpuPercent.value_or(-1.0), 10.0, 1e-9);
}

TEST_F(ProcFixture, ClockOrCountersGoingBackwardGiveNoLoad) {
  ResourceSampler sampler(environment());
  sampler.sample();
  nowNs_ += kSecondNs;
  cpuSeconds_ = 9.0;                      // process CPU time went back
  setTicks(90, 0, 100, 800, 0, 0, 0, 0);  // total went back
  const ResourceUsage s = sampler.sample();
  EXPECT_FALSE(s.processCpuPercent.has_value());
  EXPECT_FALSE(s.systemCpuPercent.has_value());
  nowNs_ += kSecondNs;
  cpuSeconds_ = std::nullopt;  // unreadable: the next sample has no reference
  sampler.sample();
  nowNs_ += kSecondNs;
  cpuSeconds_ = 12.0;
  EXPECT_FALSE(sampler.sample().processCpuPercent.has_value());
}

// The text replaces one fixture file while the others keep their good contents. The flags tell
// which of the three memory values must still be present.
struct ProcTextCase {
  const char* label;
  const char* file;
  const char* text;
  bool total, available, rss;
};

class ProcRules : public ProcFixture, public ::testing::WithParamInterface<ProcTextCase> {};

TEST_P(ProcRules, MissingOrMalformedCountersStayEmpty) {
  write(GetParam().file, GetParam().text);
  ResourceSampler sampler(environment());
  const ResourceUsage s = sampler.sample();
  EXPECT_EQ(s.memTotalBytes.has_value(), GetParam().total);
  EXPECT_EQ(s.memAvailableBytes.has_value(), GetParam().available);
  EXPECT_EQ(s.processRssBytes.has_value(), GetParam().rss);
  const bool complete = GetParam().total && GetParam().available && GetParam().rss;
  EXPECT_EQ(s.hostStatus, complete ? "" : "Some /proc memory counters are unavailable");
}

// 18014398509481984 is 2^54, and times 1024 it is 2^64, one more than 64 bits can hold. The
// available value is kept in that case, whereas 200 kB available of a 100 kB total is dropped. A
// VmRSS line in another unit is passed over and the search goes on to a later good one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcRules,
    ::testing::Values(
        ProcTextCase{"no_mem_available", "meminfo", "MemTotal: 16000 kB\nMemFree: 1000 kB\n", true, false, true},
        ProcTextCase{"available_above_total", "meminfo", "MemTotal: 100 kB\nMemAvailable: 200 kB\n", true, false, true},
        ProcTextCase{"rss_not_in_kb", "self/status", "VmRSS:\t2048 MB\n", true, true, false},
        ProcTextCase{"later_good_rss_line", "self/status", "VmRSS: 12 MB\nVmRSS: 12 kB\n", true, true, true},
        ProcTextCase{"key_prefix_only", "self/status", "VmRSSX: 12 kB\n", true, true, false},
        ProcTextCase{"too_large_for_bytes", "meminfo",
                     "MemTotal: 18014398509481984 kB\nMemAvailable: 8 kB\n", false, true, true},
        ProcTextCase{"negative", "meminfo", "MemTotal: -5 kB\nMemAvailable: 8 kB\n", false, true, true},
        ProcTextCase{"no_files", "self/status", "", true, true, false}),
    [](const auto& info) { return info.param.label; });

TEST(ReadKiB, LargestValueThatFitsInBytes) {
  // 2^54 - 1 KiB is 2^64 - 1024 bytes, the last multiple of 1024 that fits in 64 bits.
  EXPECT_EQ(Detail::readKiB("MemTotal: 18014398509481983 kB\n", "MemTotal:"), 18014398509481983ull * 1024ull);
  EXPECT_EQ(Detail::readKiB("MemTotal: 7 kB extra\n", "MemTotal:"), 7u * 1024u);
}

TEST_F(ProcFixture, CpuNameRulesAndUnparsableStat) {
  write("cpuinfo", "Hardware\t:\n");  // nothing after the colon: no name
  write("stat", "intr 1 2 3\n");
  ResourceSampler sampler(environment());
  const ResourceUsage s = sampler.sample();
  EXPECT_EQ(s.cpuModel, "");
  write("cpuinfo", "Hardware\t: Fake SoC\nmodel name : later\n");
  nowNs_ += kSecondNs;
  const ResourceUsage t = sampler.sample();
  EXPECT_EQ(t.cpuModel, "Fake SoC");  // searched again while the cache is empty
  // Even a second sample one second later gives no load, because the stat text has no cpu line to
  // take totals from.
  EXPECT_FALSE(t.systemCpuPercent.has_value());
}

bool realNvmlPresent() {
  void* h = dlopen("libnvidia-ml.so.1", RTLD_NOW | RTLD_LOCAL);
  if (h) dlclose(h);
  return h != nullptr;
}

TEST(ResourceMonitor, StartsIdleAndServesTheFirstRequestAtOnce) {
  if (realNvmlPresent()) GTEST_SKIP() << "an NVIDIA library is installed";
  ResourceMonitor monitor;
  EXPECT_EQ(monitor.snapshot().sequence, 0u);
  monitor.requestSample();
  ResourceUsage s;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The sample is taken asynchronously, so the test polls for it. The deadline makes a request
  // that is not served fail the assertion below instead of hanging the run.
  while ((s = monitor.snapshot()).sequence == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(s.sequence, 1u);
  EXPECT_EQ(s.gpuStatus, "NVIDIA monitoring library unavailable");
  EXPECT_TRUE(s.gpus.empty());
  EXPECT_EQ(s.hostStatus, "");
  EXPECT_TRUE(s.memTotalBytes && s.memAvailableBytes && s.processRssBytes);
  EXPECT_FALSE(s.cpuModel.empty());
  EXPECT_GT(s.logicalCpuCount, 0);
  EXPECT_GT(s.timestampNs, 0);
}

TEST(ResourceMonitor, RequestsFasterThanOncePerSecondAreMerged) {
  ResourceMonitor monitor;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    monitor.requestSample();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const ResourceUsage s = monitor.snapshot();
  // Samples fall at about 0, 1 and 2 seconds, and possibly one more at 3 seconds depending on
  // where the loop ends, although up to 300 requests are made.
  EXPECT_GE(s.sequence, 3u);
  EXPECT_LE(s.sequence, 4u);
  EXPECT_TRUE(s.processCpuPercent.has_value());  // samples one second apart
  EXPECT_TRUE(s.systemCpuPercent.has_value());
}

TEST(ResourceMonitor, DestructionDuringTheOneSecondWaitReturnsAtOnce) {
  std::chrono::steady_clock::duration took{};
  {
    auto monitor = std::make_unique<ResourceMonitor>();
    monitor->requestSample();
    while (monitor->snapshot().sequence == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    monitor->requestSample();  // now waiting for the one-second spacing
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    monitor.reset();
    took = std::chrono::steady_clock::now() - start;
  }
  // Roughly 950 ms of the spacing are left when the monitor is destroyed, so a destructor that sat
  // out the wait would exceed this limit.
  EXPECT_LT(took, std::chrono::milliseconds(500));
  ResourceMonitor neverStarted;  // no thread to join
}

}  // namespace
}  // namespace HX
