#include "scene/usd/usd_instancing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <pxr/gf/matrix4d.h>
#include <pxr/gf/quatd.h>
#include <pxr/gf/vec3d.h>

#include "scene/usd/usd_finite_values.h"

namespace HX::Scene::Usd {
namespace {

using pxr::GfMatrix4d;

// The stage view's matrices hold OpenUSD's m[i][j] as glm's m[i][j]; the
// products here are OpenUSD's row-vector ones, so they are done in Gf.
GfMatrix4d toGf(const glm::dmat4& m) {
  GfMatrix4d g;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) g[i][j] = m[i][j];
  return g;
}

glm::dmat4 toGlm(const GfMatrix4d& g) {
  glm::dmat4 m;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = g[i][j];
  return m;
}

// Meshes and triangles, adding up without wrapping (nested instancers
// multiply).
struct Totals {
  uint64_t meshes = 0;
  uint64_t triangles = 0;
  Totals& operator+=(const Totals& o) {
    const auto add = [](uint64_t a, uint64_t b) {
      return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
    };
    meshes = add(meshes, o.meshes);
    triangles = add(triangles, o.triangles);
    return *this;
  }
};

// What an instancer draws: its prototypes, its arrays as read (scales and
// orientations empty when not applied) and the instances it places, by
// index, in order.
struct InstancerPlan {
  std::vector<Prim> prototypes;  // by the relationship's target order
  std::vector<int32_t> protoIndices;
  std::vector<glm::vec3> positions;
  std::vector<glm::vec3> scales;
  std::vector<glm::quat> orientations;
  std::string orientationName;  // the attribute they come from
  std::vector<std::size_t> drawn;

  const Prim& prototype(std::size_t i) const { return prototypes[static_cast<std::size_t>(protoIndices[i])]; }

  // The parts of instance i's frame, in the order they apply (row
  // vectors): its scale, its orientation, its position; the identity for an
  // array not applied.
  struct Step {
    const char* attribute;
    GfMatrix4d matrix;
  };
  std::array<Step, 3> steps(std::size_t i) const {
    std::array<Step, 3> out{Step{"scales", GfMatrix4d(1.0)}, Step{orientationName.c_str(), GfMatrix4d(1.0)},
                            Step{"positions", GfMatrix4d(1.0)}};
    if (!scales.empty()) out[0].matrix.SetScale(pxr::GfVec3d(scales[i].x, scales[i].y, scales[i].z));
    if (!orientations.empty()) {
      const glm::quat& q = orientations[i];
      // As authored: usd-core does not normalise instance orientations.
      out[1].matrix.SetRotate(pxr::GfQuatd(q.w, q.x, q.y, q.z));
    }
    out[2].matrix.SetTranslate(pxr::GfVec3d(positions[i].x, positions[i].y, positions[i].z));
    return out;
  }

  // Instance i's frame before the instancer's transform.
  GfMatrix4d frame(std::size_t i) const {
    GfMatrix4d frame(1.0);
    for (const Step& step : steps(i)) frame *= step.matrix;
    return frame;
  }

  // Instance i's value of one of its attributes as USD writes it
  // (quaternions real part first).
  std::string valueText(std::string_view attribute, std::size_t i) const {
    if (attribute == "scales") return tupleText({scales[i].x, scales[i].y, scales[i].z});
    if (attribute == "positions") return tupleText({positions[i].x, positions[i].y, positions[i].z});
    const glm::quat& q = orientations[i];
    return tupleText({q.w, q.x, q.y, q.z});
  }

  // The first NaN or infinite value among instance i's, as
  // "<instancer>.<attribute> = <value> at index <i>"; empty when none.
  std::string unusableValue(const Prim& instancer, std::size_t i) const {
    const auto finite = [](std::initializer_list<float> values) {
      return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
    };
    const auto text = [&](std::string_view attribute) {
      return instancer.path() + "." + std::string(attribute) + " = " + valueText(attribute, i) + " at index " +
             std::to_string(i);
    };
    if (!scales.empty() && !finite({scales[i].x, scales[i].y, scales[i].z})) return text("scales");
    if (!orientations.empty()) {
      const glm::quat& q = orientations[i];
      if (!finite({q.w, q.x, q.y, q.z})) return text(orientationName);
    }
    const glm::vec3& p = positions[i];
    if (!finite({p.x, p.y, p.z})) return text("positions");
    return {};
  }
};

// What a prototype draws, relative to its instance's frame: meshes, and
// nested instancers (whose subtrees it does not draw directly).
struct ContentItem {
  Prim prim;
  GfMatrix4d relative{1.0};  // prim's local chain up to the prototype root, the root's local included
  std::string suffix;        // path below the prototype root ("" for the root itself)
  bool instancer = false;
};

bool isInstancer(const Prim& prim) { return prim.isA("PointInstancer"); }

std::string instancesText(std::size_t n) { return std::to_string(n) + (n == 1 ? " instance" : " instances"); }

class Placer {
 public:
  explicit Placer(Stage& stage) : stage_(stage) {}

