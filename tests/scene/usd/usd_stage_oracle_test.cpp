// The stage view against usd-core's answers about the same files (written by
// usd_oracle_fixtures.py at test time): composition arcs, traversal, values
// and fallbacks, applied schemas, schema ancestry, transforms, relationship
// targets, asset paths (anchored to the layer that authored them, UDIM tiles
// included) and stage metadata, in .usda, .usdc (of the current version and of
// every version before compressed sections) and .usdz. Each file is read
// both ways a stage finds its prims: from the layer's specs directly where it
// has no composition arc, and through Pcp's prim indexes.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include "scene/usd/usd_shading.h"
#include "scene/usd/usd_stage.h"
#include "usd_oracle_answers.h"

namespace HX::Scene::Usd {
namespace {

namespace fs = std::filesystem;

using HX::Test::UsdOracle::fixtures;
using HX::Test::UsdOracle::readLines;

std::string g17(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

// The same facts as the fixture script, from the engine's stage view.
struct Answers {
  std::map<std::string, std::vector<std::string>> byKind;  // kind -> lines, in order
  std::map<std::string, std::vector<double>> xforms;       // path -> 16 numbers
};

Answers parseAnswers(const std::vector<std::string>& lines) {
  Answers a;
  for (const std::string& line : lines) {
    const std::string kind = line.substr(0, line.find(' '));
    if (kind == "xform") {
      std::istringstream in(line.substr(6));
      std::string path;
      in >> path;
      std::vector<double> m(16);
      for (double& v : m) in >> v;
      a.xforms[path] = m;
    } else {
      a.byKind[kind].push_back(line);
    }
  }
  return a;
}

std::vector<std::string> engineAnswers(Stage& stage) {
  static const char* const kSchemas[] = {"Imageable", "Xformable", "Boundable", "Gprim", "PointBased",
                                         "Mesh",      "Sphere",    "Cube",      "Xform",
                                         "GeomSubset", "NodeGraph", "Material", "Shader"};
  static const char* const kValues[] = {"radius", "size",   "purpose", "visibility", "doubleSided",
                                        "orientation", "subdivisionScheme", "height", "axis", "width",
                                        "length", "label",  "weight",  "count"};
  std::vector<std::string> lines;
  const auto orDash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
  for (const Prim& p : stage.traverse()) lines.push_back("traverse " + p.path() + " " + orDash(p.typeName()));
  for (const Prim& p : stage.traverse(true)) lines.push_back("proxies " + p.path());
  for (const Prim& p : stage.traverseAll()) {
    lines.push_back("all " + p.path() + " " + p.specifier() + " " + orDash(p.typeName()) + " " +
                    (p.isActive() ? "1" : "0"));
    std::string schemas = "schemas " + p.path() + " ";
    const std::vector<std::string> applied = p.appliedSchemas();
    for (size_t i = 0; i < applied.size(); ++i) schemas += (i ? " " : "") + applied[i];
    lines.push_back(schemas);
    for (const char* name : kValues) {
      if (!p.hasProperty(name)) continue;
      lines.push_back("authored " + p.path() + " " + name + " " + (p.hasAuthoredValue(name) ? "1" : "0"));
      std::string value;
      if (const auto d = p.get<double>(name)) {
        value = "double " + g17(*d);
      } else if (const auto f = p.get<float>(name)) {
        value = "float " + g17(*f);
      } else if (const auto b = p.get<bool>(name)) {
        value = std::string("bool ") + (*b ? "1" : "0");
      } else if (const auto i = p.get<int32_t>(name)) {
        value = "int " + std::to_string(*i);
      } else if (const auto t = p.get<std::string>(name)) {
        value = "token " + *t;
      } else {
        continue;
      }
      lines.push_back("value " + p.path() + " " + name + " " + value);
    }
    for (const char* schema : kSchemas) {
      lines.push_back("isa " + p.path() + " " + schema + " " + (p.isA(schema) ? "1" : "0"));
    }
    for (const std::string& property : p.propertyNames()) {
      if (const std::string resolved = p.resolvedAssetPath(property); !resolved.empty()) {
        lines.push_back("asset " + p.path() + " " + property + " " + resolved);
      }
      const std::string anchored = p.anchoredAssetPath(property, p.authoredAssetPath(property).value_or(""));
      if (anchored.empty()) continue;
      lines.push_back("anchored " + p.path() + " " + property + " " + anchored);
      if (!isUdimPath(anchored)) continue;
      std::string udim = "udim ";
      udim += p.path();
      udim += " ";
      udim += property;
      for (const UdimTile& tile : udimTiles(anchored)) {
        udim += ' ';
        udim += std::to_string(tile.tile);
        udim += ':';
        udim += tile.resolved;
      }
      lines.push_back(udim);
    }
    for (const std::string& property : p.propertyNames()) {
      // The oracle lists relationships; shading inputs and outputs are
      // attribute connections, checked through the surface sources.
      if (property.starts_with("inputs:") || property.starts_with("outputs:")) continue;
      const std::vector<std::string> targets = p.targets(property);
      if (targets.empty()) continue;
      std::string line = "targets " + p.path() + " " + property + " ";
      for (size_t i = 0; i < targets.size(); ++i) line += (i ? " " : "") + targets[i];
      lines.push_back(line);
    }
  }
  for (const Prim& p : stage.traverse()) {
    if (const Prim material = computeBoundMaterial(p)) lines.push_back("bound " + p.path() + " " + material.path());
    if (const Prim shader = computeSurfaceSource(p)) lines.push_back("surface " + p.path() + " " + shader.path());
    const auto points = p.get<std::vector<glm::vec3>>("points");
    if (!p.isA("Mesh") || !points || points->empty()) continue;
    glm::dvec3 lo(HUGE_VAL), hi(-HUGE_VAL);
    const glm::dmat4 m = p.localToWorld();
    for (const glm::vec3& q : *points) {
      const glm::dvec3 w = glm::dvec3(m * glm::dvec4(glm::dvec3(q), 1.0));  // row vector times M
      lo = glm::min(lo, w);
      hi = glm::max(hi, w);
    }
    char box[256];
    std::snprintf(box, sizeof box, "%.9g %.9g %.9g %.9g %.9g %.9g", lo.x, lo.y, lo.z, hi.x, hi.y, hi.z);
    lines.push_back("worldbox " + p.path() + " " + box);
  }
  lines.push_back("meta upAxis " + stage.upAxis());
  lines.push_back("meta metersPerUnit " + g17(stage.metersPerUnit()));
  const Prim dp = stage.defaultPrim();
  lines.push_back("meta defaultPrim " + (dp ? dp.path() : std::string("-")));
  return lines;
}

// kinds: the answer kinds to compare; empty for all of them.
void expectMatchesOracle(const fs::path& file, Stage::Composition composition,
                         const std::vector<std::string>& kinds = {}) {
  const StagePtr stage = Stage::open(file.string(), nullptr, composition);
  ASSERT_NE(stage, nullptr) << file;
  const Answers expected = parseAnswers(readLines(file.string() + ".answers"));
  ASSERT_FALSE(expected.byKind.empty()) << "no oracle answers for " << file;
  const Answers actual = parseAnswers(engineAnswers(*stage));
  for (const auto& [kind, lines] : expected.byKind) {
    if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) continue;
    // Where meshes are drawn is usd_instancing_test's to check.
    if (kind.starts_with("placed")) continue;
    const auto it = actual.byKind.find(kind);
    EXPECT_EQ(it == actual.byKind.end() ? std::vector<std::string>() : it->second, lines) << kind << " of " << file;
  }
  // Transforms: every Xformable prim the oracle listed, within 1e-12 relative.
  if (!kinds.empty()) return;
  for (const auto& [path, m] : expected.xforms) {
    const Prim prim = stage->primAtPath(path);
    ASSERT_TRUE(prim) << path;
    const glm::dmat4 w = prim.localToWorld();
    double scale = 1.0;
    for (double v : m) scale = std::max(scale, std::abs(v));
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        EXPECT_NEAR(w[i][j], m[i * 4 + j], 1e-12 * scale) << path << " [" << i << "][" << j << "] in " << file;
  }
}

// Whether a fixture holds a composition arc, by its name.
bool hasArcs(const std::string& file) {
  return file.starts_with("comp.") || file.starts_with("nested.") || file.starts_with("shading.") ||
         file.starts_with("plain_arc.") || file.starts_with("instancing.") || file.starts_with("tri_instanced.") ||
         file.starts_with("layered/");
}

class UsdStageOracleTest : public ::testing::TestWithParam<std::tuple<const char*, Stage::Composition>> {};

TEST_P(UsdStageOracleTest, MatchesUsdCore) {
  const auto [file, composition] = GetParam();
  expectMatchesOracle(fixtures() / file, composition);
  // Each route is the one named: arc-free files are read directly unless
  // Pcp is asked for.
  const StagePtr stage = Stage::open((fixtures() / file).string(), nullptr, composition);
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->readsLayerSpecs(), composition == Stage::Composition::kAutomatic && !hasArcs(file)) << file;
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<const char*, Stage::Composition>>& info) {
  std::string name = std::get<0>(info.param);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name + (std::get<1>(info.param) == Stage::Composition::kIndexed ? "_indexed" : "_automatic");
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, UsdStageOracleTest,
    ::testing::Combine(::testing::Values("comp.usda", "comp.usdc", "comp.usdz", "xforms.usda", "xforms.usdc",
                                         "xforms.usdz", "shading.usda", "shading.usdc", "shading.usdz",
                                         "bindings.usda", "bindings.usdc", "bindings.usdz", "nested.usda",
                                         "nested.usdc", "nested.usdz", "deep.usda", "deep.usdc", "deep.usdz",
                                         "plain.usda", "plain.usdc", "plain.usdz", "plain_arc.usda",
                                         "plain_arc.usdc", "plain_arc.usdz", "instancing.usda", "instancing.usdc",
                                         "instancing.usdz", "tri_instanced.usda", "xforms_0_0_1.usdc",
                                         "xforms_0_0_2.usdc", "xforms_0_1_0.usdc", "xforms_0_2_0.usdc",
                                         "xforms_0_3_0.usdc", "layered/root.usda", "layered/root.usdc",
                                         "layered/root.usdz"),
                       ::testing::Values(Stage::Composition::kAutomatic, Stage::Composition::kIndexed)),
    caseName);

// usd-core's own schema.usda files: the only real third-party USD text here.
// Their prims are typed with schemas beyond the engine's geometry table, so
// the structure is compared: traversals, specifiers, types, applied schemas.
TEST(UsdStageOracleRealFiles, SchemaFilesMatchUsdCore) {
  int checked = 0;
  for (const std::string& file : readLines(fixtures() / "files.txt")) {
    if (!file.starts_with("real/")) continue;
    SCOPED_TRACE(file);
    for (const auto composition : {Stage::Composition::kAutomatic, Stage::Composition::kIndexed}) {
      expectMatchesOracle(fixtures() / file, composition, {"traverse", "proxies", "all", "schemas", "meta"});
    }
    ++checked;
  }
  EXPECT_GT(checked, 5);
}

}  // namespace
}  // namespace HX::Scene::Usd
