/*
 * Builds a linked scene from the bytes of an FBX file. load parses them into a Document, and
 * SceneBuilder then makes passes over its element tree: templates, objects, connections, node
 * parents, transforms, animation, settings and takes. Later passes look up what earlier ones
 * stored, so their order matters. Objects and animation records refer to one another by raw
 * pointer, which works because their vectors are reserved in full before filling. They also point
 * into the Document, which the Scene owns for that reason. Afterwards the Object and Scene queries
 * only read.
 */
#include "asset/fbx/fbx_scene.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace HX::Asset::Fbx {

namespace {

// The escapes FBX writers put in names, with what they stand for.
struct NameEscape {
  std::string_view text;
  char decoded;
};
constexpr NameEscape kNameEscapes[] = {{"&quot;", '"'}, {"&cr;", '\r'}, {"&lf;", '\n'}};

}  // namespace

// Decodes in a single pass from left to right and never rescans its output. A matched escape is
// skipped as a whole, so "a&quot;b" becomes a"b; an ampersand that starts no known escape is
// copied as it is.
std::string decodeNameEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const NameEscape* escape = nullptr;
    if (text[i] == '&')
      for (const NameEscape& e : kNameEscapes)
        if (text.substr(i, e.text.size()) == e.text) escape = &e;
    out.push_back(escape ? escape->decoded : text[i]);
    i += escape ? escape->text.size() : 1;
  }
  return out;
}

