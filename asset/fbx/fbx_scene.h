#pragma once
// The engine's FBX scene reader: the objects of a binary or ASCII FBX 7.x
// document with their connections, property templates, global settings,
// takes, node transforms and animation.
//
// Objects: the root (id 0) first, then the Objects section in file order.
// Names are split from "Name\x00\x01Class" (binary) or "Class::Name"
// (ASCII), end at the first NUL and have their escapes decoded
// (decodeNameEscapes). Models are nodes: LimbNode, Limb and
// Root models are LIMB_NODE, Mesh models MESH, Camera and Light models CAMERA
// and LIGHT, every other model NULL_NODE. A node's parent is the first node
// it is connected to (object-object); a node connected as its own parent, or
// parents that form a cycle, fail the load, so parent chains always end.
//
// Properties (Properties70 "P" entries) are looked up on the object, then on
// its type's template in Definitions, then the caller's default.
//
// Ownership: a Scene owns its document (and so every view it hands out),
// objects and animation records; pointers stay valid while it lives. It is
// immutable after load and may be read from several threads.
//
// Failures: load() returns the error text instead of a scene; it never
// throws except std::bad_alloc.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "asset/fbx/fbx_animation.h"
#include "asset/fbx/fbx_document.h"
#include "asset/fbx/fbx_transform.h"

namespace HX::Asset::Fbx {

// The object kinds, numbered as the importer's node-order rules count them.
enum class ObjectType : int {
  ROOT = 0,
  GEOMETRY = 1,
  SHAPE = 2,
  MATERIAL = 3,
  MESH = 4,
  TEXTURE = 5,
  LIMB_NODE = 6,
  NULL_NODE = 7,
  CAMERA = 8,
  LIGHT = 9,
  NODE_ATTRIBUTE = 10,
  CLUSTER = 11,
  SKIN = 12,
  BLEND_SHAPE = 13,
  BLEND_SHAPE_CHANNEL = 14,
  ANIMATION_STACK = 15,
  ANIMATION_LAYER = 16,
  ANIMATION_CURVE = 17,
  ANIMATION_CURVE_NODE = 18,
  POSE = 19,
  VIDEO = 20,  // embedded texture content
  OTHER = 21,
};

// Load-flag bits: each set bit leaves one kind of object out of the scene
// (its arrays are never decoded). Models are always kept, so node lists do
// not depend on the flags.
namespace LoadFlags {
inline constexpr uint16_t IGNORE_GEOMETRY = 0x2;     // geometries and shapes
inline constexpr uint16_t IGNORE_CAMERAS = 0x8;      // camera node attributes
inline constexpr uint16_t IGNORE_LIGHTS = 0x10;      // light node attributes
inline constexpr uint16_t IGNORE_TEXTURES = 0x20;    // textures and videos
inline constexpr uint16_t IGNORE_ANIMATIONS = 0x200; // stacks, layers, curve nodes, curves
inline constexpr uint16_t IGNORE_MATERIALS = 0x400;
}  // namespace LoadFlags

// Bytes inside the scene's document; empty when both are null.
struct DataView {
  const char* begin = nullptr;
  const char* end = nullptr;
};

class Object;

// One connection: `child` hangs under `parent`; `property` names the
// parent's property for object-property connections, empty otherwise.
struct Connection {
  const Object* child = nullptr;
  const Object* parent = nullptr;
  std::string_view property;
};

class Object {
 public:
  int64_t id() const { return id_; }
  ObjectType type() const { return type_; }
  const std::string& name() const { return name_; }
  std::string_view className() const { return element_ ? element_->id : std::string_view(); }  // "Model", ...
  std::string_view subclass() const { return subclass_; }                                       // "LimbNode", ...
  const Element* element() const { return element_; }  // null for the root
  bool isNode() const;

  // Nodes: the parent node (possibly the root), null for the root and
  // unconnected models. Other objects: null.
  const Object* parent() const { return parent_; }
  // Connections in file order where this object is the parent / the child.
  std::span<const Connection> childConnections() const { return children_; }
  std::span<const Connection> parentConnections() const { return parents_; }
  // The first child connected with this type (and property, when given).
  const Object* firstChild(ObjectType type, std::string_view property = {}) const;

  // The "P" entry named `name` (object, then template), or null. Its values
  // start at property 4.
  const Element* findProperty(std::string_view name) const;
  double propertyNumber(std::string_view name, double fallback) const;
  int64_t propertyInt(std::string_view name, int64_t fallback) const;
  DVec3 propertyVec3(std::string_view name, const DVec3& fallback) const;
  std::string_view propertyString(std::string_view name) const;

