#pragma once
// What the import of one MJCF model shares while it reads the bodies: the
// model-wide tables read before them (classes, compiler settings, assets),
// the import scale, the result being filled and the meshes loaded or made so
// far.
// Internal to the MJCF importer.

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "asset/mjcf/mjcf_assets.h"
#include "asset/mjcf/mjcf_compiler.h"
#include "asset/mjcf/mjcf_defaults.h"
#include "asset/mjcf_loader.h"
#include "asset/primitive_visual.h"

namespace HX::Asset::Mjcf {

// Refers to the tables and the result it is made with, which must outlive it.
struct ParseState {
  ParseState(const MeshAssets& meshes, const MaterialColours& materials, const ClassTable& classes,
             const Compiler& compiler, float scale, MJCFImportResult& result)
      : meshes(meshes),
        materials(materials),
        classes(classes),
        compiler(compiler),
        scale(scale),
        result(result),
        meshCache(scale, result.diagnostics) {}

  void warn(std::string text) { result.diagnostics.warnings.push_back(std::move(text)); }

  // An element's attributes under its classes: its own "class" (even empty)
  // wins over the one its body passes down.
  Attributes attributesOf(const XMLElement* e, const std::string& bodyClass, Kind kind) const {
    return Attributes(e, classChain(classes, classNameOf(e, bodyClass), kind));
  }

  static std::string classNameOf(const XMLElement* e, const std::string& bodyClass) {
    const char* own = e->Attribute("class");
    return own ? own : bodyClass;
  }

  const MeshAssets& meshes;
  const MaterialColours& materials;
  const ClassTable& classes;
  const Compiler& compiler;
  float scale;  // import length units per metre of the file
  MJCFImportResult& result;
  MeshCache meshCache;
  // Geoms that a <contact><pair> names, by name: they collide whatever their
  // contact flags say.
  std::unordered_set<std::string> pairedGeoms;
  Detail::PrimitiveDisplayMeshes displayMeshes;  // shared by the visuals of alike primitives
  // Per body index: where the body's frame moves to, in its MuJoCo frame
  // (import units, the file's axes), so that its joints turn about its
  // origin (importJoints).
  std::vector<Eigen::Vector3f> pivots;
};

}  // namespace HX::Asset::Mjcf
