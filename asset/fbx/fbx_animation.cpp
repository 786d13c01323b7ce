/*
 * Decodes the key arrays of animation curves and evaluates the curves at a time in seconds.
 * readAnimationCurveKeys fills the keys, evaluate interpolates between the two around the
 * requested time, and getNodeLocalTransform combines three curves into one vector. A key holds the
 * interpolation, slopes and weights of the segment that follows it, so the later key contributes
 * just its time and value. The binary search needs key times in ascending order. indexCurveNodes
 * must run before getCurveNode, which searches the index alone.
 */
#include "asset/fbx/fbx_animation.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "asset/fbx/fbx_scene.h"

namespace HX::Asset::Fbx {

namespace {

// KeyAttrFlags bits.
constexpr uint32_t kInterpolationConstant = 0x2;
constexpr uint32_t kInterpolationLinear = 0x4;
constexpr uint32_t kInterpolationCubic = 0x8;
// Matters for constant segments alone: the segment then takes the value of its end key instead of
// its start key.
constexpr uint32_t kConstantNext = 0x100;
constexpr uint32_t kWeightedRight = 0x1000000;
constexpr uint32_t kWeightedNextLeft = 0x2000000;

// Unit-interval Bezier with control values 0, a, b, 1 at parameter u.
double bezier(double a, double b, double u) {
  const double v = 1.0 - u;
  return 3.0 * v * v * u * a + 3.0 * v * u * u * b + u * u * u;
}

// Needs k1 later than k0, since it divides by the time between them; evaluate checks this first.
double cubicSegment(const AnimationCurve::Key& k0, const AnimationCurve::Key& k1, double seconds) {
  const double dt = k1.time - k0.time;
  const double tau = (seconds - k0.time) / dt;
  const double w0 = k0.rightWeight, w1 = k0.nextLeftWeight;
  // Time is a Bezier too (control points w0 and 1 - w1); find u with
  // x(u) = tau by bisection, exact for the unweighted 1/3, 2/3 case too.
  double u = tau;
  // With both weights at 1/3, x(u) equals u, so tau is already the answer. The tolerance absorbs
  // the rounding of 1/3 stored as a float.
  if (std::abs(w0 - 1.0 / 3.0) > 1e-7 || std::abs(w1 - 1.0 / 3.0) > 1e-7) {
    double lo = 0.0, hi = 1.0;
    // Sixty halvings shrink the interval to 2^-60, finer than a double resolves near 1. Bisection
    // relies on x(u) rising steadily, which holds while both weights lie in 0..1.
    for (int i = 0; i < 60; ++i) {
      u = 0.5 * (lo + hi);
      (bezier(w0, 1.0 - w1, u) < tau ? lo : hi) = u;
    }
    u = 0.5 * (lo + hi);
  }
  const double p0 = k0.value, p3 = k1.value;
  // Slopes are value per second, so each is multiplied by its handle's length in seconds. With p0
  // = 1, slope 3, weight 1/3 and dt = 2, p1 is 3.
  const double p1 = p0 + double(k0.rightSlope) * w0 * dt;
  const double p2 = p3 - double(k0.nextLeftSlope) * w1 * dt;
  const double v = 1.0 - u;
  return v * v * v * p0 + 3.0 * v * v * u * p1 + 3.0 * v * u * u * p2 + u * u * u * p3;
}

}  // namespace

// Times outside the keys hold the nearest end value, without extrapolation; a curve without keys
// gives 0.
double AnimationCurve::evaluate(double seconds) const {
  if (keys.empty()) return 0.0;
  if (!(seconds > keys.front().time)) return keys.front().value;  // NaN holds the first key too
  if (seconds >= keys.back().time) return keys.back().value;
  // Finds the first key later than the requested time. The returns above ensure that it is neither
  // the first key nor past the end, so the key before it exists. Where several keys share the
  // requested time, the last of them starts the segment.
  const auto after = std::upper_bound(keys.begin(), keys.end(), seconds,
                                      [](double t, const Key& k) { return t < k.time; });
  const Key& k1 = *after;
  const Key& k0 = *(after - 1);
  // Keeps a zero or negative time span out of the divisions below.
  if (!(k1.time > k0.time)) return k1.value;
  switch (k0.interpolation) {
    case Interpolation::CONSTANT:
      return k0.constantNext ? k1.value : k0.value;
    case Interpolation::LINEAR:
      return k0.value + (double(k1.value) - double(k0.value)) * (seconds - k0.time) / (k1.time - k0.time);
    case Interpolation::CUBIC:
      return cubicSegment(k0, k1, seconds);
  }
  return k0.value;
}

// Each axis falls back by itself: one without a curve or keys takes its default, not the 0 that
// evaluate gives for an empty curve.
DVec3 AnimationCurveNode::getNodeLocalTransform(double seconds) const {
  const double* defaults3[3] = {&defaults.x, &defaults.y, &defaults.z};
  double v[3];
  for (int i = 0; i < 3; ++i)
    v[i] = curves[i] && !curves[i]->keys.empty() ? curves[i]->evaluate(seconds) : *defaults3[i];
  return {v[0], v[1], v[2]};
}

// The first matching node in curveNodes order wins; a bone absent from the index gives nullptr.
const AnimationCurveNode* AnimationLayer::getCurveNode(const Object& bone, std::string_view property) const {
  const auto it = byBone_.find(&bone);
  if (it == byBone_.end()) return nullptr;
  for (const AnimationCurveNode* node : it->second)
    if (node->boneProperty == property) return node;
  return nullptr;
}

// Rebuilds the index from scratch, so call it again after curveNodes changes. Nodes without a bone
// are left out.
void AnimationLayer::indexCurveNodes() {
  byBone_.clear();
  for (const AnimationCurveNode* node : curveNodes)
    if (node->bone) byBone_[node->bone].push_back(node);
}

// Missing times or values leave the curve empty, while differing lengths throw. The attribute
// arrays are optional, and keys they do not cover keep their default settings.
void readAnimationCurveKeys(const Document& document, const Element& element, AnimationCurve& curve) {
  const auto array = [&](std::string_view name) -> const Property* {
    const Element* e = element.child(name);
    return e && e->propertyCount > 0 && e->properties[0].isArray() ? &e->properties[0] : nullptr;
  };
  curve.keys.clear();
  const Property* timesProperty = array("KeyTime");
  const Property* valuesProperty = array("KeyValueFloat");
  if (!timesProperty || !valuesProperty) return;
  std::vector<int64_t> times;
  std::vector<float> values;
  document.readArray(*timesProperty, times);
  document.readArray(*valuesProperty, values);
  if (times.size() != values.size())
    throw ParseError(fmt::format("animation curve has {} key times but {} values", times.size(), values.size()));

  std::vector<int32_t> refCounts;
  std::vector<uint32_t> flags;
  std::vector<float> data;
  std::vector<uint32_t> dataBits;
  if (const Property* p = array("KeyAttrFlags")) document.readArrayBits32(*p, flags);
  if (const Property* p = array("KeyAttrDataFloat")) {
    document.readArray(*p, data);
    // The same array is read again as raw bits because its third word holds packed integers, not a
    // float.
    document.readArrayBits32(*p, dataBits);
  }
  if (const Property* p = array("KeyAttrRefCount")) document.readArray(*p, refCounts);

  curve.keys.resize(times.size());
  size_t attribute = 0;
  int64_t usedOfAttribute = 0;
  for (size_t k = 0; k < times.size(); ++k) {
    AnimationCurve::Key& key = curve.keys[k];
    key.time = double(times[k]) / kTicksPerSecond;
    key.value = values[k];
    // Attribute j serves the next refCounts[j] keys; without counts the
    // first attribute serves every key.
    while (attribute < refCounts.size() && usedOfAttribute >= refCounts[attribute]) {
      ++attribute;
      usedOfAttribute = 0;
    }
    ++usedOfAttribute;
    // With counts 2 and 3, keys 0 and 1 use attribute 0 and keys 2 to 4 use attribute 1; any
    // further keys stay on the last attribute. Zero counts are skipped by the loop above.
    const size_t a = refCounts.empty() ? 0 : std::min(attribute, refCounts.size() - 1);
    if (a < flags.size()) {
      const uint32_t f = flags[a];
      // The order of the tests decides when several bits are set: constant, then cubic. No bit at
      // all means linear.
      key.interpolation = (f & kInterpolationConstant)  ? AnimationCurve::Interpolation::CONSTANT
                          : (f & kInterpolationCubic)   ? AnimationCurve::Interpolation::CUBIC
                          : (f & kInterpolationLinear) ? AnimationCurve::Interpolation::LINEAR
                                                        : AnimationCurve::Interpolation::LINEAR;
      key.constantNext = (f & kConstantNext) != 0;
      // Each attribute occupies four words; if the array ends too early, the slopes and weights
      // keep their defaults.
      if (4 * a + 3 < data.size()) {
        key.rightSlope = data[4 * a];
        key.nextLeftSlope = data[4 * a + 1];
        // Word 2 packs the two weights as ten-thousandths (right in the low
        // half); unweighted keys use 1/3.
        const uint32_t packed = dataBits[4 * a + 2];
        // A packed word of 0x09C41388 gives a right weight of 0.5 (5000) and a next left weight of
        // 0.25 (2500).
        if (f & kWeightedRight) key.rightWeight = float(packed & 0xFFFF) / 10000.0f;
        if (f & kWeightedNextLeft) key.nextLeftWeight = float(packed >> 16) / 10000.0f;
      }
    }
  }
}

// Compares every key instead of trusting the ends of each curve, so key order does not matter.
// Without any keys it returns false and leaves both outputs unwritten.
bool AnimationStack::keyExtent(double& first, double& last) const {
  bool any = false;
  for (const AnimationLayer* layer : layers) {
    if (!layer) continue;
    for (const AnimationCurveNode* node : layer->curveNodes) {
      if (!node) continue;
      for (const AnimationCurve* curve : node->curves) {
        if (!curve) continue;
        for (const AnimationCurve::Key& key : curve->keys) {
          first = any ? std::min(first, key.time) : key.time;
          last = any ? std::max(last, key.time) : key.time;
          any = true;
        }
      }
    }
  }
  return any;
}

}  // namespace HX::Asset::Fbx