namespace {

// One row of the classification table. A skipFlag of 0 can never match the load flags, so such a
// type is always loaded.
struct TypeRule {
  std::string_view className;
  std::string_view subclass;  // empty: any
  ObjectType type;
  uint16_t skipFlag;
};

// Classification of Objects children by element name and subclass; the
// first matching rule wins. Models not listed are null nodes.
constexpr std::array<TypeRule, 21> kTypeRules = {{
    {"Model", "LimbNode", ObjectType::LIMB_NODE, 0},
    {"Model", "Limb", ObjectType::LIMB_NODE, 0},
    {"Model", "Root", ObjectType::LIMB_NODE, 0},
    {"Model", "Mesh", ObjectType::MESH, 0},
    {"Model", "Camera", ObjectType::CAMERA, 0},
    {"Model", "Light", ObjectType::LIGHT, 0},
    {"Model", "", ObjectType::NULL_NODE, 0},
    {"Geometry", "Mesh", ObjectType::GEOMETRY, LoadFlags::IGNORE_GEOMETRY},
    {"Geometry", "Shape", ObjectType::SHAPE, LoadFlags::IGNORE_GEOMETRY},
    {"Material", "", ObjectType::MATERIAL, LoadFlags::IGNORE_MATERIALS},
    {"Texture", "", ObjectType::TEXTURE, LoadFlags::IGNORE_TEXTURES},
    {"Video", "", ObjectType::VIDEO, LoadFlags::IGNORE_TEXTURES},
    {"Deformer", "Skin", ObjectType::SKIN, 0},
    {"Deformer", "Cluster", ObjectType::CLUSTER, 0},
    {"Deformer", "BlendShape", ObjectType::BLEND_SHAPE, 0},
    {"Deformer", "BlendShapeChannel", ObjectType::BLEND_SHAPE_CHANNEL, 0},
    {"AnimationStack", "", ObjectType::ANIMATION_STACK, LoadFlags::IGNORE_ANIMATIONS},
    {"AnimationLayer", "", ObjectType::ANIMATION_LAYER, LoadFlags::IGNORE_ANIMATIONS},
    {"AnimationCurveNode", "", ObjectType::ANIMATION_CURVE_NODE, LoadFlags::IGNORE_ANIMATIONS},
    {"AnimationCurve", "", ObjectType::ANIMATION_CURVE, LoadFlags::IGNORE_ANIMATIONS},
    {"Pose", "", ObjectType::POSE, 0},
}};

// TimeMode -> frames per second; 0 (default) and 14 (custom) have no entry.
constexpr std::array<double, 19> kTimeModeRates = {-1, 120, 100, 60, 50, 48, 30, 30, 29.97, 29.97,
                                                   25, 24,  1000, 23.976, -1, 96, 72, 59.94, 119.88};

// Returns null when no row fits, as for a Geometry whose subclass is neither Mesh nor Shape. The
// Model row with an empty subclass accepts anything, so it has to stay behind the specific Model
// rows.
const TypeRule* classify(std::string_view className, std::string_view subclass) {
  if (className == "SubDeformer") className = "Deformer";
  for (const TypeRule& rule : kTypeRules)
    if (rule.className == className && (rule.subclass.empty() || rule.subclass == subclass)) return &rule;
  return nullptr;
}

// A missing property reads the same as an empty string. The result is a view, so it is valid only
// while the text behind it lives.
std::string_view stringProperty(const Element& e, uint32_t i) {
  const Property* p = e.property(i);
  return p ? p->asString() : std::string_view();
}

// "Name\x00\x01Class" (binary) or "Class::Name" (ASCII); the name ends at
// its first NUL and has its escapes decoded.
std::string objectName(std::string_view full, bool binary) {
  std::string_view name = full;
  if (binary) {
    // The length is given because the separator starts with a NUL; built from the bare literal,
    // the view would be empty and match at position 0.
    const size_t sep = full.find(std::string_view("\x00\x01", 2));
    if (sep != std::string_view::npos) name = full.substr(0, sep);
  } else {
    // Splits at the first "::" only, so "Model::rig::Hips" gives "rig::Hips".
    const size_t sep = full.find("::");
    if (sep != std::string_view::npos) name = full.substr(sep + 2);
  }
  return decodeNameEscapes(name.substr(0, name.find('\0')));
}

// Scans the P children in order and returns the first with that name; a null list is accepted and
// finds nothing.
const Element* findP(const Element* properties70, std::string_view name) {
  if (!properties70) return nullptr;
  for (const Element* p = properties70->firstChild; p; p = p->next)
    if (p->id == "P" && stringProperty(*p, 0) == name) return p;
  return nullptr;
}

// Accepts a null element, a missing property and a non-numeric one, and answers each with the
// fallback. Callers pass 4 or above for values, as property 0 holds the name.
double pNumber(const Element* p, uint32_t i, double fallback) {
  const Property* v = p ? p->property(i) : nullptr;
  return v && v->isNumber() ? v->asDouble() : fallback;
}

DVec3 pVec3(const Element* p, const DVec3& fallback) {
  if (!p) return fallback;
  // Each component falls back alone: an entry with just one number gives that x with the
  // fallback's y and z.
  return {pNumber(p, 4, fallback.x), pNumber(p, 5, fallback.y), pNumber(p, 6, fallback.z)};
}

// Bounds the value before narrowing, so 5000000000 becomes 1000000 and does not wrap.
int clampedInt(int64_t v) { return int(std::clamp<int64_t>(v, -1000000, 1000000)); }

}  // namespace

// Decides which objects may form the node hierarchy: only these get a parent or a transform from
// SceneBuilder. The root counts, so it can be a parent.
bool Object::isNode() const {
  switch (type_) {
    case ObjectType::ROOT:
    case ObjectType::MESH:
    case ObjectType::LIMB_NODE:
    case ObjectType::NULL_NODE:
    case ObjectType::CAMERA:
    case ObjectType::LIGHT:
      return true;
    default:
      return false;
  }
}

// Returns the first match in connection order. An empty `property` places no condition on the
// link, so it also accepts links that do name one.
const Object* Object::firstChild(ObjectType type, std::string_view property) const {
  for (const Connection& c : children_)
    if (c.child->type() == type && (property.empty() || c.property == property)) return c.child;
  return nullptr;
}