  // Node transforms (stored values; identity parts for non-nodes).
  const NodeTransform& transform() const { return transform_; }
  const DVec3& getLocalTranslation() const { return transform_.translation; }
  const DVec3& getLocalRotation() const { return transform_.rotation; }
  const DVec3& getLocalScaling() const { return transform_.scaling; }
  RotationOrder getRotationOrder() const { return transform_.rotationOrder; }
  InheritType getInheritType() const { return transform_.inheritType; }
  // Geometric transforms are reported, never applied to the node (the
  // skinned-mesh import applies geometricTransform() to its geometry).
  const DVec3& getGeometricTranslation() const { return transform_.geometricTranslation; }
  const DVec3& getGeometricRotation() const { return transform_.geometricRotation; }
  const DVec3& getGeometricScaling() const { return transform_.geometricScaling; }
  DMatrix evalLocal(const DVec3& translation, const DVec3& rotation) const {
    return evalLocalTransform(transform_, translation, rotation, transform_.scaling);
  }
  DMatrix evalLocal(const DVec3& translation, const DVec3& rotation, const DVec3& scaling) const {
    return evalLocalTransform(transform_, translation, rotation, scaling);
  }
  DMatrix getLocalTransform() const {
    return evalLocalTransform(transform_, transform_.translation, transform_.rotation, transform_.scaling);
  }
  // The rest-pose global matrix: the local transforms up the parent chain
  // composed as each node's InheritType says (fbx_transform.h).
  DMatrix getGlobalTransform() const;

 private:
  friend class SceneBuilder;
  int64_t id_ = 0;
  ObjectType type_ = ObjectType::OTHER;
  std::string name_;
  std::string_view subclass_;
  const Element* element_ = nullptr;
  const Element* properties70_ = nullptr;
  const Element* template70_ = nullptr;
  const Object* parent_ = nullptr;
  std::vector<Connection> children_;
  std::vector<Connection> parents_;
  NodeTransform transform_;
};

// GlobalSettings as stored (defaults when absent: Y up, right-handed, signs
// 1, unit scale 1, no frame rate).
struct GlobalSettings {
  int up_axis = 1;  // 0 X, 1 Y, 2 Z
  int up_axis_sign = 1;
  int front_axis = 2;
  int front_axis_sign = 1;
  int coord_axis = 0;  // 0 right-handed, 1 left-handed
  int coord_axis_sign = 1;
  double unit_scale_factor = 1.0;
  double original_unit_scale_factor = 1.0;
  int time_mode = 0;
  double custom_frame_rate = -1.0;
};

// One take of the Takes section; times in seconds.
struct TakeInfo {
  DataView name;
  DataView filename;
  double local_time_from = 0.0, local_time_to = 0.0;
  // A LocalTime whose two values are not both finite numbers ("nan,nan", a
  // word, one value only): what it holds, values joined by a comma, for the
  // warning that the clip then lasts what its stack says instead.
  bool local_time_unreadable = false;
  std::string local_time_text;
  double reference_time_from = 0.0, reference_time_to = 0.0;
};

struct LoadResult;

class Scene {
 public:
  const Document& document() const { return *document_; }
  const Object* getRoot() const { return objects_.empty() ? nullptr : &objects_[0]; }
  // The root, then the Objects section in file order.
  int getAllObjectCount() const { return static_cast<int>(all_.size()); }
  const Object* const* getAllObjects() const { return all_.data(); }
  const Object* objectById(int64_t id) const;
  std::span<const Connection> connections() const { return connections_; }

  // Mesh models in file order.
  int getMeshCount() const { return static_cast<int>(meshes_.size()); }
  const Object* getMesh(int index) const;

  // Animation stacks in file order.
  int getAnimationStackCount() const { return static_cast<int>(stacks_.size()); }
  const AnimationStack* getAnimationStack(int index) const;
  const TakeInfo* getTakeInfo(std::string_view name) const;

  // Null when the file has no GlobalSettings.
  const GlobalSettings* getGlobalSettings() const { return hasSettings_ ? &settings_ : nullptr; }
  // The TimeMode's rate, CustomFrameRate for the custom mode, -1 when there
  // is no usable rate.
  float getSceneFrameRate() const { return frameRate_; }

 private:
  friend class SceneBuilder;
  friend LoadResult load(std::string bytes, uint16_t flags);
  std::unique_ptr<Document> document_;
  std::vector<Object> objects_;
  std::vector<const Object*> all_;
  std::vector<const Object*> meshes_;
  std::unordered_map<int64_t, const Object*> byId_;
  std::vector<Connection> connections_;
  std::vector<AnimationCurve> curves_;
  std::vector<AnimationCurveNode> curveNodes_;
  std::vector<AnimationLayer> layers_;
  std::vector<AnimationStack> stacks_;
  std::vector<TakeInfo> takes_;
  GlobalSettings settings_;
  bool hasSettings_ = false;
  float frameRate_ = -1.0f;
};

struct LoadResult {
  std::unique_ptr<Scene> scene;  // null on failure
  std::string error;             // the reason, without the file name
};

// Reads an FBX document from `bytes` (moved in) with the given load flags.
LoadResult load(std::string bytes, uint16_t flags);

// `text` with the escapes FBX writers put in names decoded: &quot; is '"',
// &cr; and &lf; are carriage return and line feed; every other '&' stays.
std::string decodeNameEscapes(std::string_view text);

}  // namespace HX::Asset::Fbx
