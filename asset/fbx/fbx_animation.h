#pragma once
// FBX animation: stacks (clips) hold layers, layers hold curve nodes, a curve
// node animates one property of one object ("Lcl Translation" of a model,
// say) through up to three curves (d|X, d|Y, d|Z) over its defaults.
//
// Times are seconds (the file's KeyTime ticks are 1/46 186 158 000 s);
// values are the property's units (degrees for rotations). Curves interpolate
// per key: constant (holding the key's value, or the next key's with the
// "constant next" flag), linear, or cubic Bezier from the stored slopes with
// the stored tangent weights when the key is weighted (1/3 otherwise). Before
// the first key and after the last the end values hold.
//
// Records are owned by their Scene and point at its objects.

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "asset/fbx/fbx_document.h"
#include "asset/fbx/fbx_transform.h"

namespace HX::Asset::Fbx {

class Object;

inline constexpr double kTicksPerSecond = 46186158000.0;

class AnimationCurve {
 public:
  enum class Interpolation : uint8_t { CONSTANT, LINEAR, CUBIC };
  struct Key {
    double time = 0.0;  // seconds
    float value = 0.0f;
    Interpolation interpolation = Interpolation::LINEAR;
    bool constantNext = false;
    float rightSlope = 0.0f;     // value units per second, leaving this key
    float nextLeftSlope = 0.0f;  // entering the next key
    float rightWeight = 1.0f / 3.0f;
    float nextLeftWeight = 1.0f / 3.0f;
  };

  const Object* object = nullptr;
  std::vector<Key> keys;  // time order as stored

  // The curve's value at `seconds`; keyless curves give 0.
  double evaluate(double seconds) const;
};

class AnimationCurveNode {
 public:
  const Object* object = nullptr;
  const Object* bone = nullptr;   // the animated object, or null
  std::string_view boneProperty;  // e.g. "Lcl Rotation"
  DVec3 defaults;                 // d|X, d|Y, d|Z
  const AnimationCurve* curves[3] = {nullptr, nullptr, nullptr};

  // The three channels at `seconds`; a channel without a curve (or with an
  // empty one) keeps its default.
  DVec3 getNodeLocalTransform(double seconds) const;
};

class AnimationLayer {
 public:
  const Object* object = nullptr;
  std::vector<const AnimationCurveNode*> curveNodes;  // connection order

  // The first curve node animating `property` of `bone`, or null.
  const AnimationCurveNode* getCurveNode(const Object& bone, std::string_view property) const;
  // Indexes curveNodes by animated object; call once they are all added.
  void indexCurveNodes();

 private:
  std::unordered_map<const Object*, std::vector<const AnimationCurveNode*>> byBone_;
};

class AnimationStack {
 public:
  const Object* object = nullptr;
  std::vector<const AnimationLayer*> layers;  // connection order
  // The stack's own time span in seconds, when its properties give a
  // LocalStop (LocalStart then defaults to the template's, or 0): what the
  // file says the clip lasts where no take says it.
  bool hasLocalTime = false;
  double localStart = 0.0, localStop = 0.0;
  // A LocalStop that is there but holds no number (a word, an empty string,
  // no value at all): its text, for the warning that the clip then spans
  // its keys instead.
  bool localStopUnreadable = false;
  std::string_view localStopText;

  // The earliest and latest key time (seconds) of the curves of every layer
  // of the stack; false when they hold no key.
  bool keyExtent(double& first, double& last) const;

  const AnimationLayer* getLayer(int index) const {
    return index >= 0 && size_t(index) < layers.size() ? layers[size_t(index)] : nullptr;
  }
};

// The keys of an AnimationCurve element (KeyTime, KeyValueFloat and the
// shared key attributes KeyAttrFlags, KeyAttrDataFloat, KeyAttrRefCount).
// Throws ParseError when the arrays disagree in length.
void readAnimationCurveKeys(const Document& document, const Element& element, AnimationCurve& curve);

}  // namespace HX::Asset::Fbx