// The object's own entry hides the template's, even if its value cannot be read. The typed getters
// then return the caller's fallback and do not go on to the template.
const Element* Object::findProperty(std::string_view name) const {
  if (const Element* p = findP(properties70_, name)) return p;
  return findP(template70_, name);
}

double Object::propertyNumber(std::string_view name, double fallback) const {
  return pNumber(findProperty(name), 4, fallback);
}

int64_t Object::propertyInt(std::string_view name, int64_t fallback) const {
  const Element* p = findProperty(name);
  const Property* v = p ? p->property(4) : nullptr;
  return v && v->isNumber() ? v->asInt() : fallback;
}

DVec3 Object::propertyVec3(std::string_view name, const DVec3& fallback) const {
  return pVec3(findProperty(name), fallback);
}

std::string_view Object::propertyString(std::string_view name) const {
  const Element* p = findProperty(name);
  return p ? stringProperty(*p, 4) : std::string_view();
}

// Collects the nodes from this one up to, but not including, the root, then evaluates them from
// the top down because each step needs the parent's result. The upward walk ends because
// assignNodeParents has refused parent cycles.
DMatrix Object::getGlobalTransform() const {
  std::vector<const Object*> chain;
  for (const Object* o = this; o && o->type() != ObjectType::ROOT; o = o->parent_) chain.push_back(o);
  NodeGlobal global;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const NodeTransform& t = (*it)->transform_;
    global = evalGlobalTransform(global, t, t.translation, t.rotation, t.scaling);
  }
  return global.world;
}