  // Where a point-instanced mesh's points leave the float range, going
  // through its placement step by step (see unusablePlacementValue).
  std::optional<UnusableValue> outOfRangeValue(const PlacedMesh& placed) {
    const InstancerPlan& p = plan(placed.instancer);
    const std::size_t i = placed.instance;
    if (std::find(p.drawn.begin(), p.drawn.end(), i) == p.drawn.end()) return std::nullopt;
    const Prim& mesh = placed.prim;
    const auto item = std::find_if(contents(p.prototype(i)).begin(), contents(p.prototype(i)).end(),
                                   [&](const ContentItem& c) { return c.prim == mesh; });
    if (item == contents(p.prototype(i)).end()) return std::nullopt;
    const std::vector<glm::vec3> points = mesh.get<std::vector<glm::vec3>>("points").value_or(std::vector<glm::vec3>{});
    // The prototype's own transforms, then the instance's scale, orientation
    // and position, then the rest of the placement.
    GfMatrix4d through = item->relative;
    if (const auto out = pointLeavingFloatRange(points, toGlm(through))) return pointsValue(placed, *out);
    for (const InstancerPlan::Step& step : p.steps(i)) {
      through *= step.matrix;
      if (const auto out = pointLeavingFloatRange(points, toGlm(through))) {
        return UnusableValue{placed.instancer.path() + "." + step.attribute,
                             p.valueText(step.attribute, i) + " at index " + std::to_string(i),
                             "values that keep the points of " + mesh.path() +
                                 " within the float range (its point " + out->pointText() + " comes to " +
                                 out->thereText() + ")"};
      }
    }
    if (const auto out = pointLeavingFloatRange(points, placed.world)) return pointsValue(placed, *out);
    return std::nullopt;
  }

  MeshPlacements run() {
    Totals wanted;
    std::string culled;  // "<instancer path>/" while its subtree is skipped
    for (const Prim& prim : stage_.traverse(true)) {
      if (!culled.empty() && prim.path().starts_with(culled)) continue;
      culled.clear();
      if (isInstancer(prim)) {
        wanted += totals(prim);
        placeInstancer(prim, toGf(prim.localToWorld()), prim.path());
        culled = prim.path() + "/";
      } else if (prim.isA("Mesh")) {
        out_.meshes.push_back({prim, prim.path(), prim.localToWorld(), false});
      }
    }
    if (wanted.meshes > placed_.meshes || wanted.triangles > placed_.triangles) {
      out_.warnings.push_back("USD point instancers place " + std::to_string(wanted.meshes) + " meshes (" +
                              std::to_string(wanted.triangles) + " triangles); only the first " +
                              std::to_string(placed_.meshes) + " (" + std::to_string(placed_.triangles) +
                              " triangles) are placed, the bound being " + std::to_string(kMaxPointInstancedMeshes) +
                              " point-instanced meshes and " + std::to_string(kMaxPointInstancedTriangles) +
                              " triangles per stage");
    }
    return std::move(out_);
  }

 private:
  static UnusableValue pointsValue(const PlacedMesh& placed, const PointOutOfRange& out) {
    return UnusableValue{placed.prim.path() + ".points", out.pointText(),
                         "points within the float range once placed as " + placed.path + " (there " +
                             out.thereText() + ")"};
  }

  void warn(const Prim& instancer, const std::string& what) {
    out_.warnings.push_back("USD point instancer " + instancer.path() + " " + what);
  }

  uint64_t triangles(const Prim& mesh) {
    const auto [it, fresh] = triangles_.try_emplace(mesh, 0);
    if (fresh) {
      for (const int32_t n : mesh.get<std::vector<int32_t>>("faceVertexCounts").value_or(std::vector<int32_t>{})) {
        if (n >= 3) it->second += static_cast<uint64_t>(n - 2);
      }
    }
    return it->second;
  }

