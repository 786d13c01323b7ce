/*
 * Walks two tables and enters their rows in the scene's resource manager, sources before
 * pipelines. Each shader row is read through the shader library and registered, and the handle
 * that comes back is kept under the row's name in a map local to the call. Pipeline rows then look
 * their sources up in that map, so the strings in the two tables must agree. Rows for the embedded
 * fullscreen effects list no sources and carry just variants and a summary.
 */
#include "app/builtin_render_resources.h"

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/base_utils.h"
#include "render/shader_library.h"
#include "scene/scene_resource_manager.h"

namespace HX {

namespace {

using Backend::ShaderType;

// The name serves twice: as the resource name given to the manager and as the key by which
// pipeline rows refer to the source.
struct ShaderRow {
  const char* name;
  const char* file;  // relative to the assets root
  ShaderType stage;
};

// Names must stay unique: the handle map keeps the first entry for a repeated name, so a pipeline
// would be tied to the earlier source.
constexpr ShaderRow kShaders[] = {
    {"ForwardVertexColorVS", "shaders/rhi/forward_vertex_color.vs", ShaderType::VERTEX},
    {"ForwardSkinnedVertexColorVS", "shaders/rhi/forward_skinned_vertex_color.vs", ShaderType::VERTEX},
    {"ForwardMaterialVS", "shaders/rhi/forward_material.vs", ShaderType::VERTEX},
    {"ForwardSkinnedMaterialVS", "shaders/rhi/forward_skinned_material.vs", ShaderType::VERTEX},
    {"ForwardVertexColorFS", "shaders/rhi/forward_vertex_color.fs", ShaderType::FRAGMENT},
    {"ForwardTexturedVertexColorFS", "shaders/rhi/forward_textured_vertex_color.fs", ShaderType::FRAGMENT},
    {"ForwardGroundPbrFS", "shaders/rhi/forward_ground_pbr.fs", ShaderType::FRAGMENT},
    {"ForwardGroundPhongFS", "shaders/rhi/forward_ground_phong.fs", ShaderType::FRAGMENT},
    {"ForwardDebugCheckerFS", "shaders/rhi/forward_debug_checker.fs", ShaderType::FRAGMENT},
    {"ForwardPhongFS", "shaders/rhi/forward_phong.fs", ShaderType::FRAGMENT},
    {"ForwardPBRFS", "shaders/rhi/forward_pbr.fs", ShaderType::FRAGMENT},
    {"ShadowVS", "shaders/shadow.vs", ShaderType::VERTEX},
    {"SkinnedShadowVS", "shaders/skinned_shadow.vs", ShaderType::VERTEX},
    {"ShadowFS", "shaders/shadow.fs", ShaderType::FRAGMENT},
    {"SelectionMaskVS", "shaders/selection_mask.vs", ShaderType::VERTEX},
    {"SkinnedSelectionMaskVS", "shaders/skinned_selection_mask.vs", ShaderType::VERTEX},
    {"SelectionMaskFS", "shaders/selection_mask.fs", ShaderType::FRAGMENT},
    {"SkyboxVS", "shaders/rhi/skybox.vs", ShaderType::VERTEX},
    {"SkyboxFS", "shaders/rhi/skybox.fs", ShaderType::FRAGMENT},
    {"DebugVS", "shaders/rhi/debug.vs", ShaderType::VERTEX},
    {"DebugLineFS", "shaders/rhi/debug_line.fs", ShaderType::FRAGMENT},
    {"DebugPointFS", "shaders/rhi/debug_point.fs", ShaderType::FRAGMENT},
    {"TextVS", "shaders/rhi/text.vs", ShaderType::VERTEX},
    {"TextFS", "shaders/rhi/text.fs", ShaderType::FRAGMENT},
};

// Skinning outermost, then blending, then faces; first values first.
std::vector<std::string> materialVariants(bool withSkinned) {
  // Each name joins one choice per level with slashes, from static/opaque/back-face to
  // skinned/transparent/double-sided: 2 * 2 * 2 = 8 names with skinning, 4 without.
  std::vector<std::string> variants;
  for (const char* skinning : {"static", "skinned"}) {
    // Leaving the loop here works because skinned comes last; were it first, the static names
    // would be lost too. The std::string makes this a comparison of text, not of pointers.
    if (!withSkinned && std::string(skinning) == "skinned") break;
    for (const char* blending : {"opaque", "transparent"}) {
      for (const char* faces : {"back-face", "double-sided"}) {
        variants.push_back(std::string(skinning) + "/" + blending + "/" + faces);
      }
    }
  }
  return variants;
}

// The sources are names from kShaders, not handles, because handles exist only once the shaders
// have been registered.
struct PipelineRow {
  const char* name;
  std::vector<const char*> sources;
  std::vector<std::string> variants;
  const char* summary;
};

// Built afresh on each call and returned by value, so the caller may move lists out of the rows.
// The two ground pipelines take the static variants, matching their lack of a skinned vertex
// shader.
std::vector<PipelineRow> pipelineTable() {
  const std::vector<std::string> all = materialVariants(true);
  const std::vector<std::string> statics = materialVariants(false);
  return {
      {"ForwardVertexColor", {"ForwardVertexColorVS", "ForwardSkinnedVertexColorVS", "ForwardVertexColorFS"}, all,
       "scene forward vertex color"},
      {"ForwardTexturedVertexColor", {"ForwardMaterialVS", "ForwardSkinnedMaterialVS", "ForwardTexturedVertexColorFS"},
       all, "scene forward sampled color"},
      {"ForwardGroundPBR", {"ForwardMaterialVS", "ForwardGroundPbrFS"}, statics,
       "PBR ground with procedural checker/grid"},
      {"ForwardGroundPhong", {"ForwardMaterialVS", "ForwardGroundPhongFS"}, statics,
       "Phong ground with procedural checker/grid"},
      {"ForwardDebugChecker", {"ForwardMaterialVS", "ForwardSkinnedMaterialVS", "ForwardDebugCheckerFS"}, all,
       "diagnostic UV checker/grid"},
      {"ForwardPhong", {"ForwardMaterialVS", "ForwardSkinnedMaterialVS", "ForwardPhongFS"}, all, "Phong material family"},
      {"ForwardPBR", {"ForwardMaterialVS", "ForwardSkinnedMaterialVS", "ForwardPBRFS"}, all, "PBR material family"},
      {"Shadow", {"ShadowVS", "SkinnedShadowVS", "ShadowFS"}, all, "depth-only CSM family"},
      {"SelectionMask", {"SelectionMaskVS", "SkinnedSelectionMaskVS", "SelectionMaskFS"}, all,
       "selection binary mask"},
      {"Skybox", {"SkyboxVS", "SkyboxFS"}, {"default"}, "scene background cubemap"},
      {"DebugLines", {"DebugVS", "DebugLineFS"}, {"line-list"}, "debug overlay lines"},
      {"DebugPoints", {"DebugVS", "DebugPointFS"}, {"point-list"}, "debug overlay points"},
      {"Text", {"TextVS", "TextFS"}, {"world", "screen"}, "glyph atlas text"},
      {"SelectionOutline", {}, {"composite"}, "embedded fullscreen selection outline shader"},
      {"Bloom", {}, {"extract", "blur-horizontal", "blur-vertical", "composite"}, "embedded fullscreen bloom shaders"},
      {"FinalOutput", {}, {"tone-map/gamma"}, "embedded fullscreen final-output shader"},
  };
}

}  // namespace

void registerBuiltinRenderResources(Scene::SceneResourceManager& resources, ShaderLibrary& shaders) {
  std::unordered_map<std::string, uint32_t> handles;
  for (const ShaderRow& row : kShaders) {
    const std::string path = getAssetPath(row.file);
    Scene::ShaderSourceResource source;
    source.stage = row.stage;
    source.language = Scene::ShaderLanguage::GLSL;
    // Loading comes before registering, so a file that fails to load adds no entry of its own, and
    // the pipelines further down are not reached.
    source.source = shaders.load(path);
    source.entry_point = "main";
    handles.emplace(row.name, resources.registerShaderSource(row.name, std::move(source), path));
  }
  // The returned vector lives until the loop ends, which lets rows be taken by non-const reference
  // and emptied into the resources.
  for (PipelineRow& row : pipelineTable()) {
    Scene::PipelineResource pipeline;
    pipeline.type = Scene::AuthoredPipelineType::GRAPHICS;
    // The order of the row is kept, vertex sources ahead of the fragment source. at() throws on an
    // unknown name, where operator[] would insert handle 0 and carry on.
    for (const char* name : row.sources) pipeline.shader_sources.push_back(handles.at(name));
    pipeline.variants = std::move(row.variants);
    pipeline.state_summary = row.summary;
    resources.registerPipeline(row.name, std::move(pipeline), std::string("builtin://pipeline/") + row.name);
  }
}

}  // namespace HX
