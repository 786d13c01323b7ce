#include "asset/mjcf/mjcf_bodies.h"

#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "asset/mjcf/mjcf_geoms.h"
#include "asset/mjcf/mjcf_joint_links.h"
#include "asset/mjcf/mjcf_joints.h"
#include "asset/mjcf/mjcf_mass.h"

namespace HX::Asset::Mjcf {
namespace {

// Whether a body's own joints move it against its parent.
bool hasJoint(const XMLElement* body) {
  return body->FirstChildElement("joint") != nullptr || body->FirstChildElement("freejoint") != nullptr;
}

// `moving`: whether the body moves against the world (it or a body above it
// has a joint); MuJoCo calls the others static.
void importBody(ParseState& state, const XMLElement* body, int bodyIndex, const std::string& bodyName,
                const std::string& bodyClass, bool moving) {
  // Where the geoms' masses are moot (an <inertial> under MuJoCo's default
  // inertiafromgeom="auto", or "false") they are not gathered, and meshes
  // that only a mass would need are not loaded.
  MassList masses;
  const Compiler::InertiaFromGeom fromGeoms = state.compiler.inertiaFromGeom;
  const bool weighed = fromGeoms == Compiler::InertiaFromGeom::TRUE ||
                       (fromGeoms == Compiler::InertiaFromGeom::AUTO && !body->FirstChildElement("inertial"));
  MassList* sink = weighed ? &masses : nullptr;
  importGeoms(state, body, GeomBody{bodyIndex, bodyName, bodyClass, moving}, sink);
  importSites(state, body, bodyIndex, bodyName, bodyClass);
  state.jointLinks[static_cast<size_t>(bodyIndex)] = importJoints(state, body, bodyIndex, bodyName, bodyClass);
  importInertial(state, body, bodyIndex, bodyName, moving, masses);
}

// Whether an element holds, at any depth through the elements `enter`
// admits, one that `wanted` picks.
template <typename Wanted, typename Enter>
bool holdsAny(const XMLElement* e, const Wanted& wanted, const Enter& enter) {
  for (const XMLElement* k = e->FirstChildElement(); k; k = k->NextSiblingElement()) {
    if (wanted(k) || (enter(k) && holdsAny(k, wanted, enter))) return true;
  }
  return false;
}

bool isTag(const XMLElement* e, std::string_view tag) { return tag == e->Name(); }

// The composition elements that MuJoCo expands and the importer does not,
// which may hold bodies or geoms.
bool isUnexpandedHolder(const XMLElement* e) {
  return isTag(e, "frame") || isTag(e, "replicate") || isTag(e, "attach");
}

// A holder for messages: "<replicate> (line 7)".
std::string holderText(const XMLElement* e) { return fmt::format("<{}> ({})", e->Name(), lineOf(e)); }

// Where the bodies of a worldbody without one of its own would come from when
// MuJoCo compiles it: the composition elements that hold or bring them in.
std::vector<std::string> bodyHolders(const XMLElement* worldbody) {
  std::vector<std::string> holders;
  for (const XMLElement* c = worldbody->FirstChildElement(); c; c = c->NextSiblingElement()) {
    if (!isUnexpandedHolder(c)) continue;
    // Any depth: frames and replicates nest; what an <attach> brings in is
    // a body.
    const auto isBody = [](const XMLElement* k) { return isTag(k, "body") || isTag(k, "attach"); };
    if (isTag(c, "attach") || holdsAny(c, isBody, [](const XMLElement*) { return true; })) {
      holders.push_back(holderText(c));
    }
  }
  return holders;
}

}  // namespace

std::vector<std::string> unexpandedMassHolders(const XMLElement* body) {
  const auto welded = [](const XMLElement* b) { return isTag(b, "body") && !hasJoint(b); };
  // What MuJoCo weighs with the body: geoms and inertials in it, in frames
  // and replicates, and in bodies welded to it; an <attach>'s model, unread,
  // may weigh.
  const auto weighs = [](const XMLElement* k) {
    return isTag(k, "geom") || isTag(k, "inertial") || isTag(k, "attach");
  };
  const auto enter = [&](const XMLElement* k) { return isTag(k, "frame") || isTag(k, "replicate") || welded(k); };
  std::vector<std::string> holders;
  const auto collect = [&](const auto& self, const XMLElement* b) -> void {
    for (const XMLElement* c = b->FirstChildElement(); c; c = c->NextSiblingElement()) {
      if (isUnexpandedHolder(c)) {
        if (isTag(c, "attach") || holdsAny(c, weighs, enter)) holders.push_back(holderText(c));
      } else if (welded(c)) {
        self(self, c);
      }
    }
  };
  collect(collect, body);
  return holders;
}

namespace {

// The warning for the worldbody's top-level bodies after the first, which
// the description, one tree, cannot hold; nothing when there are none.
std::optional<std::string> droppedTopLevelBodies(const XMLElement* worldbody, const std::string& rootName,
                                                 const Compiler& compiler) {
  std::vector<std::string> dropped;
  const XMLElement* first = worldbody->FirstChildElement("body");
  for (const XMLElement* b = first->NextSiblingElement("body"); b; b = b->NextSiblingElement("body")) {
    const char* name = b->Attribute("name");
    dropped.push_back(name && *name ? fmt::format("'{}'", name) : fmt::format("the unnamed body at {}", lineOf(b)));
  }
  if (dropped.empty()) return std::nullopt;
  // MuJoCo shares the total among all the worldbody's bodies.
  const std::string totalMass =
      compiler.totalMass > 0.0f
          ? fmt::format("; the compiler's settotalmass of {:g} kg is shared among the imported bodies alone, so each "
                        "weighs more than in MuJoCo",
                        compiler.totalMass)
          : "";
  return fmt::format(
      "only the first top-level body of the worldbody, '{}', is imported with its descendants; the {} other "
      "top-level {} dropped with all {} hold{}: {}{}",
      rootName, dropped.size(), dropped.size() == 1 ? "body is" : "bodies are", dropped.size() == 1 ? "it" : "they",
      dropped.size() == 1 ? "s" : "", fmt::join(dropped, ", "), totalMass);
}

}  // namespace

std::vector<std::string> classesInForce(const HX::Animation::Detail::MJCFBodyWalk& walk) {
  std::vector<std::string> classes(walk.bodies.size());
  for (size_t i = 0; i < walk.bodies.size(); ++i) {
    const char* childclass = walk.bodies[i]->Attribute("childclass");
    const int parent = walk.tree.parents[i];
    classes[i] = childclass ? childclass : parent < 0 ? "" : classes[static_cast<size_t>(parent)];
  }
  return classes;
}

namespace {

// Moves every body's frame to its pivot: what it holds, given in its MuJoCo
// frame, moves back by the pivot, so it stays where MuJoCo has it. (The
// tree's translations gain the pivots where the tree is built.)
void moveFramesToPivots(ArticulationDesc& a, const std::vector<JointLinks>& links) {
  const auto pivotOf = [&](int body) -> const Eigen::Vector3f& { return links[static_cast<size_t>(body)].pivot; };
  for (auto& [body, geoms] : a.collision_geoms) {
    const Eigen::Vector3f& p = pivotOf(body);
    for (CollisionGeomDesc& g : geoms) {
      g.pos -= p;
      if (g.has_from_to) {
        g.from_pos -= p;
        g.to_pos -= p;
      }
    }
  }
  for (VisualGeomDesc& v : a.visual_geoms) v.pos -= pivotOf(v.body_index);
  for (auto& [name, site] : a.sites) site.pos -= pivotOf(site.body_index);
  for (auto& [body, inertial] : a.inertials) inertial.com -= pivotOf(body);
}

}  // namespace

void requireRootBody(const XMLElement* root) {
  const XMLElement* worldbody = root->FirstChildElement("worldbody");
  if (worldbody == nullptr) throw FileRefusal("missing <worldbody> element");
  if (worldbody->FirstChildElement("body")) return;
  const std::vector<std::string> holders = bodyHolders(worldbody);
  if (holders.empty()) {
    throw FileRefusal(fmt::format("missing root <body> element: the <worldbody> ({}) holds no <body>", lineOf(worldbody)));
  }
  throw FileRefusal(fmt::format(
      "missing root <body> element: the <worldbody>'s bodies are all inside {}, which the importer does not expand",
      fmt::join(holders, ", ")));
}

void importBodies(const XMLElement* root, const HX::Animation::Detail::MJCFBodyWalk& walk, ParseState& state) {
  const XMLElement* worldbody = root->FirstChildElement("worldbody");
  if (worldbody == nullptr || walk.bodies.empty()) return;
  std::unordered_map<const XMLElement*, int> indexOf;
  indexOf.reserve(walk.bodies.size());
  for (size_t i = 0; i < walk.bodies.size(); ++i) indexOf.emplace(walk.bodies[i], static_cast<int>(i));

  struct Entry {
    const XMLElement* body;
    bool parentMoves;  // whether the body's parent moves against the world
  };
  const std::vector<std::string> classes = classesInForce(walk);
  state.jointLinks.assign(walk.bodies.size(), JointLinks{});
  state.givenInertials.assign(walk.bodies.size(), nullptr);
  // The walk's tree is the first top-level body's: the others are named once.
  std::deque<Entry> queue{{walk.bodies[0], false}};
  if (std::optional<std::string> dropped =
          droppedTopLevelBodies(worldbody, walk.tree.names[0], state.compiler)) {
    state.warn(std::move(*dropped));
  }
  while (!queue.empty()) {
    Entry entry = std::move(queue.front());
    queue.pop_front();
    const int index = indexOf.at(entry.body);
    const std::string& bodyClass = classes[static_cast<size_t>(index)];
    const std::string& treeName = walk.tree.names[static_cast<size_t>(index)];
    const bool moving = entry.parentMoves || hasJoint(entry.body);
    try {
      importBody(state, entry.body, index, treeName, bodyClass, moving);
    } catch (const FileRefusal&) {
      throw;
    } catch (const std::exception& e) {
      state.warn(fmt::format("body '{}' not in skeleton \u2014 {}", treeName, e.what()));
    }
    for (const XMLElement* c = entry.body->FirstChildElement("body"); c; c = c->NextSiblingElement("body")) {
      queue.push_back({c, moving});
    }
  }
  scaleToTotalMass(state, walk);
  massOfMasslessMovingBodies(state, walk);
  moveFramesToPivots(state.result.articulation, state.jointLinks);
  fileJointLinks(state.result.articulation, state.jointLinks);
}

std::vector<JointLinks> jointLinksOf(const XMLElement* root, const HX::Animation::Detail::MJCFBodyWalk& walk,
                                     const Compiler& compiler) {
  // Only the joints are read: no meshes, materials or geoms.
  const ClassTable classes = collectClassTable(root);
  const MeshAssets meshes;
  const MaterialColours materials;
  MJCFImportResult scratch;
  ParseState state(meshes, materials, classes, compiler, 1.0f, scratch);
  const std::vector<std::string> bodyClasses = classesInForce(walk);
  std::vector<JointLinks> links(walk.bodies.size());
  for (size_t i = 0; i < walk.bodies.size(); ++i) {
    links[i] = importJoints(state, walk.bodies[i], static_cast<int>(i), walk.tree.names[i], bodyClasses[i]);
  }
  return links;
}

}  // namespace HX::Asset::Mjcf
