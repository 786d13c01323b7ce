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
#include "asset/mjcf/mjcf_loader.h"
#include "asset/primitive_visual.h"

namespace HX::Asset::Mjcf {

// The links a body's joints make (importJoints), in import units and the
// body's MuJoCo frame (the file's axes, before the target's conversion).
struct JointLinks {
  // A massless link of the chain that comes before the body's own link: it
  // carries one joint's axes and sits at the joint's anchor (a slide's at
  // the link before it), turned as the body is.
  struct Link {
    std::string joint;  // the joint's name, or "joint<k>" for the body's k-th joint (from 0) when unnamed
    Eigen::Vector3f anchor = Eigen::Vector3f::Zero();
    std::vector<JointDesc> axes;
  };
  std::vector<Link> before;
  // Where the body's own frame sits: the one point its joints turn it about,
  // or, after a chain, its last joint's anchor.
  Eigen::Vector3f pivot = Eigen::Vector3f::Zero();
};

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
  // Per body index of the walk: the links its joints make (importJoints).
  std::vector<JointLinks> jointLinks;
  // Per body index of the walk: the <inertial> whose values the body holds
  // (importInertial), or null where its geoms weigh it or nothing does.
  std::vector<const XMLElement*> givenInertials;
};

}  // namespace HX::Asset::Mjcf
