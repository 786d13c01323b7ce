#pragma once
// The engine's own shaders and pipelines, described to the scene's resource
// manager so the built-in rendering appears among the scene's resources: 24
// GLSL shader sources (loaded through a shader library, URI = the resolved
// file path under the assets root) and 16 graphics pipelines (URI
// "builtin://pipeline/<name>"), both in table order. The passes compile their
// shaders themselves; these entries only describe them.
//
// Throws the shader library's "Failed to open shader file: <path>" for an
// unreadable file (the sources registered so far stay), and the map's
// std::out_of_range should a pipeline name a source missing from the table.

namespace HX {
class ShaderLibrary;
namespace Scene {
class SceneResourceManager;
}

void registerBuiltinRenderResources(Scene::SceneResourceManager& resources, ShaderLibrary& shaders);

}  // namespace HX
