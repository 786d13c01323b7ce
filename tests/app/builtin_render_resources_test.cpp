/*
 * Registers the built-in shader sources and pipelines from a temporary assets root and checks the
 * resulting table: its order, names, URIs, shader stages and variants. Each test first writes tiny
 * shader files, then makes them findable through an environment variable or the working directory,
 * and only then calls registerBuiltinRenderResources, which fills the resource manager of the
 * fixture. The last test removes one file from the set to see how far registration gets.
 */
#include "app/builtin_render_resources.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "render/shader_library.h"
#include "scene/scene_resource_manager.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using HX::Scene::SceneResourceManager;

// Kept in registration order, which the tests rely on: item i of this list becomes handle i + 1,
// and a missing file leaves just the items before it registered.
const std::vector<std::string> kShaderFiles = {
    "shaders/rhi/forward_vertex_color.vs", "shaders/rhi/forward_skinned_vertex_color.vs",
    "shaders/rhi/forward_material.vs",     "shaders/rhi/forward_skinned_material.vs",
    "shaders/rhi/forward_vertex_color.fs", "shaders/rhi/forward_textured_vertex_color.fs",
    "shaders/rhi/forward_ground_pbr.fs",   "shaders/rhi/forward_ground_phong.fs",
    "shaders/rhi/forward_debug_checker.fs", "shaders/rhi/forward_phong.fs",
    "shaders/rhi/forward_pbr.fs",          "shaders/shadow.vs",
    "shaders/skinned_shadow.vs",           "shaders/shadow.fs",
    "shaders/selection_mask.vs",           "shaders/skinned_selection_mask.vs",
    "shaders/selection_mask.fs",           "shaders/rhi/skybox.vs",
    "shaders/rhi/skybox.fs",               "shaders/rhi/debug.vs",
    "shaders/rhi/debug_line.fs",           "shaders/rhi/debug_point.fs",
    "shaders/rhi/text.vs",                 "shaders/rhi/text.fs"};

// An assets root whose shader files hold their own relative path as text.
void writeShaders(const fs::path& root, const std::string& skip = "") {
  for (const std::string& file : kShaderFiles) {
    if (file == skip) continue;
    fs::create_directories((root / file).parent_path());
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // anyone reads it. Its text names the file, which lets a test notice a source loaded from the
    // wrong path.
    std::ofstream(root / file) << "// " << file << "\n";
  }
}

class BuiltinRenderResources : public ::testing::Test {
 protected:
  // The variable belongs to the whole process, so a leftover value would reach later tests.
  void TearDown() override { unsetenv("HALVEX_ASSETS_ROOT"); }
  std::vector<const SceneResourceManager::Entry*> entries() const {
    std::vector<const SceneResourceManager::Entry*> out;
    // Handles start at 1 and run without gaps, so the last one equals size(); 0 is left for
    // handleOf to report an unknown name.
    for (uint32_t h = 1; h <= resources_.size(); ++h) out.push_back(resources_.entry(h));
    return out;
  }
  uint32_t handleOf(const std::string& name) const {
    for (const auto* e : entries()) {
      if (e && e->name == name) return e->handle;
    }
    return 0;
  }
  HX::Test::TempDir dir_;
  SceneResourceManager resources_;
  HX::ShaderLibrary shaders_;
};

