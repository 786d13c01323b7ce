// Every vertex/fragment pair of the engine's shader files that exists under
// the assets root expands and links without a word on standard error.

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backend/opengl_pipeline.h"
#include "backend/shader_preprocessor.h"
#include "foundation/base_utils.h"
#include "gl_device_fixture.h"

namespace HX::Test {
namespace {

using namespace HX::Backend;

// The programs the passes build from these files (vertex, fragment).
const std::vector<std::pair<const char*, const char*>> kPrograms = {
    {"shaders/rhi/forward_vertex_color.vs", "shaders/rhi/forward_vertex_color.fs"},
    {"shaders/rhi/forward_skinned_vertex_color.vs", "shaders/rhi/forward_vertex_color.fs"},
    {"shaders/rhi/forward_material.vs", "shaders/rhi/forward_textured_vertex_color.fs"},
    {"shaders/rhi/forward_skinned_material.vs", "shaders/rhi/forward_textured_vertex_color.fs"},
    {"shaders/rhi/forward_material.vs", "shaders/rhi/forward_debug_checker.fs"},
    {"shaders/rhi/forward_skinned_material.vs", "shaders/rhi/forward_debug_checker.fs"},
    {"shaders/rhi/forward_material.vs", "shaders/rhi/forward_phong.fs"},
    {"shaders/rhi/forward_material.vs", "shaders/rhi/forward_pbr.fs"},
    {"shaders/rhi/forward_material.vs", "shaders/rhi/forward_ground_phong.fs"},
    {"shaders/rhi/forward_material.vs", "shaders/rhi/forward_ground_pbr.fs"},
    {"shaders/rhi/forward_skinned_material.vs", "shaders/rhi/forward_phong.fs"},
    {"shaders/rhi/forward_skinned_material.vs", "shaders/rhi/forward_pbr.fs"},
    {"shaders/shadow.vs", "shaders/shadow.fs"},
    {"shaders/skinned_shadow.vs", "shaders/shadow.fs"},
    {"shaders/rhi/skybox.vs", "shaders/rhi/skybox.fs"},
    {"shaders/selection_mask.vs", "shaders/selection_mask.fs"},
    {"shaders/skinned_selection_mask.vs", "shaders/selection_mask.fs"},
    {"shaders/rhi/text.vs", "shaders/rhi/text.fs"},
    {"shaders/rhi/debug.vs", "shaders/rhi/debug_line.fs"},
    {"shaders/rhi/debug.vs", "shaders/rhi/debug_point.fs"},
};

class ShaderFiles : public GLDeviceTest {};

TEST_F(ShaderFiles, EveryExistingPairLinksSilently) {
  const char* source = std::getenv("HALVEX_SOURCE_DIR");
  ASSERT_TRUE(source && *source) << "tests run with HALVEX_SOURCE_DIR set";
  const std::filesystem::path assets = std::filesystem::path(source) / "assets";
  ASSERT_TRUE(std::filesystem::is_directory(assets / "shaders"));
  setenv("HALVEX_ASSETS_ROOT", assets.c_str(), 1);
  std::set<std::string> named, linkedFiles;
  for (const auto& [vertex, fragment] : kPrograms) named.insert({vertex, fragment});

  // A stage file outside the table (a misspelt name, a wrong folder) would
  // never be linked here: the table is the list the passes read.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(assets / "shaders")) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".vs" && extension != ".fs") continue;
    const std::string relative = std::filesystem::relative(entry.path(), assets).generic_string();
    EXPECT_TRUE(named.count(relative)) << relative << " is not a stage of any program of the table";
  }

  int linked = 0;
  for (const auto& [vertex, fragment] : kPrograms) {
    const std::string vs = getAssetPath(vertex), fs = getAssetPath(fragment);
    if (!std::filesystem::exists(vs) || !std::filesystem::exists(fs)) continue;
    SCOPED_TRACE(std::string(vertex) + " + " + fragment);
    ShaderDesc desc;
    desc.stages = {{loadShaderSource(vs), ShaderType::VERTEX, "main"},
                   {loadShaderSource(fs), ShaderType::FRAGMENT, "main"}};
    OpenGLShader shader(desc);
    EXPECT_TRUE(shader.isLinked());
    linkedFiles.insert({vertex, fragment});
    ++linked;
  }
  // A stage that exists without any partner of its programs is not tested.
  for (const std::string& file : named) {
    if (std::filesystem::exists(getAssetPath(file))) {
      EXPECT_TRUE(linkedFiles.count(file)) << file << " exists but none of its programs' other stages does";
    }
  }
  RecordProperty("linked_programs", linked);
}

}  // namespace
}  // namespace HX::Test