const Object* Scene::objectById(int64_t id) const {
  const auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

const Object* Scene::getMesh(int index) const {
  return index >= 0 && size_t(index) < meshes_.size() ? meshes_[size_t(index)] : nullptr;
}

const AnimationStack* Scene::getAnimationStack(int index) const {
  return index >= 0 && size_t(index) < stacks_.size() ? &stacks_[size_t(index)] : nullptr;
}

const TakeInfo* Scene::getTakeInfo(std::string_view name) const {
  // Take names are kept as written in the file, escapes included, while object names are stored
  // decoded. Decoding here lets the decoded name of a stack find its take.
  for (const TakeInfo& take : takes_)
    if (decodeNameEscapes(std::string_view(take.name.begin, size_t(take.name.end - take.name.begin))) == name)
      return &take;
  return nullptr;
}

// Fills a fresh Scene in one call of build. The passes append to the scene's vectors, so running
// it twice on the same scene would double their contents.
class SceneBuilder {
 public:
  SceneBuilder(Scene& scene, uint16_t flags) : s_(scene), flags_(flags) {}

  void build() {
    const Document& doc = *s_.document_;
    // Templates come first because readObjects attaches them to objects and readGlobalSettings
    // looks one up. Connections need the id index from readObjects, parents need the connections,
    // and animation needs both the objects and their links.
    readTemplates(doc);
    readObjects(doc);
    readConnections(doc);
    assignNodeParents();
    for (Object& o : s_.objects_)
      if (o.isNode()) readTransform(o);
    if (!(flags_ & LoadFlags::IGNORE_ANIMATIONS)) readAnimation(doc);
    readGlobalSettings(doc);
    readTakes(doc);
  }

 private:
  void readTemplates(const Document& doc) {
    const Element* definitions = doc.topLevel("Definitions");
    if (!definitions) return;
    for (const Element* type = definitions->firstChild; type; type = type->next) {
      if (type->id != "ObjectType") continue;
      const Element* tmpl = type->child("PropertyTemplate");
      const Element* p70 = tmpl ? tmpl->child("Properties70") : nullptr;
      const std::string_view name = stringProperty(*type, 0);
      // Keyed by the element name the template applies to. The first template of a name wins, and
      // types without a Properties70 list get no entry.
      if (p70 && !templates_.contains(name)) templates_.emplace(name, p70);
    }
  }

  void readObjects(const Document& doc) {
    const Element* objects = doc.topLevel("Objects");
    // Starts at 1 for the root. Elements skipped later only make this an upper bound, which is
    // enough to prevent reallocation.
    size_t count = 1;
    if (objects)
      for (const Element* e = objects->firstChild; e; e = e->next) ++count;
    s_.objects_.reserve(count);  // object addresses stay fixed from here on
    Object& root = s_.objects_.emplace_back();
    root.type_ = ObjectType::ROOT;
    root.id_ = 0;
    if (!objects) return;
    for (const Element* e = objects->firstChild; e; e = e->next) {
      const Property* id = e->property(0);
      // Connections refer to objects by number, so an element whose first property is not an
      // integer id could never be linked and is left out.
      if (!id || (id->code != 'L' && id->code != 'I')) continue;
      const std::string_view subclass = stringProperty(*e, 2);
      const TypeRule* rule = classify(e->id, subclass);
      // Unknown kinds are kept as OTHER, so links to them still resolve.
      ObjectType type = rule ? rule->type : ObjectType::OTHER;
      // A skipped object never gets into the id index, and readConnections therefore drops its
      // links as well.
      if (rule && (flags_ & rule->skipFlag)) continue;
      // Handled apart from the table because the flag to test depends on the subclass. Only the
      // attribute is dropped; the Camera or Light model that uses it stays in the scene as a node.
      if (e->id == "NodeAttribute") {
        type = ObjectType::NODE_ATTRIBUTE;
        if ((subclass == "Camera" && (flags_ & LoadFlags::IGNORE_CAMERAS)) ||
            (subclass == "Light" && (flags_ & LoadFlags::IGNORE_LIGHTS)))
          continue;
      }
      Object& o = s_.objects_.emplace_back();
      o.id_ = id->integer;
      o.type_ = type;
      o.name_ = objectName(stringProperty(*e, 1), doc.isBinary());
      o.subclass_ = subclass;
      o.element_ = e;
      o.properties70_ = e->child("Properties70");
      if (const auto it = templates_.find(e->id); it != templates_.end()) o.template70_ = it->second;
    }
    s_.all_.reserve(s_.objects_.size());
    for (Object& o : s_.objects_) {
      s_.all_.push_back(&o);
      // Id 0 belongs to the root, so another object claiming it is not indexed. emplace keeps the
      // first entry, so with duplicate ids the earlier object receives the links.
      if (o.id_ != 0 || o.type_ == ObjectType::ROOT) s_.byId_.emplace(o.id_, &o);
      // Collected in file order, which is the order getMesh counts in.
      if (o.type_ == ObjectType::MESH) s_.meshes_.push_back(&o);
    }
  }

  Object* mutableById(int64_t id) {
    const auto it = s_.byId_.find(id);
    // The index stores const pointers for readers. The objects themselves live in a non-const
    // vector, so casting the const away is well defined.
    return it == s_.byId_.end() ? nullptr : const_cast<Object*>(it->second);
  }

  void readConnections(const Document& doc) {
    const Element* connections = doc.topLevel("Connections");
    if (!connections) return;
    for (const Element* c = connections->firstChild; c; c = c->next) {
      // Kind, child id and parent id are the three properties a link must have; the property name
      // of an "OP" link is an optional fourth.
      if (c->id != "C" || c->propertyCount < 3) continue;
      const std::string_view kind = stringProperty(*c, 0);
      Object* child = mutableById(c->properties[1].asInt());
      Object* parent = mutableById(c->properties[2].asInt());
      // An end that was skipped or never defined drops the link without an error.
      if (!child || !parent) continue;
      // A self-link is an error only where it would make a node its own parent; for other objects,
      // or for property links, it is ignored.
      if (child == parent) {
        if (kind == "OO" && child->isNode() && child->type_ != ObjectType::ROOT)
          throw ParseError(fmt::format("node '{}' is parented to itself", child->name_));
        continue;
      }
      // Only "OP" links carry a property name, such as "d|X" from a curve to its curve node. An
      // empty name marks an object-to-object link, and later passes test for exactly that.
      const Connection link{child, parent, kind == "OP" ? stringProperty(*c, 3) : std::string_view()};
      s_.connections_.push_back(link);
      // The link is stored at both ends in file order, and the first-match rules elsewhere depend
      // on that order.
      child->parents_.push_back(link);
      parent->children_.push_back(link);
    }
  }

  // First object-object connection of a node to a node wins; a chain of
  // such parents that comes back to itself is refused, naming its nodes.
  void assignNodeParents() {
    const size_t n = s_.objects_.size();
    // Recovers an index from an address, which works because all objects lie in one contiguous
    // vector.
    const auto indexOf = [&](const Object* o) { return size_t(o - s_.objects_.data()); };
    for (size_t k = 0; k < s_.connections_.size(); ++k) {
      const Connection& c = s_.connections_[k];
      Object& child = s_.objects_[indexOf(c.child)];
      // Property links, the root as child, nodes that already have a parent and parents that are
      // not nodes are passed over. A node left without a link keeps a null parent.
      if (!c.property.empty() || !child.isNode() || child.type_ == ObjectType::ROOT || child.parent_ ||
          !c.parent->isNode())
        continue;
      child.parent_ = c.parent;
    }
    // kOnPath marks the chain being walked now, and kDone marks chains known to end. Each object
    // is walked once, so the search stays linear in the number of objects.
    enum : uint8_t { kNew, kOnPath, kDone };
    constexpr size_t kNone = ~size_t{0};
    std::vector<uint8_t> state(n, kNew);
    std::vector<size_t> path;
    for (size_t start = 0; start < n; ++start) {
      path.clear();
      size_t i = start;
      while (i != kNone && state[i] == kNew) {
        state[i] = kOnPath;
        path.push_back(i);
        const Object* p = s_.objects_[i].parent_;
        i = p ? indexOf(p) : kNone;
      }
      // Stopping on a node of the current path means a cycle. With A under B, B under C and C
      // under B, the path is A, B, C and the walk returns to B. The message says 'B' -> 'C' -> 'B'
      // and leaves out A, which only leads into the cycle.
      if (i != kNone && state[i] == kOnPath) {
        // Named up to a bound: a cycle may run through the whole file.
        constexpr size_t kNamed = 8;
        std::string names;
        const auto from = std::find(path.begin(), path.end(), i);
        for (auto it = from; it != path.end(); ++it) {
          // Eight names are printed; after them comes the total number of nodes in the cycle.
          if (size_t(it - from) == kNamed) {
            names += fmt::format("... ({} nodes) -> ", path.end() - from);
            break;
          }
          names += fmt::format("'{}' -> ", s_.objects_[*it].name_);
        }
        throw ParseError(fmt::format("nodes {}'{}' form a parent cycle", names, s_.objects_[i].name_));
      }
      // A later walk that reaches one of these nodes stops there without repeating the chain.
      for (const size_t j : path) state[j] = kDone;
    }
  }

  // Reads the transform parts through the object's own properties and then its template. What
  // neither states falls back to the neutral value: zero for offsets and angles, one for scales.
  void readTransform(Object& o) {
    NodeTransform& t = o.transform_;
    t.translation = o.propertyVec3("Lcl Translation", {});
    t.rotation = o.propertyVec3("Lcl Rotation", {});
    t.scaling = o.propertyVec3("Lcl Scaling", {1, 1, 1});
    t.preRotation = o.propertyVec3("PreRotation", {});
    t.postRotation = o.propertyVec3("PostRotation", {});
    t.rotationOffset = o.propertyVec3("RotationOffset", {});
    t.rotationPivot = o.propertyVec3("RotationPivot", {});
    t.scalingOffset = o.propertyVec3("ScalingOffset", {});
    t.scalingPivot = o.propertyVec3("ScalingPivot", {});
    t.geometricTranslation = o.propertyVec3("GeometricTranslation", {});
    t.geometricRotation = o.propertyVec3("GeometricRotation", {});
    t.geometricScaling = o.propertyVec3("GeometricScaling", {1, 1, 1});
    // A node that says nothing (neither it nor its template has the
    // property), or names no mode, composes as the plain product: FBX's
    // default, and what ufbx makes of it. An exporter's template (Maya's
    // says 0) still rules where it is present.
    const int64_t inherit = o.propertyInt("InheritType", int64_t(InheritType::RSrs));
    // Values outside 0 to 2 are not cast to the enum but treated like an absent property.
    t.inheritType = inherit >= 0 && inherit <= 2 ? InheritType(inherit) : InheritType::RSrs;
    const int64_t order = o.propertyInt("RotationOrder", 0);
    // Codes 0 to 6 are kept; any other number becomes EULER_XYZ.
    t.rotationOrder = order >= 0 && order <= 6 ? RotationOrder(order) : RotationOrder::EULER_XYZ;
  }

  // Builds the records from the bottom up: curves, curve nodes, layers, stacks. Each level finds
  // its children through `record`, so a child has to be entered before its parent is built.
  void readAnimation(const Document& doc) {
    size_t curves = 0, nodes = 0, layers = 0, stacks = 0;
    for (const Object& o : s_.objects_) {
      // Adding the comparison counts matches, as true is 1. The counts must equal the number of
      // records made below, since growth beyond the reserve would move records already pointed at.
      curves += o.type_ == ObjectType::ANIMATION_CURVE;
      nodes += o.type_ == ObjectType::ANIMATION_CURVE_NODE;
      layers += o.type_ == ObjectType::ANIMATION_LAYER;
      stacks += o.type_ == ObjectType::ANIMATION_STACK;
    }
    // Reserved once, so records can point at each other.
    s_.curves_.reserve(curves);
    s_.curveNodes_.reserve(nodes);
    s_.layers_.reserve(layers);
    s_.stacks_.reserve(stacks);
    // Maps an object to its record of whatever type. The stored pointer is untyped, so each lookup
    // below first checks the child's object type and then casts to the matching record.
    std::unordered_map<const Object*, const void*> record;
    record.reserve(curves + nodes + layers);
    for (const Object& o : s_.objects_) {
      if (o.type_ != ObjectType::ANIMATION_CURVE) continue;
      AnimationCurve& c = s_.curves_.emplace_back();
      c.object = &o;
      readAnimationCurveKeys(doc, *o.element_, c);
      record.emplace(&o, &c);
    }
    for (const Object& o : s_.objects_) {
      if (o.type_ != ObjectType::ANIMATION_CURVE_NODE) continue;
      AnimationCurveNode& n = s_.curveNodes_.emplace_back();
      n.object = &o;
      // Holds the node's own value per axis, zero where it states none, beside the curves, which
      // can be missing for an axis.
      n.defaults = {o.propertyNumber("d|X", 0.0), o.propertyNumber("d|Y", 0.0), o.propertyNumber("d|Z", 0.0)};
      static constexpr std::string_view kChannels[3] = {"d|X", "d|Y", "d|Z"};
      for (const Connection& c : o.children_) {
        if (c.child->type() != ObjectType::ANIMATION_CURVE) continue;
        // The first curve linked to an axis wins; a link whose property is not one of the three
        // channels is ignored.
        for (int axis = 0; axis < 3; ++axis)
          if (c.property == kChannels[axis] && !n.curves[axis])
            n.curves[axis] = static_cast<const AnimationCurve*>(record[c.child]);
      }
      for (const Connection& c : o.parents_) {
        // The animated object is the first parent reached through a named property. Links to
        // layers are excluded, as they express membership and not a target.
        if (!c.property.empty() && c.parent->type() != ObjectType::ANIMATION_LAYER) {
          n.bone = c.parent;
          n.boneProperty = c.property;
          break;
        }
      }
      record.emplace(&o, &n);
    }
    for (const Object& o : s_.objects_) {
      if (o.type_ != ObjectType::ANIMATION_LAYER) continue;
      AnimationLayer& l = s_.layers_.emplace_back();
      l.object = &o;
      for (const Connection& c : o.children_)
        if (c.child->type() == ObjectType::ANIMATION_CURVE_NODE)
          l.curveNodes.push_back(static_cast<const AnimationCurveNode*>(record[c.child]));
      // Called once the layer's list is complete, since nodes added afterwards would be missing
      // from the index.
      l.indexCurveNodes();
      record.emplace(&o, &l);
    }
    for (const Object& o : s_.objects_) {
      if (o.type_ != ObjectType::ANIMATION_STACK) continue;
      AnimationStack& st = s_.stacks_.emplace_back();
      st.object = &o;
      // Looks only at the stack's own properties, so a stop time that exists just in the template
      // does not count as stated by the file.
      const Element* stop = findP(o.properties70_, "LocalStop");
      if (const Property* ticks = stop ? stop->property(4) : nullptr; ticks && ticks->isNumber()) {
        st.hasLocalTime = true;
        // Times are stored as ticks; dividing gives seconds, so 1.5 * kTicksPerSecond ticks become
        // 1.5.
        st.localStop = double(ticks->asInt()) / kTicksPerSecond;
        st.localStart = double(o.propertyInt("LocalStart", 0)) / kTicksPerSecond;
      } else if (stop) {
        // A stop entry that is present but not numeric is recorded with its text, which keeps it
        // distinct from a stack that has no entry.
        st.localStopUnreadable = true;
        st.localStopText = ticks ? ticks->asString() : std::string_view();
      }
      for (const Connection& c : o.children_)
        if (c.child->type() == ObjectType::ANIMATION_LAYER && c.property.empty())
          st.layers.push_back(static_cast<const AnimationLayer*>(record[c.child]));
    }
  }

  void readGlobalSettings(const Document& doc) {
    const Element* settings = doc.topLevel("GlobalSettings");
    if (!settings) return;
    // Set only when the section exists, so callers can tell settings from the file apart from the
    // defaults left in place without it.
    s_.hasSettings_ = true;
    const Element* p70 = settings->child("Properties70");
    const auto templ = templates_.find("GlobalSettings");
    const Element* t70 = templ == templates_.end() ? nullptr : templ->second;
    const auto number = [&](std::string_view name, double fallback) {
      // Same precedence as Object::findProperty, repeated here because the settings are a
      // top-level element and not an Object.
      const Element* p = findP(p70, name);
      if (!p) p = findP(t70, name);
      return pNumber(p, 4, fallback);
    };
    GlobalSettings& g = s_.settings_;
    // Rounded before clamping, so an axis stored as the real number 1.9999 still reads as 2.
    g.up_axis = clampedInt(std::llround(number("UpAxis", 1)));
    g.up_axis_sign = clampedInt(std::llround(number("UpAxisSign", 1)));
    g.front_axis = clampedInt(std::llround(number("FrontAxis", 2)));
    g.front_axis_sign = clampedInt(std::llround(number("FrontAxisSign", 1)));
    g.coord_axis = clampedInt(std::llround(number("CoordAxis", 0)));
    g.coord_axis_sign = clampedInt(std::llround(number("CoordAxisSign", 1)));
    g.unit_scale_factor = number("UnitScaleFactor", 1.0);
    g.original_unit_scale_factor = number("OriginalUnitScaleFactor", 1.0);
    g.time_mode = clampedInt(std::llround(number("TimeMode", 0)));
    g.custom_frame_rate = number("CustomFrameRate", -1.0);
    // -1 stands for an unknown rate. Mode 14 uses the custom rate, mode 11 gives 24 from the
    // table, and modes outside the table leave -1.
    double rate = -1.0;
    if (g.time_mode == 14)
      rate = g.custom_frame_rate;
    else if (g.time_mode > 0 && size_t(g.time_mode) < kTimeModeRates.size())
      rate = kTimeModeRates[size_t(g.time_mode)];
    s_.frameRate_ = std::isfinite(rate) && rate > 0.0 ? float(rate) : -1.0f;
    // Repeated after narrowing: a rate of 1e-60 is positive as a double but becomes 0 as a float,
    // and this turns it back into -1.
    if (!(s_.frameRate_ > 0.0f)) s_.frameRate_ = -1.0f;
  }

  void readTakes(const Document& doc) {
    const Element* takes = doc.topLevel("Takes");
    if (!takes) return;
    // The resulting view points at the document's text and copies nothing, so it stays valid as
    // long as the scene keeps its document.
    const auto view = [](std::string_view v) { return DataView{v.data(), v.data() + v.size()}; };
    // An absent element or property leaves the matching bound at the value it already had.
    const auto range = [](const Element* e, double& from, double& to) {
      if (!e) return;
      if (const Property* p = e->property(0)) from = double(p->asInt()) / kTicksPerSecond;
      if (const Property* p = e->property(1)) to = double(p->asInt()) / kTicksPerSecond;
    };
    for (const Element* t = takes->firstChild; t; t = t->next) {
      if (t->id != "Take") continue;
      TakeInfo& info = s_.takes_.emplace_back();
      info.name = view(stringProperty(*t, 0));
      if (const Element* f = t->child("FileName")) info.filename = view(stringProperty(*f, 0));
      const Element* localTime = t->child("LocalTime");
      range(localTime, info.local_time_from, info.local_time_to);
      if (localTime) {
        // Runs at least twice, so a missing second bound is noticed. A LocalTime holding only the
        // integer 0 is marked unreadable with the text "0,".
        for (uint32_t k = 0; k < std::max(localTime->propertyCount, 2u); ++k) {
          const Property* p = localTime->property(k);
          const bool finite = p && p->isNumber() && std::isfinite(p->asDouble());
          // Once set, the mark stays. Only the first two values are judged; further ones merely
          // appear in the text.
          info.local_time_unreadable = info.local_time_unreadable || (k < 2 && !finite);
          if (k > 0) info.local_time_text += ',';
          if (!p) continue;
          // Integers are printed from their integer field, which keeps large tick counts exact
          // where a double might round them.
          info.local_time_text += p->isNumber() ? (p->code == 'F' || p->code == 'D' ? fmt::format("{}", p->real)
                                                                                   : std::to_string(p->integer))
                                                : std::string(p->asString());
        }
      }
      range(t->child("ReferenceTime"), info.reference_time_from, info.reference_time_to);
    }
  }

  Scene& s_;
  uint16_t flags_;
  // The keys are views of the document's text, not copies. The builder lives only during load, so
  // the document outlives them.
  std::unordered_map<std::string_view, const Element*> templates_;
};

// Takes ownership of the bytes and reports a malformed file through result.error with a null
// scene. Only ParseError is turned into a result; other exceptions, such as a failed allocation,
// reach the caller.
LoadResult load(std::string bytes, uint16_t flags) {
  LoadResult result;
  try {
    auto scene = std::make_unique<Scene>();
    scene->document_ = std::make_unique<Document>(std::move(bytes));
    SceneBuilder(*scene, flags).build();
    // Handed over only after the build has finished, so a half-built scene is never returned.
    result.scene = std::move(scene);
  } catch (const ParseError& e) {
    result.error = e.what();
  }
  return result;
}

}  // namespace HX::Asset::Fbx