TEST_F(BuiltinRenderResources, TwentyFourSourcesThenSixteenPipelinesInTableOrder) {
  writeShaders(dir_.path());
  setenv("HALVEX_ASSETS_ROOT", dir_.path().c_str(), 1);
  HX::registerBuiltinRenderResources(resources_, shaders_);
  const auto all = entries();
  ASSERT_EQ(all.size(), 40u);
  for (size_t i = 0; i < 24; ++i) {
    ASSERT_NE(all[i], nullptr);
    const auto* source = resources_.shaderSource(all[i]->handle);
    ASSERT_NE(source, nullptr) << i;
    EXPECT_EQ(all[i]->uri, (dir_.path() / kShaderFiles[i]).string());
    EXPECT_EQ(source->source, "// " + kShaderFiles[i] + "\n");
    EXPECT_EQ(source->entry_point, "main");
    const bool vertex = kShaderFiles[i].ends_with(".vs");
    EXPECT_EQ(source->stage, vertex ? HX::Backend::ShaderType::VERTEX : HX::Backend::ShaderType::FRAGMENT);
  }
  const std::vector<std::string> pipelines = {
      "ForwardVertexColor", "ForwardTexturedVertexColor", "ForwardGroundPBR", "ForwardGroundPhong",
      "ForwardDebugChecker", "ForwardPhong", "ForwardPBR", "Shadow", "SelectionMask", "Skybox", "DebugLines",
      "DebugPoints", "Text", "SelectionOutline", "Bloom", "FinalOutput"};
  // Pipelines follow the 24 sources, so pipeline i is item 24 + i: Shadow, at i = 7, is item 31
  // and has handle 32.
  for (size_t i = 0; i < pipelines.size(); ++i) {
    EXPECT_EQ(all[24 + i]->name, pipelines[i]);
    EXPECT_EQ(all[24 + i]->uri, "builtin://pipeline/" + pipelines[i]);
  }
  EXPECT_EQ(all[0]->name, "ForwardVertexColorVS");
  EXPECT_EQ(all[23]->name, "TextFS");

  const auto* ground = resources_.pipeline(handleOf("ForwardGroundPBR"));
  ASSERT_NE(ground, nullptr);
  EXPECT_EQ(ground->shader_sources, (std::vector<uint32_t>{handleOf("ForwardMaterialVS"), handleOf("ForwardGroundPbrFS")}));
  EXPECT_EQ(ground->variants, (std::vector<std::string>{"static/opaque/back-face", "static/opaque/double-sided",
                                                         "static/transparent/back-face",
                                                         "static/transparent/double-sided"}));
  EXPECT_EQ(ground->state_summary, "PBR ground with procedural checker/grid");
  const auto* shadow = resources_.pipeline(handleOf("Shadow"));
  ASSERT_EQ(shadow->variants.size(), 8u);
  // Both ends of the skinned half are checked: index 4 is its first variant and 7 its last, in the
  // same order as for the ground, opaque before transparent and back-face before double-sided.
  EXPECT_EQ(shadow->variants[4], "skinned/opaque/back-face");
  EXPECT_EQ(shadow->variants[7], "skinned/transparent/double-sided");
  EXPECT_EQ(resources_.pipeline(handleOf("Text"))->variants, (std::vector<std::string>{"world", "screen"}));
  const auto* bloom = resources_.pipeline(handleOf("Bloom"));
  EXPECT_EQ(bloom->variants.size(), 4u);
  EXPECT_TRUE(bloom->shader_sources.empty());
}

// With the root unset the files resolve under "./assets" of the working
// directory, and the URI keeps that spelling.
TEST_F(BuiltinRenderResources, UnsetRootResolvesUnderDotAssets) {
  writeShaders(dir_.path() / "assets");
  unsetenv("HALVEX_ASSETS_ROOT");
  const fs::path previous = fs::current_path();
  // A relative root is resolved against the working directory of the process, so that is changed
  // for this call alone and put back before the check.
  fs::current_path(dir_.path());
  HX::registerBuiltinRenderResources(resources_, shaders_);
  fs::current_path(previous);
  EXPECT_EQ(resources_.entry(handleOf("ShadowVS"))->uri, (fs::path("./assets") / "shaders/shadow.vs").string());
}

TEST_F(BuiltinRenderResources, MissingShaderThrowsWithItsPathAndKeepsEarlierSources) {
  writeShaders(dir_.path(), "shaders/shadow.vs");
  setenv("HALVEX_ASSETS_ROOT", dir_.path().c_str(), 1);
  const std::string path = (dir_.path() / "shaders/shadow.vs").string();
  try {
    HX::registerBuiltinRenderResources(resources_, shaders_);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to open shader file: " + path);
  }
  // shadow.vs is the twelfth file, so the eleven before it stay registered and nothing after it is
  // added: the throw undoes no earlier work.
  EXPECT_EQ(resources_.size(), 11u);
}

}  // namespace
