// Hostile or broken layers: composition cycles and missing layers report one
// line each, absent or mistyped values read as nothing, broken transforms stay
// finite where they can, and nesting past the parser's safe depth is refused.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scene/usd/usd_stage.h"
#include "test_support.h"

namespace HX::Scene::Usd {
namespace {

using ::testing::HasSubstr;

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(UsdStageRobustnessTest, CyclesAndMissingLayersReportOneLineEach) {
  HX::Test::StreamCapture err(std::cerr);
  const StagePtr stage = Stage::fromUsdaText(R"(#usda 1.0
def "A" (references = </B>) {
  def "Kid" {
  }
}
def "B" (references = </A>) {
}
def "C" (references = @./does_not_exist.usda@) {
}
)");
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->traverse().size(), 5u);  // A, A/Kid, B, B/Kid, C
  (void)stage->traverse();
  EXPECT_EQ(countOf(err.text(), "USD composition:"), countOf(err.text(), "\n"));
  EXPECT_THAT(err.text(), HasSubstr("does_not_exist.usda"));
  EXPECT_LE(countOf(err.text(), "\n"), 3u) << err.text();
}

TEST(UsdStageRobustnessTest, AbsentAndMistypedValuesReadAsNothingOrFallback) {
  const StagePtr stage = Stage::fromUsdaText(R"(#usda 1.0
def Sphere "S" {
  int radius = 3
}
def Cube "C" {
}
def "Plain" {
}
def "Off" (active = false) {
  def "Kid" {
  }
}
)");
  ASSERT_NE(stage, nullptr);
  const Prim s = stage->primAtPath("/S");
  EXPECT_FALSE(s.get<double>("radius").has_value());  // the exact held type only
  EXPECT_EQ(s.get<int32_t>("radius"), 3);
  EXPECT_EQ(stage->primAtPath("/C").get<double>("size"), 2.0);
  EXPECT_FALSE(stage->primAtPath("/C").hasAuthoredValue("size"));
  EXPECT_FALSE(stage->primAtPath("/Plain").get<double>("size").has_value());
  EXPECT_FALSE(stage->primAtPath("/Plain").hasProperty("size"));
  EXPECT_FALSE(s.get<double>("not a name").has_value());
  EXPECT_FALSE(Prim().get<double>("radius").has_value());
  EXPECT_FALSE(stage->primAtPath("relative/path"));
  EXPECT_FALSE(stage->primAtPath("/Off/Kid"));  // nothing is composed below an inactive prim
  EXPECT_TRUE(stage->primAtPath("/Off"));
}

TEST(UsdStageRobustnessTest, BrokenTransformsNeverCrash) {
  const StagePtr stage = Stage::fromUsdaText(R"(#usda 1.0
def Xform "Absent" {
  uniform token[] xformOpOrder = ["xformOp:translate", "xformOp:rotateXYZ:nope"]
}
def Xform "Singular" {
  matrix4d xformOp:transform = ((0,0,0,0),(0,0,0,0),(0,0,0,0),(0,0,0,0))
  uniform token[] xformOpOrder = ["!invert!xformOp:transform"]
}
def Xform "Mistyped" {
  string xformOp:translate = "far"
  uniform token[] xformOpOrder = ["xformOp:translate"]
}
def Xform "Nan" {
  double3 xformOp:translate = (nan, 0, 0)
  uniform token[] xformOpOrder = ["xformOp:translate"]
}
)");
  ASSERT_NE(stage, nullptr);
  for (const char* path : {"/Absent", "/Singular", "/Mistyped"}) {
    EXPECT_EQ(stage->primAtPath(path).localToWorld(), glm::dmat4(1.0)) << path;
  }
  EXPECT_TRUE(std::isnan(stage->primAtPath("/Nan").localToWorld()[3][0]));
}

TEST(UsdStageRobustnessTest, RefusesNestingPastTheParsersSafeDepthAndTraversesBelowIt) {
  const auto nested = [](int depth) {
    std::string text = "#usda 1.0\n";
    for (int i = 0; i < depth; ++i) text += "def Xform \"a\" {\n";
    for (int i = 0; i < depth; ++i) text += "}\n";
    return text;
  };
  HX::Test::StreamCapture err(std::cerr);
  EXPECT_EQ(Stage::fromUsdaText(nested(100000)), nullptr);
  EXPECT_THAT(err.text(), HasSubstr("nesting deeper than 1000 levels is refused"));
  const StagePtr stage = Stage::fromUsdaText(nested(900));
  ASSERT_NE(stage, nullptr);
  const std::vector<Prim> all = stage->traverse();
  ASSERT_EQ(all.size(), 900u);
  EXPECT_EQ(all.back().localToWorld(), glm::dmat4(1.0));
}

// A usdc whose table of contents points outside the file is refused before
// OpenUSD reads it.
TEST(UsdStageRobustnessTest, RefusesUsdcTablesPointingOutsideTheFile) {
  namespace fs = std::filesystem;
  const fs::path source = fs::path(HX_USD_FIXTURES_DIR) / "xforms.usdc";
  std::ifstream in(source, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 64u) << source;
  ASSERT_NE(Stage::open(source.string()), nullptr);
  uint64_t toc = 0;
  std::memcpy(&toc, bytes.data() + 16, 8);
  struct Damage {
    size_t at;
    uint64_t value;
    const char* message;
  };
  // Where the PATHS section (its element count first) starts, from the table.
  size_t pathsStart = 0;
  uint64_t sectionCount = 0;
  std::memcpy(&sectionCount, bytes.data() + toc, 8);
  for (uint64_t i = 0; i < sectionCount; ++i) {
    const char* entry = bytes.data() + toc + 8 + 32 * i;
    if (std::string(entry) == "PATHS") std::memcpy(&pathsStart, entry + 16, 8);
  }
  ASSERT_NE(pathsStart, 0u);
  for (const Damage& d : {Damage{16, uint64_t(1) << 40, "table of contents offset"},
                          Damage{toc, uint64_t(1) << 40, "section count"},
                          Damage{toc + 8 + 16 + 8, uint64_t(1) << 40, "outside the file"},
                          Damage{pathsStart, uint64_t(1) << 39, "section PATHS claims"}}) {
    std::string damaged = bytes;
    std::memcpy(damaged.data() + d.at, &d.value, 8);
    const fs::path file = fs::temp_directory_path() / ("hx_usd_damaged_" + std::to_string(::getpid()) + ".usdc");
    std::ofstream(file, std::ios::binary) << damaged;
    HX::Test::StreamCapture err(std::cerr);
    EXPECT_EQ(Stage::open(file.string()), nullptr) << d.message;
    EXPECT_THAT(err.text(), HasSubstr(d.message));
    fs::remove(file);
  }
}

}  // namespace
}  // namespace HX::Scene::Usd