  // The instances an instancer draws, worked out once (with its warnings).
  const InstancerPlan& plan(const Prim& instancer) {
    const auto [it, fresh] = plans_.try_emplace(instancer);
    if (!fresh) return it->second;
    InstancerPlan& plan = it->second;
    const std::vector<std::string> targets = instancer.targets("prototypes");
    for (const std::string& target : targets) {
      Prim prototype = stage_.primAtPath(target);
      // The pseudo-root is no prototype (it holds the instancer itself).
      plan.prototypes.push_back(prototype.isPseudoRoot() ? Prim() : std::move(prototype));
    }
    const auto read = [&](const char* name) {
      return instancer.get<std::vector<glm::vec3>>(name).value_or(std::vector<glm::vec3>{});
    };
    plan.protoIndices = instancer.get<std::vector<int32_t>>("protoIndices").value_or(std::vector<int32_t>{});
    plan.positions = read("positions");
    const std::size_t n = plan.protoIndices.size();
    if (n == 0) {
      if (!plan.positions.empty()) warn(instancer, "has positions but no protoIndices; it places nothing");
      return plan;
    }
    if (plan.positions.size() != n) {
      warn(instancer, "has " + std::to_string(plan.positions.size()) + " positions for " + instancesText(n) +
                          " (protoIndices); it places nothing");
      return plan;
    }
    if (plan.prototypes.empty()) {
      warn(instancer, "has no prototypes; it places nothing");
      return plan;
    }
    // A per-instance array longer than protoIndices gives its first n
    // entries, as usd-core uses them (with a warning of its own); a shorter
    // one would leave the last instances without a value (usd-core reads
    // past its end), so it is not applied at all.
    const auto sized = [&]<class T>(std::vector<T> values, const std::string& name) {
      const std::string counts = "has " + std::to_string(values.size()) + " " + name + " for " + instancesText(n);
      if (values.size() > n) {
        warn(instancer, counts + "; only the first " + std::to_string(n) + " are used");
        values.resize(n);
      } else if (!values.empty() && values.size() < n) {
        warn(instancer, counts + "; they are ignored");
        values.clear();
      }
      return values;
    };
    plan.scales = sized(read("scales"), "scales");
    plan.orientationName = instancer.hasAuthoredValue("orientationsf") ? "orientationsf" : "orientations";
    plan.orientations =
        sized(instancer.get<std::vector<glm::quat>>(plan.orientationName).value_or(std::vector<glm::quat>{}),
              plan.orientationName);

    // Hidden instances, by id (ids[i], or i without ids).
    std::unordered_set<int64_t> hidden;
    for (const int64_t id : instancer.get<std::vector<int64_t>>("invisibleIds").value_or(std::vector<int64_t>{})) {
      hidden.insert(id);
    }
    for (const int64_t id : instancer.int64ListMetadata("inactiveIds")) hidden.insert(id);
    const std::vector<int64_t> ids = instancer.get<std::vector<int64_t>>("ids").value_or(std::vector<int64_t>{});
    if (!hidden.empty() && !ids.empty() && ids.size() != n) {
      warn(instancer, "has " + std::to_string(ids.size()) + " ids for " + instancesText(n) +
                          ", so its invisible and inactive ids name no instance for certain; it places nothing");
      return plan;
    }

    std::size_t unnamed = 0, unusable = 0;
    std::string firstUnnamed, firstUnusable;
    std::unordered_set<std::size_t> missing;  // prototypes that are no prim
    for (std::size_t i = 0; i < n; ++i) {
      const int64_t id = ids.empty() ? static_cast<int64_t>(i) : ids[i];
      if (!hidden.empty() && hidden.count(id) != 0) continue;
      const int32_t k = plan.protoIndices[i];
      if (k < 0 || static_cast<std::size_t>(k) >= plan.prototypes.size()) {
        if (unnamed++ == 0) firstUnnamed = std::to_string(k) + " at index " + std::to_string(i);
        continue;
      }
      if (!plan.prototypes[static_cast<std::size_t>(k)].isValid()) {
        missing.insert(static_cast<std::size_t>(k));
        continue;
      }
      if (std::string bad = plan.unusableValue(instancer, i); !bad.empty()) {
        if (unusable++ == 0) firstUnusable = std::move(bad);
        continue;
      }
      plan.drawn.push_back(i);
    }
    if (unnamed != 0) {
      warn(instancer, "has " + instancesText(unnamed) + " naming no prototype (protoIndices holds " + firstUnnamed +
                          ", for " + std::to_string(plan.prototypes.size()) + " prototypes); they are not placed");
    }
    if (unusable != 0) {
      warn(instancer, "has " + instancesText(unusable) + " with an unusable value (" + firstUnusable +
                          "); they are not placed");
    }
    for (std::size_t k = 0; k < targets.size(); ++k) {
      if (missing.count(k) != 0) {
        warn(instancer, "has prototype " + targets[k] + ", which is no prim of the stage; its instances are not placed");
      }
    }
    return plan;
  }

