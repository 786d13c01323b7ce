/*
 * Turns pairs of start and end points into drawn lines, arrows and coordinate axes. The App
 * overloads wrap the caller's data in a validating segment view, build one transform and colour
 * per usable segment, and hand both lists to a single instanced renderable over one unit mesh.
 * Updates repeat the same steps against an existing handle or component and leave its mesh alone.
 * The SceneBackend overloads instead define one prim per segment and place it through its local
 * translation, rotation and scale. No state is kept here between calls, so the caller holds the
 * handle, component or prims.
 */
#include "app/debug_draw.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include <Eigen/Geometry>

#include "app/app.h"
#include "render/scene_render_system.h"
#include "scene/prim.h"
#include "scene/render_component.h"
#include "scene/scene_backend.h"

namespace HX::Scene {

namespace {

// Shorter segments are left out, which also keeps the division d / length away from zero.
constexpr float kMinSegmentLength = 1e-6f;
// A zero or negative radius is raised to this, so the unit mesh never gets an empty or inverted
// cross-section.
constexpr float kMinRadius = 1e-5f;
const glm::vec4 kWhite(1.0f);

// Prefixes of the validation messages. The text passed to fail() starts with a space because the
// two are joined as they are.
const char* const kLogLines = "DebugDraw::logLines";
const char* const kLogArrows = "DebugDraw::logArrows";
const char* const kUpdateLines = "DebugDraw::updateLines";
const char* const kUpdateArrows = "DebugDraw::updateArrows";

[[noreturn]] void fail(const char* name, const char* text) { throw std::invalid_argument(std::string(name) + text); }

// Null point arrays are accepted for a count of zero. For count 5, a colorCount of 0, 1 or 5
// passes and 3 throws; the color() accessor relies on this to stay inside the array.
void validateRawLineInputs(const char* name, const float* starts, const float* ends, const float* colors,
                           size_t count, size_t colorCount) {
  if (count != 0 && (starts == nullptr || ends == nullptr))
    fail(name, " requires non-null starts and ends when count is non-zero.");
  if (colorCount != 0 && colors == nullptr) fail(name, " requires non-null colors when colorCount is non-zero.");
  if (colorCount > 1 && colorCount != count) fail(name, " colorCount must be 0, 1, or match count.");
}

// The list form of the same rule: for 5 segments, 0, 1 or 5 colours pass. Equal lengths matter
// because the loops run over starts.size() and index ends with the same k.
void validateLineInputs(const char* name, const std::vector<glm::vec3>& starts, const std::vector<glm::vec3>& ends,
                        const std::vector<glm::vec4>& colors) {
  if (starts.size() != ends.size()) fail(name, " requires starts and ends to have the same length.");
  if (colors.size() > 1 && colors.size() != starts.size())
    fail(name, " colors must be empty, length 1, or match the number of elements.");
}

// Segments over the caller's lists or raw arrays, validated on construction.
// color(k): white without colours, the single colour, else colour k.
struct ListSegments {
  // The lists are held by reference, not copied, so they must outlive this object. The callers
  // here use it up before they return.
  ListSegments(const char* name, const std::vector<glm::vec3>& s, const std::vector<glm::vec3>& e,
               const std::vector<glm::vec4>& c)
      : starts(s), ends(e), colors(c) {
    validateLineInputs(name, s, e, c);
  }
  size_t count() const { return starts.size(); }
  glm::vec3 start(size_t k) const { return starts[k]; }
  glm::vec3 end(size_t k) const { return ends[k]; }
  glm::vec4 color(size_t k) const {
    // Indexing with k is within range because validation left just one other case, a colour for
    // every segment.
    return colors.empty() ? kWhite : colors.size() == 1 ? colors[0] : colors[k];
  }
  const std::vector<glm::vec3>& starts;
  const std::vector<glm::vec3>& ends;
  const std::vector<glm::vec4>& colors;
};

// The same interface as ListSegments over packed floats, three per point and four per colour, so
// the templates below take either. The pointers are borrowed for the length of the call.
struct RawSegments {
  RawSegments(const char* name, const float* s, const float* e, const float* c, size_t n, size_t nc)
      : starts(s), ends(e), colors(c), n(n), colorCount(nc) {
    validateRawLineInputs(name, s, e, c, n, nc);
  }
  size_t count() const { return n; }
  // Segment 2 starts at floats 6, 7 and 8.
  glm::vec3 start(size_t k) const { return {starts[3 * k], starts[3 * k + 1], starts[3 * k + 2]}; }
  glm::vec3 end(size_t k) const { return {ends[3 * k], ends[3 * k + 1], ends[3 * k + 2]}; }
  glm::vec4 color(size_t k) const {
    if (colorCount == 0) return kWhite;
    // A single colour keeps offset 0 for every segment; otherwise segment 2 reads its RGBA from
    // float 8 on.
    const float* c = colors + (colorCount == 1 ? 0 : 4 * k);
    return {c[0], c[1], c[2], c[3]};
  }
  const float* starts;
  const float* ends;
  const float* colors;
  size_t n;
  size_t colorCount;
};

// The shortest rotation taking +Y onto v, (x, y, z, w) as glm::quat; the
// identity for a zero v. Eigen's construction, including its SVD axis for
// directions within 1e-5 of -Y.
glm::quat rotationFromYTo(const glm::vec3& v) {
  Eigen::Quaternionf q;
  q.setFromTwoVectors(Eigen::Vector3f::UnitY(), Eigen::Vector3f(v.x, v.y, v.z));
  const float n = q.norm();
  // Written as a negated comparison so that a NaN norm also ends in the identity.
  if (!(n > 0.0f)) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  q.coeffs() /= n;
  return glm::quat(q.w(), q.x(), q.y(), q.z());  // glm::quat takes (w, x, y, z)
}

// T(anchor) * R(+Y onto d) * S(1, |d|, 1); false below the minimum length.
bool makeSegmentTransform(const glm::vec3& start, const glm::vec3& end, bool atMidpoint, glm::mat4& out) {
  // The rotation's columns are the images of the unit axes, so scaling the second one alone
  // stretches the mesh along the segment and keeps its thickness. From (0,0,0) to (0,3,0) the
  // rotation is the identity, the second column becomes (0,3,0), and the anchor is (0,1.5,0) for a
  // line or (0,0,0) for an arrow. When the result is false, out has not been touched.
  const glm::vec3 d = end - start;
  const float length = glm::length(d);
  if (length < kMinSegmentLength) return false;
  const glm::mat3 r = glm::mat3_cast(rotationFromYTo(d / length));
  out[0] = glm::vec4(r[0], 0.0f);
  out[1] = glm::vec4(r[1] * length, 0.0f);
  out[2] = glm::vec4(r[2], 0.0f);
  out[3] = glm::vec4(atMidpoint ? (start + end) * 0.5f : start, 1.0f);
  return true;
}

// Parallel lists: entry i of both belongs to the same instance, so they must grow together.
struct InstanceLists {
  std::vector<glm::mat4> transforms;
  std::vector<glm::vec4> colors;
};

// Instances are numbered by the segments that survive, not by the caller's index. With three
// segments of which the middle one has zero length, the result has two entries, and the second
// carries the third segment's colour.
template <class Segments>
InstanceLists buildTransforms(const Segments& segments, bool arrows) {
  InstanceLists out;
  out.transforms.reserve(segments.count());
  out.colors.reserve(segments.count());
  for (size_t k = 0; k < segments.count(); ++k) {
    glm::mat4 m(1.0f);
    // Lines are anchored at the midpoint and arrows at the start, hence the negated flag. Skipping
    // before either push keeps the two lists the same length.
    if (!makeSegmentTransform(segments.start(k), segments.end(k), !arrows, m)) continue;
    out.transforms.push_back(m);
    out.colors.push_back(segments.color(k));
  }
  return out;
}

// The unit mesh along +Y of length 1: a capsule, or an arrow whose head
// (radius 2.4 r, length 0.22) follows a 0.78 shaft.
std::shared_ptr<MeshData> unitMesh(bool arrows, float radius, int segments) {
  // The radius is baked into the mesh, so later transform updates cannot change it. Shaft and head
  // add up to 0.78 + 0.22 = 1, and the head stretches with the instance: an arrow 2 long has a
  // head 0.44 long.
  const float r = std::max(radius, kMinRadius);
  return std::make_shared<MeshData>(arrows ? Prim::createArrowData(r, 0.78f, UpAxis::Y, 2.4f * r, 0.22f, segments)
                                           : Prim::createCapsuleData(r, 1.0f, UpAxis::Y, segments));
}

// The batch prim with its unit mesh, or null when the backend makes none.
Prim* defineBatchPrim(SceneBackend& scene, const std::string& path, bool arrows, float radius, int segments) {
  Prim* prim = scene.definePrim(path, PrimType::MESH);
  if (prim != nullptr) prim->setMeshData(unitMesh(arrows, radius, segments));
  return prim;
}

// Path of the raw-array overloads, which work with a renderable handle throughout.
template <class Segments>
uint32_t logToRenderable(App* app, Material* material, const std::string& path, const Segments& segments,
                         bool arrows, float radius, int meshSegments) {
  const InstanceLists lists = buildTransforms(segments, arrows);
  // Checked before the prim is defined, so a call with nothing to draw leaves the scene as it was.
  if (lists.transforms.empty()) return DebugDraw::kInvalidHandle;
  Prim* prim = defineBatchPrim(*app->getScene(), path, arrows, radius, meshSegments);
  if (prim == nullptr) return DebugDraw::kInvalidHandle;
  const uint32_t handle = app->addRenderable(material, prim, TransformSource::SCENE_GRAPH);
  if (handle != DebugDraw::kInvalidHandle) {
    // The renderable is created first and given its instances afterwards, since the transforms are
    // addressed by its handle.
    app->updateRenderableTransforms(handle, lists.transforms, &lists.colors);
    app->setRenderableCastsShadow(handle, false);
  }
  return handle;
}

// Tested in this order so that getScene() is not called on a null app. The callers treat a false
// result as nothing to log, not as an error.
bool canLog(App* app, Material* material) { return app != nullptr && material != nullptr && app->getScene(); }

// Path of the list overloads, which work with the component itself. The App and material are
// checked before the lists, so mismatched lists throw only when both are present and the App has a
// scene.
std::shared_ptr<RenderComponent> logComponent(App* app, Material* material, const std::string& path,
                                              const std::vector<glm::vec3>& starts, const std::vector<glm::vec3>& ends,
                                              const std::vector<glm::vec4>& colors, bool arrows, float radius,
                                              int meshSegments) {
  if (!canLog(app, material)) return nullptr;
  // The temporary ListSegments lasts until buildTransforms returns, and the result holds its own
  // values, so nothing refers back to the caller's lists afterwards.
  const InstanceLists lists = buildTransforms(ListSegments(arrows ? kLogArrows : kLogLines, starts, ends, colors), arrows);
  if (lists.transforms.empty()) return nullptr;
  Prim* prim = defineBatchPrim(*app->getScene(), path, arrows, radius, meshSegments);
  if (prim == nullptr) return nullptr;
  SceneRenderSystem& system = app->getSceneRenderSystem();
  std::shared_ptr<RenderComponent> component = system.addRenderable(*prim, material, TransformSource::SCENE_GRAPH);
  if (!component) return nullptr;
  system.updateInstances(*component, lists.transforms, &lists.colors);
  component->setCastsShadow(false);
  return component;
}

// A null app needs no check of its own: logComponent returns null for it, and the app is then not
// dereferenced.
uint32_t handleOf(App* app, const std::shared_ptr<RenderComponent>& component) {
  return component ? app->getSceneRenderSystem().handle(*component) : DebugDraw::kInvalidHandle;
}

// Unlike logging, an empty result is still passed on, so an update whose segments are all too
// short sends empty lists instead of leaving the old instances in place. The number of segments
// need not match the one first logged.
template <class Segments>
void updateHandle(App* app, uint32_t handle, const Segments& segments, bool arrows) {
  const InstanceLists lists = buildTransforms(segments, arrows);
  app->updateRenderableTransforms(handle, lists.transforms, &lists.colors);
}

// The null check comes before the lists are validated, so without an app even mismatched lists are
// ignored. The caller's reference keeps this path free of any handle lookup.
void updateComponent(App* app, RenderComponent& component, const std::vector<glm::vec3>& starts,
                     const std::vector<glm::vec3>& ends, const std::vector<glm::vec4>& colors, bool arrows) {
  if (app == nullptr) return;
  const InstanceLists lists =
      buildTransforms(ListSegments(arrows ? kUpdateArrows : kUpdateLines, starts, ends, colors), arrows);
  app->getSceneRenderSystem().updateInstances(component, lists.transforms, &lists.colors);
}

// Needs neither App nor material: colour and placement go onto the prims themselves. The returned
// pointers follow segment order but leave out skipped segments, so position i need not be segment
// i.
std::vector<Prim*> logToScene(SceneBackend* scene, const std::string& path, const std::vector<glm::vec3>& starts,
                              const std::vector<glm::vec3>& ends, const std::vector<glm::vec4>& colors, bool arrows,
                              float radius, int meshSegments) {
  if (scene == nullptr) return {};
  const ListSegments segments(arrows ? kLogArrows : kLogLines, starts, ends, colors);
  std::vector<Prim*> prims;
  prims.reserve(segments.count());
  // One mesh is shared by all the prims of the call, so a change made to its data through one prim
  // would show in the others.
  const std::shared_ptr<MeshData> mesh = unitMesh(arrows, radius, meshSegments);
  for (size_t k = 0; k < segments.count(); ++k) {
    const glm::vec3 d = ends[k] - starts[k];
    const float length = glm::length(d);
    // Prims are named by the caller's index, so a skipped segment leaves a gap: with segment 1 too
    // short, three segments give path/0 and path/2.
    if (length < kMinSegmentLength) continue;
    Prim* prim = scene->definePrim(path + "/" + std::to_string(k), PrimType::MESH);
    if (prim == nullptr) continue;
    prim->setMeshData(mesh);
    // These three calls give the parts that makeSegmentTransform combines into one matrix, with
    // the same choice of anchor; a change to one must be made in the other.
    prim->setLocalTranslation(arrows ? starts[k] : (starts[k] + ends[k]) * 0.5f);
    prim->setLocalRotation(rotationFromYTo(d / length));
    prim->setLocalScale(glm::vec3(1.0f, length, 1.0f));
    prim->setDisplayColorAlpha(segments.color(k));
    prims.push_back(prim);
  }
  return prims;
}

// The three axis segments from origin, X red, Y green, Z blue.
struct AxisSegments {
  std::vector<glm::vec3> starts, ends;
  std::vector<glm::vec4> colors;
};

AxisSegments axisSegments(const glm::vec3& origin, const glm::quat& rotation, float length) {
  // The floor lies above kMinSegmentLength, so a zero or negative length does not by itself cause
  // the axes to be dropped.
  const float l = std::max(length, 1e-4f);
  // mat3_cast expects a unit quaternion, so any scale is divided out first; otherwise it would
  // distort the axes. A zero quaternion has no direction to keep and becomes the identity.
  const float n = std::sqrt(rotation.x * rotation.x + rotation.y * rotation.y + rotation.z * rotation.z +
                            rotation.w * rotation.w);
  const glm::quat q = n > 0.0f ? glm::quat(rotation.w / n, rotation.x / n, rotation.y / n, rotation.z / n)
                               : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  const glm::mat3 m = glm::mat3_cast(q);
  AxisSegments axes;
  axes.starts.assign(3, origin);
  // Column i of the matrix is where the rotation takes axis i. After a quarter turn about Z the
  // first column is (0,1,0), so the red segment runs along world Y.
  axes.ends = {origin + l * m[0], origin + l * m[1], origin + l * m[2]};
  axes.colors = {{1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}};
  return axes;
}

}  // namespace

// The guard comes before RawSegments is constructed, so a missing app, material or scene gives
// kInvalidHandle even for arguments that would otherwise throw.
uint32_t DebugDraw::logLines(App* app, Material* material, const std::string& path, const float* starts,
                             const float* ends, const float* colors, size_t count, size_t colorCount, float radius,
                             int segments) {
  if (!canLog(app, material)) return kInvalidHandle;
  return logToRenderable(app, material, path, RawSegments(kLogLines, starts, ends, colors, count, colorCount), false,
                         radius, segments);
}

uint32_t DebugDraw::logArrows(App* app, Material* material, const std::string& path, const float* starts,
                              const float* ends, const float* colors, size_t count, size_t colorCount, float radius,
                              int segments) {
  if (!canLog(app, material)) return kInvalidHandle;
  return logToRenderable(app, material, path, RawSegments(kLogArrows, starts, ends, colors, count, colorCount), true,
                         radius, segments);
}

uint32_t DebugDraw::logLines(App* app, Material* material, const std::string& path,
                             const std::vector<glm::vec3>& starts, const std::vector<glm::vec3>& ends,
                             const std::vector<glm::vec4>& colors, float radius, int segments) {
  // Goes through the component path and keeps just its number; a null component becomes
  // kInvalidHandle.
  return handleOf(app, logLineComponent(app, material, path, starts, ends, colors, radius, segments));
}

uint32_t DebugDraw::logArrows(App* app, Material* material, const std::string& path,
                              const std::vector<glm::vec3>& starts, const std::vector<glm::vec3>& ends,
                              const std::vector<glm::vec4>& colors, float radius, int segments) {
  return handleOf(app, logArrowComponent(app, material, path, starts, ends, colors, radius, segments));
}

std::shared_ptr<RenderComponent> DebugDraw::logLineComponent(App* app, Material* material, const std::string& path,
                                                             const std::vector<glm::vec3>& starts,
                                                             const std::vector<glm::vec3>& ends,
                                                             const std::vector<glm::vec4>& colors, float radius,
                                                             int segments) {
  return logComponent(app, material, path, starts, ends, colors, false, radius, segments);
}

std::shared_ptr<RenderComponent> DebugDraw::logArrowComponent(App* app, Material* material, const std::string& path,
                                                              const std::vector<glm::vec3>& starts,
                                                              const std::vector<glm::vec3>& ends,
                                                              const std::vector<glm::vec4>& colors, float radius,
                                                              int segments) {
  return logComponent(app, material, path, starts, ends, colors, true, radius, segments);
}

// Draws the axes as lines, not arrows, in one batch of three instances. To move them later, the
// caller must supply new segments to updateLines, as there is no axis form of update here.
uint32_t DebugDraw::logCoordinateAxes(App* app, Material* material, const std::string& path, const glm::vec3& origin,
                                      const glm::quat& rotation, float length, float radius, int segments) {
  const AxisSegments axes = axisSegments(origin, rotation, length);
  return logLines(app, material, path, axes.starts, axes.ends, axes.colors, radius, segments);
}

void DebugDraw::updateLines(App* app, uint32_t handle, const float* starts, const float* ends, const float* colors,
                            size_t count, size_t colorCount) {
  // kInvalidHandle is what a failed or empty log call returns, so callers can pass that result
  // straight back in. The arguments are not validated in that case.
  if (app == nullptr || handle == kInvalidHandle) return;
  updateHandle(app, handle, RawSegments(kUpdateLines, starts, ends, colors, count, colorCount), false);
}

// Must be paired with a handle from logArrows. The anchor is picked here and not stored with the
// handle: an arrow from (0,0,0) to (0,2,0) sent through updateLines would be placed at (0,1,0),
// one unit too far along.
void DebugDraw::updateArrows(App* app, uint32_t handle, const float* starts, const float* ends, const float* colors,
                             size_t count, size_t colorCount) {
  if (app == nullptr || handle == kInvalidHandle) return;
  updateHandle(app, handle, RawSegments(kUpdateArrows, starts, ends, colors, count, colorCount), true);
}

void DebugDraw::updateLines(App* app, uint32_t handle, const std::vector<glm::vec3>& starts,
                            const std::vector<glm::vec3>& ends, const std::vector<glm::vec4>& colors) {
  if (app == nullptr || handle == kInvalidHandle) return;
  updateHandle(app, handle, ListSegments(kUpdateLines, starts, ends, colors), false);
}

void DebugDraw::updateArrows(App* app, uint32_t handle, const std::vector<glm::vec3>& starts,
                             const std::vector<glm::vec3>& ends, const std::vector<glm::vec4>& colors) {
  if (app == nullptr || handle == kInvalidHandle) return;
  updateHandle(app, handle, ListSegments(kUpdateArrows, starts, ends, colors), true);
}

void DebugDraw::updateLines(App* app, RenderComponent& component, const std::vector<glm::vec3>& starts,
                            const std::vector<glm::vec3>& ends, const std::vector<glm::vec4>& colors) {
  updateComponent(app, component, starts, ends, colors, false);
}

void DebugDraw::updateArrows(App* app, RenderComponent& component, const std::vector<glm::vec3>& starts,
                             const std::vector<glm::vec3>& ends, const std::vector<glm::vec4>& colors) {
  updateComponent(app, component, starts, ends, colors, true);
}

// The null scene check happens before validation, and gives an empty list.
std::vector<Prim*> DebugDraw::logLines(SceneBackend* scene, const std::string& path,
                                       const std::vector<glm::vec3>& starts, const std::vector<glm::vec3>& ends,
                                       const std::vector<glm::vec4>& colors, float radius, int segments) {
  return logToScene(scene, path, starts, ends, colors, false, radius, segments);
}

std::vector<Prim*> DebugDraw::logArrows(SceneBackend* scene, const std::string& path,
                                        const std::vector<glm::vec3>& starts, const std::vector<glm::vec3>& ends,
                                        const std::vector<glm::vec4>& colors, float radius, int segments) {
  return logToScene(scene, path, starts, ends, colors, true, radius, segments);
}

std::vector<Prim*> DebugDraw::logCoordinateAxes(SceneBackend* scene, const std::string& path, const glm::vec3& origin,
                                                const glm::quat& rotation, float length, float radius,
                                                int segments) {
  // The prims come back in the order X, Y, Z and are named path/0, path/1 and path/2.
  const AxisSegments axes = axisSegments(origin, rotation, length);
  return logLines(scene, path, axes.starts, axes.ends, axes.colors, radius, segments);
}

// Gives callers the same matrix the batches use, anchored at the midpoint. On false the segment
// was too short and out still holds its earlier value.
bool DebugDraw::makeLineTransform(const glm::vec3& start, const glm::vec3& end, glm::mat4& out) {
  return makeSegmentTransform(start, end, true, out);
}

// As above but anchored at the start, to go with the arrow mesh.
bool DebugDraw::makeArrowTransform(const glm::vec3& start, const glm::vec3& end, glm::mat4& out) {
  return makeSegmentTransform(start, end, false, out);
}

}  // namespace HX::Scene
