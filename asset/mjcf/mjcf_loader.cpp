#include "asset/mjcf/mjcf_loader.h"

#include <cfloat>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "animation/skeleton_tree.h"
#include "asset/attribute_numbers.h"
#include "asset/description_frames.h"
#include "asset/mjcf/mjcf_assets.h"
#include "asset/mjcf/mjcf_bodies.h"
#include "asset/mjcf/mjcf_compiler.h"
#include "asset/mjcf/mjcf_defaults.h"
#include "asset/mjcf/mjcf_geoms.h"
#include "asset/mjcf/mjcf_includes.h"
#include "asset/mjcf/mjcf_joint_links.h"
#include "asset/mjcf/mjcf_parse_state.h"
#include "asset/mjcf/mjcf_schema.h"

// The reading's stages live in asset/mjcf/: an element's numbers and
// refusals (mjcf_elements), the file and its includes (mjcf_includes),
// default classes (mjcf_defaults), compiler options and orientations
// (mjcf_compiler), assets (mjcf_assets), bodies (mjcf_bodies) with their
// geoms and sites (mjcf_geoms), joints (mjcf_joints) and masses (mjcf_mass),
// and what the importer does not read (mjcf_schema). This file runs them in
// order and converts the result.

namespace HX::Asset {
namespace {

using tinyxml2::XMLElement;

// The skeleton of the walk with every orientation form of the bodies
// honoured (the walk reads quat only), scaled, with each body's frame moved
// to its pivot and the chains' links inserted (see Mjcf::importJoints), and
// converted. Names, parents, joint counts and numbering of the bodies stay
// the walk's.
std::shared_ptr<const HX::Animation::SkeletonTree> importedTree(const HX::Animation::Detail::MJCFBodyWalk& walk,
                                                                const Mjcf::Compiler& compiler, float scale,
                                                                const std::vector<Mjcf::JointLinks>& links,
                                                                const Eigen::Quaternionf& q) {
  const HX::Animation::SkeletonTree& t = walk.tree;
  std::vector<Eigen::Vector3f> translations = t.localTranslations;
  std::vector<Eigen::Quaternionf> rotations = t.localRotations;
  for (size_t i = 0; i < walk.bodies.size(); ++i) {
    const XMLElement* body = walk.bodies[i];
    // The walk reads pos and quat leniently; held here to the strict reading,
    // which gives the same values for text that passes it.
    if (const std::vector<float> pos = Mjcf::readList(body, "pos"); !pos.empty()) {
      translations[i] = {pos[0], pos[1], pos[2]};
    }
    translations[i] *= scale;
    if (Detail::isBlankText(body->Attribute("quat"))) {
      if (const std::optional<Mjcf::Orientation> o = Mjcf::ownOrientation(body, compiler)) rotations[i] = o->quat;
    } else {
      (void)Mjcf::readList(body, "quat");
    }
  }
  return Mjcf::treeWithJointLinks(t, translations, rotations, links, q);
}

// The import of a model whose includes are expanded.
MJCFImportResult importModel(const XMLElement* root, const std::string& path, float scale, const std::string& order,
                             HX::Utils::CoordinateSystem target) {
  MJCFImportResult result;
  ArticulationDesc& articulation = result.articulation;
  Mjcf::requireRootBody(root);
  const HX::Animation::Detail::MJCFBodyWalk walk = HX::Animation::Detail::walkMJCFBodies(root, order);

  const Mjcf::Compiler compiler = Mjcf::readCompiler(root, path, result.diagnostics);
  articulation.asset_dir = compiler.meshDir;
  const Mjcf::ClassTable classes = Mjcf::collectClassTable(root);
  const Mjcf::MeshAssets meshes = Mjcf::readMeshAssets(root, classes, compiler, result.diagnostics);
  Mjcf::warnUnknownNames(root, result.diagnostics);
  Mjcf::warnUnexpandedElements(root, result.diagnostics);

  const Mjcf::MaterialColours materials = Mjcf::readMaterialColours(root, classes);
  Mjcf::ParseState state(meshes, materials, classes, compiler, scale, result);
  state.pairedGeoms = Mjcf::readContactPairs(root, result.diagnostics);
  Mjcf::importBodies(root, walk, state);
  Mjcf::warnUncarriedDynamics(root, walk.bodies, Mjcf::classesInForce(walk), classes, result.diagnostics);
  Mjcf::warnDroppedSections(root, result.diagnostics);

  // Checked only now, as the target's basis is first needed here.
  const Eigen::Quaternionf q = Detail::conversionRotation(target);
  if (!q.isApprox(Eigen::Quaternionf::Identity())) Detail::convertDescriptionItems(q, articulation);
  articulation.skeleton_tree = importedTree(walk, compiler, scale, state.jointLinks, q);
  articulation.traversal_order = order;
  return result;
}

}  // namespace

MJCFImportResult MJCFLoader::parseIntoData(const std::string& path, float scale, const std::string& order,
                                           HX::Utils::CoordinateSystem target) {
  if (!(scale > 0.0f && scale <= FLT_MAX)) throw std::invalid_argument("MJCF scale must be finite and positive");
  return Mjcf::readModel(path, [&](const XMLElement* root) { return importModel(root, path, scale, order, target); });
}

MJCFImportResult MJCFLoader::parse(const std::string& path, float scale, const std::string& order,
                                   HX::Utils::CoordinateSystem target) {
  MJCFImportResult result = parseIntoData(path, scale, order, target);
  if (!result.diagnostics.warnings.empty()) printImportDiagnostics("MJCFLoader", path, result.diagnostics);
  return result;
}

ArticulationDesc MJCFLoader::load(const std::string& path, float scale, const std::string& order,
                                  HX::Utils::CoordinateSystem target) {
  return parse(path, scale, order, target).articulation;
}

}  // namespace HX::Asset

// The animation library declares it; it lives here because it reads the file
// exactly as the importer does: includes followed, numbers held to the
// importer's reading, every orientation form honoured, frames at the joints'
// pivots.
HX::Animation::SkeletonTree HX::Animation::SkeletonTree::skelFromMJCF(const std::string& path,
                                                                      const std::string& order) {
  return HX::Asset::Mjcf::readModel(path, [&](const tinyxml2::XMLElement* root) {
    HX::Asset::Mjcf::requireRootBody(root);
    const Detail::MJCFBodyWalk walk = Detail::walkMJCFBodies(root, order);
    HX::Asset::ImportDiagnostics unused;  // the compiler's eulerseq warning is the importer's to give
    const HX::Asset::Mjcf::Compiler compiler = HX::Asset::Mjcf::readCompiler(root, path, unused);
    return SkeletonTree(*HX::Asset::importedTree(walk, compiler, 1.0f, HX::Asset::Mjcf::jointLinksOf(root, walk, compiler),
                                                 Eigen::Quaternionf::Identity()));
  });
}
