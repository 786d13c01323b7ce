// Which route a stage takes to its prims: a layer without composition arcs is
// read from its own specs, any arc (even one naming nothing, or one inside a
// variant) sends the stage through Pcp. Both routes give usd-core's answers
// (usd_stage_oracle_test); here each kind of arc is seen to fall back.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "scene/usd/usd_stage.h"

namespace HX::Scene::Usd {
namespace {

struct RouteCase {
  const char* name;
  const char* layer;  // usda text after the header line
  bool direct;
};

class UsdStageRouteTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(UsdStageRouteTest, ArcsSendTheStageThroughPcp) {
  const StagePtr stage = Stage::fromUsdaText(std::string("#usda 1.0\n") + GetParam().layer);
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->readsLayerSpecs(), GetParam().direct);
  // Asked for, Pcp serves every stage.
  const StagePtr indexed =
      Stage::fromUsdaText(std::string("#usda 1.0\n") + GetParam().layer, Stage::Composition::kIndexed);
  ASSERT_NE(indexed, nullptr);
  EXPECT_FALSE(indexed->readsLayerSpecs());
}

INSTANTIATE_TEST_SUITE_P(
    Arcs, UsdStageRouteTest,
    ::testing::Values(
        RouteCase{"plain", "def Xform \"A\" (instanceable = true) {\n def Sphere \"S\" {}\n}\nclass \"C\" {}\n", true},
        RouteCase{"sublayer", "(\n subLayers = [@missing.usda@]\n)\ndef \"A\" {}\n", false},
        RouteCase{"internal_reference", "def \"A\" (references = </B>) {}\ndef \"B\" {}\n", false},
        RouteCase{"empty_reference_list", "def \"A\" (references = []) {}\n", false},
        RouteCase{"payload", "def \"A\" (payload = </B>) {}\ndef \"B\" {}\n", false},
        RouteCase{"inherits", "def \"A\" (inherits = </C>) {}\nclass \"C\" {}\n", false},
        RouteCase{"specializes", "def \"A\" (specializes = </C>) {}\ndef \"C\" {}\n", false},
        RouteCase{"variant_set",
                  "def \"A\" (variantSets = \"v\") {\n variantSet \"v\" = {\n  \"x\" {}\n }\n}\n", false},
        RouteCase{"variant_selection_only", "def \"A\" (variants = { string v = \"x\" }) {}\n", false},
        RouteCase{"nested_arc", "def \"A\" {\n def \"B\" {\n  def \"C\" (inherits = </A>) {}\n }\n}\n", false},
        RouteCase{"relocates", "(\n relocates = {\n  </A/B>: </A/C>\n }\n)\ndef \"A\" {\n def \"B\" {}\n}\n", false}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

// Authoring through the stage adds no arc: a stage read directly stays so,
// and sees what was authored.
TEST(UsdStageRouteTest, AuthoringKeepsTheDirectRoute) {
  const StagePtr stage = Stage::fromUsdaText("#usda 1.0\ndef Xform \"A\" {}\n");
  ASSERT_NE(stage, nullptr);
  ASSERT_TRUE(stage->readsLayerSpecs());
  const Prim sphere = stage->define("/A/B/Ball", "Sphere");
  ASSERT_TRUE(sphere);
  ASSERT_TRUE(stage->setDouble(sphere, "radius", 0.25));
  EXPECT_TRUE(stage->readsLayerSpecs());
  std::vector<std::string> paths;
  for (const Prim& p : stage->traverse()) paths.push_back(p.path() + " " + p.typeName());
  EXPECT_EQ(paths, (std::vector<std::string>{"/A Xform", "/A/B ", "/A/B/Ball Sphere"}));
  EXPECT_EQ(stage->primAtPath("/A/B/Ball").get<double>("radius"), 0.25);
}

}  // namespace
}  // namespace HX::Scene::Usd
