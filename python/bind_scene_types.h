#pragma once
// What the scene binding units share: the Prim class body, mesh checks at
// the consumers of mesh payloads, and the held material binding of a prim.
#include <memory>

#include <pybind11/pybind11.h>

#include "python/lifetimes.h"
#include "scene/mesh_data.h"

namespace HX {
class Material;
}

namespace HX::Python {

// The members of scene.Prim, in their registration order.
void bind_prim(py::class_<PrimRef>& prim);

// Property assignments are not checked against each other; consumers check
// before use: ValueError "indices must contain triangles" or "mesh index out
// of range".
void validateMesh(const Scene::MeshData& mesh);
std::shared_ptr<Scene::MeshData> sharedMeshData(Scene::MeshData mesh);

// Binds `material` (null unbinds) and holds its Python object on the prim's
// material binding component.
void bindMaterialOnPrim(Scene::Prim& prim, const Material* material, py::handle object);

}  // namespace HX::Python
