#include "asset/mjcf/mjcf_bodies.h"

#include <deque>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "asset/mjcf/mjcf_geoms.h"
#include "asset/mjcf/mjcf_joints.h"
#include "asset/mjcf/mjcf_mass.h"

namespace HX::Asset::Mjcf {
namespace {

// Whether the body moves against the world: it or a body above it has a
// joint. MuJoCo calls the others static.
bool moves(const XMLElement* body) {
  for (const tinyxml2::XMLNode* n = body; n && n->ToElement(); n = n->Parent()) {
    const XMLElement* b = n->ToElement();
    if (std::string_view(b->Name()) != "body") break;
    if (b->FirstChildElement("joint") || b->FirstChildElement("freejoint")) return true;
  }
  return false;
}

void importBody(ParseState& state, const XMLElement* body, int bodyIndex, const std::string& bodyName,
                const std::string& bodyClass) {
  // An <inertial> makes the geoms' masses moot: they are not gathered, and
  // meshes that only a mass would need are not loaded.
  MassList masses;
  MassList* sink = body->FirstChildElement("inertial") ? nullptr : &masses;
  const bool moving = moves(body);
  importGeoms(state, body, GeomBody{bodyIndex, bodyName, bodyClass, moving}, sink);
  importSites(state, body, bodyIndex, bodyName, bodyClass);
  importJoints(state, body, bodyIndex, bodyName, bodyClass);
  importInertial(state, body, bodyIndex, bodyName, moving, masses);
}

}  // namespace

void importBodies(const XMLElement* root, const HX::Animation::Detail::MJCFBodyWalk& walk, ParseState& state) {
  const XMLElement* worldbody = root->FirstChildElement("worldbody");
  if (worldbody == nullptr) return;
  std::unordered_map<const XMLElement*, int> indexOf;
  indexOf.reserve(walk.bodies.size());
  for (size_t i = 0; i < walk.bodies.size(); ++i) indexOf.emplace(walk.bodies[i], static_cast<int>(i));

  struct Entry {
    const XMLElement* body;
    std::string inheritedClass;
  };
  std::deque<Entry> queue;
  for (const XMLElement* b = worldbody->FirstChildElement("body"); b; b = b->NextSiblingElement("body")) {
    queue.push_back({b, ""});
  }
  while (!queue.empty()) {
    Entry entry = std::move(queue.front());
    queue.pop_front();
    const char* childclass = entry.body->Attribute("childclass");
    std::string bodyClass = childclass ? childclass : entry.inheritedClass;
    const auto found = indexOf.find(entry.body);
    const char* name = entry.body->Attribute("name");
    try {
      if (found != indexOf.end()) {
        const std::string& treeName = walk.tree.names[static_cast<size_t>(found->second)];
        importBody(state, entry.body, found->second, treeName, bodyClass);
      } else if (name != nullptr) {
        if (walk.tree.nameToIndex.contains(name)) {
          throw std::runtime_error("only the first top-level body and its descendants are imported");
        }
        (void)walk.tree.index(name);  // throws the tree's not-found text
      }
    } catch (const FileRefusal&) {
      throw;
    } catch (const std::exception& e) {
      state.warn(fmt::format("body '{}' not in skeleton \u2014 {}", name ? name : "", e.what()));
    }
    for (const XMLElement* c = entry.body->FirstChildElement("body"); c; c = c->NextSiblingElement("body")) {
      queue.push_back({c, bodyClass});
    }
  }
}

}  // namespace HX::Asset::Mjcf
