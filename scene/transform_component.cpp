#include "scene/transform_component.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include "scene/transform_math.h"
#include "scene/prim.h"

namespace HX::Scene {

namespace {

const std::string kDefaultOrder[3] = {"xformOp:scale", "xformOp:rotateQuaternion", "xformOp:translate"};
const std::string kMatrixOrder[1] = {"xformOp:transform"};

// The token of a name in an op order: the five op names are recognised by a
// plain string compare, which is cheaper than hashing into the token table on
// every recomputation.
Token opToken(const std::string& name) {
  static const std::pair<std::string, Token> kOps[] = {
      {"xformOp:transform", XformTokens::transform}, {"xformOp:translate", XformTokens::translate},
      {"xformOp:rotateQuaternion", XformTokens::rotateQuat}, {"xformOp:scale", XformTokens::scale},
      {"xformOp:rotateXYZ", XformTokens::rotateXYZ}};
  for (const auto& [opName, token] : kOps)
    if (name == opName) return token;
  return Token(name);
}

glm::quat normalizedOrIdentity(const glm::quat& q) {
  const float len = glm::length(q);
  return len > 0.0f ? q / len : glm::identity<glm::quat>();
}

struct TranslationRotation {
  glm::vec3 translation;
  glm::quat rotation;
};

// GLM's decomposition, with a defined answer where it gives up (a zero or
// tiny scale, a vanishing homogeneous element): the fourth column as
// translation and the identity rotation.
TranslationRotation decomposeMatrix(const glm::mat4& m) {
  glm::vec3 scale, translation, skew;
  glm::vec4 perspective;
  glm::quat rotation;
  if (glm::decompose(m, scale, rotation, translation, skew, perspective)) {
    return {translation, normalizedOrIdentity(rotation)};
  }
  const glm::vec3 column(m[3]);
  const float w = m[3][3];
  return {std::abs(w) > 0.0f ? column / w : column, glm::identity<glm::quat>()};
}

glm::quat axisAngleQuat(const glm::vec3& axis, float angle) {
  const float len = glm::length(axis);
  if (!(len > 1e-6f)) throw std::invalid_argument("rotation axis must be non-zero");
  const glm::vec3 a = axis / len * std::sin(angle * 0.5f);
  return glm::quat(std::cos(angle * 0.5f), a.x, a.y, a.z);  // glm::quat takes (w, x, y, z)
}

glm::mat4 rotateXYZMatrix(const glm::vec3& degrees) {
  const glm::vec3 r = glm::radians(degrees);
  const glm::mat4 id(1.0f);
  return glm::rotate(id, r.x, glm::vec3(1, 0, 0)) * glm::rotate(id, r.y, glm::vec3(0, 1, 0)) *
         glm::rotate(id, r.z, glm::vec3(0, 0, 1));
}

glm::mat4 opMatrix(XformOpType type, const AttributeValue& value) {
  switch (type) {
    case XformOpType::TRANSLATE:
      return glm::translate(glm::mat4(1.0f), std::get<glm::vec3>(value));
    case XformOpType::ROTATE_QUATERNION:
      return glm::mat4_cast(std::get<glm::quat>(value));  // as stored, not normalised
    case XformOpType::ROTATE_XYZ:
      return rotateXYZMatrix(std::get<glm::vec3>(value));
    case XformOpType::SCALE:
      return glm::scale(glm::mat4(1.0f), std::get<glm::vec3>(value));
    case XformOpType::TRANSFORM:
      return std::get<glm::mat4>(value);
    case XformOpType::NOT_AN_OP:
      break;
  }
  return glm::mat4(1.0f);
}

}  // namespace

TransformComponent::TransformComponent(Prim* owner) : ComponentBase(owner, "TransformComponent") {}

void TransformComponent::markLocalTransformDirty() {
  requireAttached();
  localDirty = true;
  if (!suppressDirtyVersion) {
    bumpVersion();
    knownOrder = OpOrder::UNKNOWN;  // someone else wrote an op or the order
    localMatchesOps = false;
  }
  markWorldTransformDirtyRecursive(false);
}

void TransformComponent::markWorldTransformDirtyRecursive(bool bumpVersionFlag) {
  requireAttached();
  SceneChanges::content(owner());
  const bool wasDirty = worldDirty;
  worldDirty = true;
  if (!wasDirty && bumpVersionFlag) bumpVersion();
  for (const std::unique_ptr<Prim>& child : owner()->_children) {
    TransformComponent* ct = child->_transform.get();
    // Invariant: a prim whose world flag is set has every descendant's flag
    // set (flags are only ever set for whole subtrees, and computing a world
    // matrix clears the ancestors first). A dirty child's subtree therefore
    // has nothing left to mark or count, so the walk ends there; repeated
    // writes cost O(1) instead of a subtree walk each. A child without a
    // transform (a RESOURCE prim) ends the walk on its branch.
    if (ct == nullptr || ct->worldDirty) continue;
    ct->markWorldTransformDirtyRecursive(true);
  }
}

const glm::mat4& TransformComponent::localMatrix() {
  requireAttached();
  if (!localDirty) return cachedLocalMatrix;
  if (localMatchesOps) {
    localDirty = false;
    return cachedLocalMatrix;
  }
  const AttributeMap& attrs = owner()->attributes();
  // Built in place: the cache is read only once localDirty is clear, so an
  // op of the wrong type failing half-way leaves nothing observable.
  glm::mat4& m = cachedLocalMatrix;
  bool first = true;
  auto apply = [&](const Token& token) {
    auto it = attrs.find(token);
    if (it == attrs.end()) return;
    if (first) {
      m = opMatrix(XformTokens::getXformOpType(token), it->second);
    } else {
      m = opMatrix(XformTokens::getXformOpType(token), it->second) * m;  // later ops multiply on the left
    }
    first = false;
  };
  switch (knownOrder) {
    case OpOrder::MATRIX:
      apply(XformTokens::transform);
      break;
    case OpOrder::DEFAULT:
      for (const Token& token : XformTokens::defaultOpOrder) apply(token);
      break;
    case OpOrder::UNKNOWN:
      if (auto it = attrs.find(XformTokens::opOrder); it != attrs.end()) {
        for (const std::string& name : std::get<std::vector<std::string>>(it->second)) apply(opToken(name));
      } else {
        for (const Token& token : XformTokens::defaultOpOrder) apply(token);
      }
      break;
  }
  if (first) m = glm::mat4(1.0f);
  localDirty = false;
  return m;
}

const glm::mat4& TransformComponent::parentWorldMatrix() const {
  static const glm::mat4 identity(1.0f);
  Prim* parent = owner()->getParent();
  return parent ? parent->getTransformComponentOrThrow().worldMatrix() : identity;
}

const glm::mat4& TransformComponent::worldMatrix() {
  requireAttached();
  if (!worldDirty) return cachedWorldMatrix;
  const glm::mat4& local = localMatrix();
  cachedWorldMatrix = parentWorldMatrix() * local;
  worldDirty = false;
  return cachedWorldMatrix;
}

glm::vec3 TransformComponent::getLocalTranslation() { return decomposeMatrix(localMatrix()).translation; }
glm::quat TransformComponent::getLocalRotation() { return decomposeMatrix(localMatrix()).rotation; }
glm::vec3 TransformComponent::getWorldTranslation() { return decomposeMatrix(worldMatrix()).translation; }
glm::quat TransformComponent::getWorldRotation() { return decomposeMatrix(worldMatrix()).rotation; }

// Shared steps of the local setters: the writes reach markLocalTransformDirty
// through the prim's hook, which marks the subtree but adds no version of its
// own, so each setter call raises the version by exactly one. The flag is
// cleared and the version left alone if a write throws.
template <class T>
void TransformComponent::writeOp(const Token& op, const T& value, OpOrder order) {
  requireAttached();
  struct ClearOnExit {
    bool& flag;
    ~ClearOnExit() { flag = false; }
  } clear{suppressDirtyVersion};
  suppressDirtyVersion = true;
  localMatchesOps = false;
  Prim& p = *owner();
  p.storeAttribute(op, value);
  p.onAttributeChanged(op);
  // While knownOrder names an order, the prim's "xformOpOrder" holds exactly
  // that list (every other write of it goes through the hook, which forgets
  // the known order), so an unchanged list is not rewritten, and its hook
  // would only repeat what the op's hook just marked.
  if (knownOrder != order) {
    knownOrder = OpOrder::UNKNOWN;
    if (order == OpOrder::MATRIX) {
      p.storeXformOpOrder(kMatrixOrder, 1);
    } else {
      p.storeXformOpOrder(kDefaultOrder, 3);
    }
    p.onAttributeChanged(XformTokens::opOrder);
  }
  knownOrder = order;
  if constexpr (std::is_same_v<T, glm::mat4>) {
    // The only op is this matrix, and the local matrix of a single op is the
    // op's value exactly.
    if (order == OpOrder::MATRIX) {
      cachedLocalMatrix = value;
      localMatchesOps = true;
    }
  }
  bumpVersion();
}

void TransformComponent::setLocalTranslation(const glm::vec3& t) {
  writeOp(XformTokens::translate, t, OpOrder::DEFAULT);
}

void TransformComponent::setLocalScale(const glm::vec3& s) { writeOp(XformTokens::scale, s, OpOrder::DEFAULT); }

void TransformComponent::setLocalRotation(const glm::quat& q) {
  writeOp(XformTokens::rotateQuat, normalizedOrIdentity(q), OpOrder::DEFAULT);
}

void TransformComponent::setLocalMatrix(const glm::mat4& m) {
  writeOp(XformTokens::transform, m, OpOrder::MATRIX);
}

void TransformComponent::setLocalRotationAxisAngle(const glm::vec3& axis, float angleRadians) {
  setLocalRotation(axisAngleQuat(axis, angleRadians));
}

void TransformComponent::setWorldRotationAxisAngle(const glm::vec3& axis, float angleRadians) {
  setWorldRotation(axisAngleQuat(axis, angleRadians));
}

// The inverse of the parent's world matrix; a singular (or non-finite)
// parent has none, and writing its NaNs into the local ops would poison the
// whole subtree, so the world setters refuse before changing anything.
//
// Siblings are usually written one after another (a physics bridge walks the
// links of one robot), so the last inverse is kept with the matrix it
// inverts and reused while the parent's matrix is bit-for-bit the same.
glm::mat4 TransformComponent::inverseParentWorldMatrix(const char* operation) const {
  Prim* parent = owner()->getParent();
  if (parent == nullptr) return glm::mat4(1.0f);
  struct LastInverse {
    glm::mat4 matrix{0.0f};
    std::optional<glm::mat4> inverse;
  };
  thread_local LastInverse last;
  const glm::mat4& world = parentWorldMatrix();
  if (!last.inverse || std::memcmp(&last.matrix, &world, sizeof(glm::mat4)) != 0) {
    last.inverse.reset();  // stays empty if the inversion throws or fails
    last.matrix = world;
    last.inverse = inverseIfRegular(world);
    if (!last.inverse) {
      throw std::runtime_error(std::string(operation) + ": world matrix of parent Prim '" + parent->getPath() +
                               "' is singular");
    }
  }
  return *last.inverse;
}

void TransformComponent::setWorldTranslation(const glm::vec3& t) {
  requireAttached();
  const glm::vec4 local = inverseParentWorldMatrix("setWorldTranslation") * glm::vec4(t, 1.0f);
  setLocalTranslation(glm::vec3(local));
}

void TransformComponent::setWorldRotation(const glm::quat& q) {
  requireAttached();
  Prim* parent = owner()->getParent();
  const glm::quat parentRotation =
      parent ? decomposeMatrix(parent->computeWorldMatrix()).rotation : glm::identity<glm::quat>();
  setLocalRotation(glm::inverse(parentRotation) * normalizedOrIdentity(q));
}

void TransformComponent::setWorldMatrix(const glm::mat4& m) {
  requireAttached();
  setLocalMatrix(inverseParentWorldMatrix("setWorldMatrix") * m);
}

}  // namespace HX::Scene