  // What a prototype root draws, worked out once.
  const std::vector<ContentItem>& contents(const Prim& root) {
    const auto [it, fresh] = contents_.try_emplace(root);
    if (!fresh) return it->second;
    std::vector<ContentItem>& items = it->second;
    if (!root.isActive()) return items;  // an inactive prototype draws nothing
    const std::string& rootPath = root.path();
    std::unordered_map<Prim, GfMatrix4d> relative;  // of the prims walked, for their children
    std::string culled;
    for (const Prim& prim : stage_.traverseFrom(root, true)) {
      if (!culled.empty() && prim.path().starts_with(culled)) continue;
      culled.clear();
      bool resets = false;
      const GfMatrix4d local = toGf(prim.localTransform(&resets));
      GfMatrix4d chain = local;
      // The root's local transform is part of the instance's, whatever its
      // ops say about the parent's (which the instance frame replaces).
      if (!(prim == root) && !resets) {
        const auto parent = relative.find(prim.parent());
        if (parent != relative.end()) chain = local * parent->second;
      }
      relative.emplace(prim, chain);
      const bool nested = isInstancer(prim);
      if (nested || prim.isA("Mesh")) items.push_back({prim, chain, prim.path().substr(rootPath.size()), nested});
      if (nested) culled = prim.path() + "/";
    }
    return items;
  }

  // How much an instancer would place, nested instancers included (an
  // instancer reached again through its own prototypes adds nothing).
  Totals totals(const Prim& instancer) {
    if (const auto known = totals_.find(instancer); known != totals_.end()) return known->second;
    if (!counting_.insert(instancer).second) return {};
    Totals sum;
    const InstancerPlan& p = plan(instancer);
    for (const std::size_t i : p.drawn) {
      for (const ContentItem& item : contents(p.prototype(i))) {
        sum += item.instancer ? totals(item.prim) : Totals{1, triangles(item.prim)};
      }
    }
    counting_.erase(instancer);
    totals_.emplace(instancer, sum);
    return sum;
  }

  void placeInstancer(const Prim& instancer, const GfMatrix4d& world, const std::string& label) {
    if (std::find(placing_.begin(), placing_.end(), instancer) != placing_.end()) {
      if (cycleWarned_.insert(instancer).second) {
        warn(instancer, "is reached again through its own prototypes; it is not placed there again");
      }
      return;
    }
    placing_.push_back(instancer);
    const InstancerPlan& p = plan(instancer);
    for (const std::size_t i : p.drawn) {
      if (full_) break;
      const Prim& root = p.prototype(i);
      const GfMatrix4d frame = p.frame(i) * world;
      const std::string base = label + "[" + std::to_string(i) + "]/" + root.name();
      for (const ContentItem& item : contents(root)) {
        if (full_) break;
        const GfMatrix4d placed = item.relative * frame;
        if (item.instancer) {
          placeInstancer(item.prim, placed, base + item.suffix);
        } else {
          place(item.prim, base + item.suffix, placed, instancer, i);
        }
      }
    }
    placing_.pop_back();
  }

  void place(const Prim& mesh, std::string path, const GfMatrix4d& world, const Prim& instancer,
             std::size_t instance) {
    const uint64_t t = triangles(mesh);
    if (placed_.meshes >= kMaxPointInstancedMeshes || t > kMaxPointInstancedTriangles - placed_.triangles) {
      full_ = true;  // the first placements are kept, in drawing order
      return;
    }
    placed_ += Totals{1, t};
    out_.meshes.push_back({mesh, std::move(path), toGlm(world), true, instancer, instance});
  }

  Stage& stage_;
  MeshPlacements out_;
  std::unordered_map<Prim, InstancerPlan> plans_;       // node-based: references stay valid as it grows
  std::unordered_map<Prim, std::vector<ContentItem>> contents_;
  std::unordered_map<Prim, uint64_t> triangles_;
  std::unordered_map<Prim, Totals> totals_;
  std::unordered_set<Prim> counting_;  // instancers whose totals are being summed
  std::vector<Prim> placing_;          // instancers being placed, outermost first
  std::unordered_set<Prim> cycleWarned_;
  Totals placed_;
  bool full_ = false;
};

}  // namespace

MeshPlacements placeMeshes(Stage& stage) { return Placer(stage).run(); }

std::optional<UnusableValue> unusablePlacementValue(const PlacedMesh& placed) {
  if (!placed.pointInstanced) return nonFiniteGeometryValue(placed.prim);
  if (auto bad = nonFinitePointsOrUvs(placed.prim)) return bad;
  if (!placed.instancer.isValid() || !placed.prim.stage()) return std::nullopt;
  // The placement's steps, worked out again as placeMeshes works them out.
  return Placer(*placed.prim.stage()).outOfRangeValue(placed);
}

}  // namespace HX::Scene::Usd
