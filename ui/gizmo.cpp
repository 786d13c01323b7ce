/*
 * Draws a transform gizmo through ImGui draw lists and turns left-button drags on its handles into
 * new matrices. Each manipulate call lets go of a released handle, builds a Frame from camera and
 * matrix, finds the handle under the pointer, begins or continues a drag, and draws. What outlives
 * the call sits in one static State: the rectangle, the draw list and the drag as fixed at the
 * press. During a drag the matrix is rebuilt from the parts saved at the press, not from the last
 * result, so rounding does not build up.
 */
#include "ui/gizmo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

namespace HX::Gizmo {

namespace {

// Sizes in pixels unless said otherwise.
constexpr float kSizeFraction = 0.2f;  // axis length, share of the rectangle's smaller side
constexpr float kAxisStart = 0.15f;    // arrows start this share of the axis length out
constexpr float kPlaneNear = 0.25f;    // plane squares span [near, far] of the axis length
constexpr float kPlaneFar = 0.5f;
constexpr float kScaleBoxWithTranslate = 0.6f;  // scale boxes sit inside the arrows
constexpr float kRingOutside = 1.2f;            // rings clear of the arrows and boxes
constexpr float kScreenRing = 1.12f;            // the view ring outside the axis rings
constexpr float kPickDistance = 7.0f;
constexpr float kBoxHalf = 5.0f;
constexpr int kRingSegments = 64;

enum class Handle { NONE, T_X, T_Y, T_Z, T_YZ, T_ZX, T_XY, R_X, R_Y, R_Z, R_SCREEN, S_X, S_Y, S_Z };

// The drag fields below mean something only while using_ is true; using_ and active are set and
// cleared together.
struct State {
  ImDrawList* drawList = nullptr;
  float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
  bool orthographic = false;
  bool using_ = false;
  Handle active = Handle::NONE;
  Handle hovered = Handle::NONE;
  // The drag, fixed at the press: the plane the pointer is followed on, the
  // world point where it was hit, the matrix's parts then.
  glm::vec3 planeNormal{0.0f};
  // The gizmo's origin at the press, which also serves as the pivot for turning and scaling.
  glm::vec3 planePoint{0.0f};
  glm::vec3 startHit{0.0f};
  // Unit direction of the held arrow, ring or box; zero for a plane square, which needs only
  // planeNormal.
  glm::vec3 axis{0.0f};
  // Signed distance of the press from the origin along axis; scaling divides by it.
  float startAlong = 0.0f;
  glm::vec3 startT{0.0f};
  glm::quat startR{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 startS{1.0f};
};

State& state() {
  static State s;
  return s;
}

struct Ray {
  glm::vec3 origin, direction;
};

// Gives nothing for a ray nearly parallel to the plane or a hit behind the ray's origin. The
// negated comparison also turns away NaN.
std::optional<glm::vec3> hitPlane(const Ray& ray, const glm::vec3& normal, const glm::vec3& point) {
  const float d = glm::dot(ray.direction, normal);
  if (std::abs(d) < 1e-6f) return std::nullopt;
  const float t = glm::dot(point - ray.origin, normal) / d;
  if (!(t >= 0.0f) || !std::isfinite(t)) return std::nullopt;
  return ray.origin + t * ray.direction;
}

float segmentDistance(const ImVec2& p, const ImVec2& a, const ImVec2& b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float len2 = dx * dx + dy * dy;
  // Projects p onto the line as a share of its length; the clamp then makes the nearer end count
  // beyond either end. A zero-length segment is measured as the point a.
  float t = len2 > 0.0f ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0f;
  t = std::clamp(t, 0.0f, 1.0f);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// p is inside when it lies on the same side of all four edges, whichever way round the projected
// corners run. A zero cross product, on an edge's line, decides nothing; if all are zero the
// answer is no.
bool insideQuad(const ImVec2& p, const std::array<ImVec2, 4>& q) {
  int sign = 0;
  for (int i = 0; i < 4; ++i) {
    const ImVec2& a = q[i];
    const ImVec2& b = q[(i + 1) % 4];
    const float c = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    const int s = c > 0.0f ? 1 : (c < 0.0f ? -1 : 0);
    if (s == 0) continue;
    if (sign == 0) sign = s;
    if (s != sign) return false;
  }
  return sign != 0;
}

// The matrix as translation, rotation and scale (a mirror goes into the
// first scale factor).
void decompose(const glm::mat4& m, glm::vec3& t, glm::quat& r, glm::vec3& s) {
  t = glm::vec3(m[3]);
  glm::mat3 basis(m);
  s = glm::vec3(glm::length(basis[0]), glm::length(basis[1]), glm::length(basis[2]));
  // Lengths lose the sign of a mirror, and a quaternion cannot hold one. For a diagonal of (-2, 1,
  // 1) the determinant is -2, so s.x becomes -2 and the division below gives back an unmirrored
  // (1, 0, 0).
  if (glm::determinant(basis) < 0.0f) s.x = -s.x;
  // A column of zero length has no direction to divide out, so the world axis stands in and no NaN
  // reaches the quaternion.
  for (int i = 0; i < 3; ++i) basis[i] = std::abs(s[i]) > 1e-12f ? basis[i] / s[i] : glm::vec3(i == 0, i == 1, i == 2);
  r = glm::normalize(glm::quat_cast(basis));
}

// Scale applies first, then rotation, then translation, the order decompose assumes.
glm::mat4 recompose(const glm::vec3& t, const glm::quat& r, const glm::vec3& s) {
  return glm::translate(glm::mat4(1.0f), t) * glm::mat4_cast(r) * glm::scale(glm::mat4(1.0f), s);
}

// One manipulate call's view of the gizmo: where it is on screen and how
// long its axes are.
struct Frame {
  glm::mat4 viewProjection;
  glm::mat4 inverseViewProjection;
  glm::vec3 origin;
  glm::vec3 toEye;  // unit, from the origin towards the viewer
  glm::vec3 viewUp;
  std::array<glm::vec3, 3> axes;       // translate and rotate axes (mode)
  std::array<glm::vec3, 3> localAxes;  // scale axes
  float length = 0.0f;                 // axis length, world units
  float pixelsPerUnit = 0.0f;          // at the origin
  int operation = 0;

  bool toScreen(const glm::vec3& p, ImVec2& out) const {
    const glm::vec4 clip = viewProjection * glm::vec4(p, 1.0f);
    // Points at or behind the eye have no meaningful projection; dividing by their w would mirror
    // them onto the screen.
    if (!(clip.w > 1e-6f)) return false;
    const State& s = state();
    // Normalised y points up and screen y down, hence the flip. With x = 100, w = 800 and y = 50,
    // the normalised point (0, 1) lands at (500, 50).
    out = ImVec2(s.x + (clip.x / clip.w * 0.5f + 0.5f) * s.w, s.y + (0.5f - clip.y / clip.w * 0.5f) * s.h);
    return std::isfinite(out.x) && std::isfinite(out.y);
  }
  ImVec2 screen(const glm::vec3& p) const {
    ImVec2 out(0.0f, 0.0f);
    toScreen(p, out);
    return out;
  }
  // Reverses toScreen for a near and a far depth and joins the two points, which works for
  // perspective and orthographic projections alike. The ray starts on the near plane. A zero-sized
  // rectangle would divide by zero; manipulate returns before that.
  Ray mouseRay(const ImVec2& mouse) const {
    const State& s = state();
    const float nx = (mouse.x - s.x) / s.w * 2.0f - 1.0f;
    const float ny = 1.0f - (mouse.y - s.y) / s.h * 2.0f;
    const glm::vec4 a = inverseViewProjection * glm::vec4(nx, ny, -1.0f, 1.0f);
    const glm::vec4 b = inverseViewProjection * glm::vec4(nx, ny, 1.0f, 1.0f);
    const glm::vec3 na = glm::vec3(a) / a.w;
    return {na, glm::normalize(glm::vec3(b) / b.w - na)};
  }
  // Asks for all the given bits, so a plane square appears only when both of its axes may move;
  // ringRadius and scaleBoxAt instead react to any one bit.
  bool has(int bits) const { return (operation & bits) == bits; }
  float ringRadius() const { return length * ((operation & (TRANSLATE | SCALE)) ? kRingOutside : 1.0f); }
  float scaleBoxAt() const { return (operation & TRANSLATE) ? kScaleBoxWithTranslate : 1.0f; }
  std::array<ImVec2, 4> planeQuad(int i, int j) const {
    const float a = kPlaneNear * length, b = kPlaneFar * length;
    return {screen(origin + axes[i] * a + axes[j] * a), screen(origin + axes[i] * b + axes[j] * a),
            screen(origin + axes[i] * b + axes[j] * b), screen(origin + axes[i] * a + axes[j] * b)};
  }
  // Taking the two following axes in cyclic order makes the angle grow right-handed about axis k:
  // for k = 1 it runs from z towards x.
  glm::vec3 ringPoint(int k, float angle) const {
    const glm::vec3& u = axes[(k + 1) % 3];
    const glm::vec3& v = axes[(k + 2) % 3];
    return origin + ringRadius() * (std::cos(angle) * u + std::sin(angle) * v);
  }
  // With translate or scale bits set this is 1.2 * 1.12 = 1.344 axis lengths, so 160-pixel axes
  // give a ring of about 215 pixels.
  float screenRingPixels() const { return ringRadius() * pixelsPerUnit * kScreenRing; }
};

// In these tables index 0, 1, 2 is x, y, z, and the same index picks from Frame's axes and the
// scale vector, so their order must agree.
constexpr int kTranslateBits[3] = {TRANSLATE_X, TRANSLATE_Y, TRANSLATE_Z};
constexpr int kRotateBits[3] = {ROTATE_X, ROTATE_Y, ROTATE_Z};
constexpr int kScaleBits[3] = {SCALE_X, SCALE_Y, SCALE_Z};
constexpr Handle kTranslateAxis[3] = {Handle::T_X, Handle::T_Y, Handle::T_Z};
constexpr Handle kTranslatePlane[3] = {Handle::T_YZ, Handle::T_ZX, Handle::T_XY};  // by normal axis
constexpr Handle kRotateAxis[3] = {Handle::R_X, Handle::R_Y, Handle::R_Z};
constexpr Handle kScaleAxis[3] = {Handle::S_X, Handle::S_Y, Handle::S_Z};

// The handle under the pointer: scale boxes first, then arrows and plane
// squares, then rings, each group by nearest.
Handle handleAt(const Frame& f, const ImVec2& p) {
  const ImVec2 c = f.screen(f.origin);
  Handle best = Handle::NONE;
  float bestDistance = kPickDistance;
  auto offer = [&](Handle h, float d) {
    // The strict comparison keeps the earlier handle on a tie and refuses anything at
    // kPickDistance or beyond.
    if (d < bestDistance) best = h, bestDistance = d;
  };
  for (int i = 0; i < 3; ++i) {
    if (!f.has(kScaleBits[i])) continue;
    const ImVec2 b = f.screen(f.origin + f.localAxes[i] * f.length * f.scaleBoxAt());
    if (std::abs(p.x - b.x) <= kBoxHalf + 1.0f && std::abs(p.y - b.y) <= kBoxHalf + 1.0f) {
      // Halving lets the whole square count: a corner 6 pixels off both ways is about 8.5 away,
      // over the limit of 7, but is offered as about 4.2.
      offer(kScaleAxis[i], std::hypot(p.x - b.x, p.y - b.y) * 0.5f);
    }
  }
  if (best != Handle::NONE) return best;
  for (int i = 0; i < 3; ++i) {
    if (!f.has(kTranslateBits[i])) continue;
    offer(kTranslateAxis[i], segmentDistance(p, f.screen(f.origin + f.axes[i] * f.length * kAxisStart),
                                             f.screen(f.origin + f.axes[i] * f.length)));
  }
  for (int k = 0; k < 3; ++k) {
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    // Squares are tried only when no arrow was near enough, and the first one containing the
    // pointer wins.
    if (f.has(kTranslateBits[i] | kTranslateBits[j]) && best == Handle::NONE && insideQuad(p, f.planeQuad(i, j))) {
      offer(kTranslatePlane[k], 0.0f);
    }
  }
  if (best != Handle::NONE) return best;
  for (int k = 0; k < 3; ++k) {
    if (!f.has(kRotateBits[k])) continue;
    ImVec2 previous = f.screen(f.ringPoint(k, 0.0f));
    // Runs to kRingSegments inclusive so that the last segment closes the ring.
    for (int s = 1; s <= kRingSegments; ++s) {
      const ImVec2 next = f.screen(f.ringPoint(k, 6.2831853f * s / kRingSegments));
      offer(kRotateAxis[k], segmentDistance(p, previous, next));
      previous = next;
    }
  }
  if (best == Handle::NONE && f.has(ROTATE_SCREEN)) {
    offer(Handle::R_SCREEN, std::abs(std::hypot(p.x - c.x, p.y - c.y) - f.screenRingPixels()));
  }
  return best;
}

// The -1 for a handle missing from the table lets callers test a handle's kind and get its axis in
// one step.
int axisOf(Handle h, const Handle (&table)[3]) {
  for (int i = 0; i < 3; ++i)
    if (table[i] == h) return i;
  return -1;
}

// Fixes the drag plane and the press point for a grabbed handle; false when
// the pointer ray misses the plane.
bool beginDrag(State& s, const Frame& f, Handle h, const Ray& ray, const glm::mat4& matrix) {
  const glm::vec3& toEye = f.toEye;
  auto facing = [&](const glm::vec3& axis) {
    // The plane through the axis that faces the viewer most.
    glm::vec3 n = toEye - axis * glm::dot(toEye, axis);
    // Removing the part along the axis leaves the normal closest to the view direction: axis (1,
    // 0, 0) and toEye (0.6, 0, 0.8) give (0, 0, 1). When the axis points at the viewer nothing is
    // left, so a plane through the axis and the view's up direction is used.
    return glm::length(n) > 1e-4f ? glm::normalize(n) : glm::normalize(glm::cross(axis, f.viewUp));
  };
  int i = -1;
  if ((i = axisOf(h, kTranslateAxis)) >= 0) {
    s.axis = f.axes[i];
    s.planeNormal = facing(s.axis);
  } else if ((i = axisOf(h, kTranslatePlane)) >= 0) {
    s.axis = glm::vec3(0.0f);
    s.planeNormal = f.axes[i];
  } else if ((i = axisOf(h, kRotateAxis)) >= 0) {
    s.axis = f.axes[i];
    s.planeNormal = f.axes[i];
  } else if (h == Handle::R_SCREEN) {
    s.axis = toEye;
    s.planeNormal = toEye;
  } else if ((i = axisOf(h, kScaleAxis)) >= 0) {
    s.axis = f.localAxes[i];
    s.planeNormal = facing(s.axis);
  } else {
    return false;
  }
  s.planePoint = f.origin;
  const std::optional<glm::vec3> hit = hitPlane(ray, s.planeNormal, s.planePoint);
  if (!hit) return false;
  s.startHit = *hit;
  s.startAlong = glm::dot(*hit - f.origin, s.axis);
  // dragged divides by startAlong, so a scale press level with the origin is refused.
  if (axisOf(h, kScaleAxis) >= 0 && std::abs(s.startAlong) < 1e-6f) return false;
  decompose(matrix, s.startT, s.startR, s.startS);
  return true;
}

// The matrix for the pointer's current point on the drag plane.
glm::mat4 dragged(const State& s, const glm::vec3& p) {
  const glm::vec3& origin = s.planePoint;
  glm::vec3 t = s.startT;
  glm::quat r = s.startR;
  glm::vec3 scale = s.startS;
  if (axisOf(s.active, kTranslateAxis) >= 0) {
    t += s.axis * glm::dot(p - s.startHit, s.axis);
  } else if (axisOf(s.active, kTranslatePlane) >= 0) {
    const glm::vec3 d = p - s.startHit;
    // Both points lie on the drag plane, so this takes out only rounding and keeps the move within
    // the plane.
    t += d - s.planeNormal * glm::dot(d, s.planeNormal);
  } else if (axisOf(s.active, kRotateAxis) >= 0 || s.active == Handle::R_SCREEN) {
    const glm::vec3 a = s.startHit - origin;
    const glm::vec3 b = p - origin;
    // The arguments are the sine and cosine of the turn, both multiplied by |a||b|, so neither
    // vector needs normalising. With a = (1, 0, 0), b = (0, 2, 0) and axis z this is atan2(2, 0),
    // a quarter turn.
    const float angle = std::atan2(glm::dot(glm::cross(a, b), s.axis), glm::dot(a, b));
    // The axis is in world space, so the new turn goes on the left of the starting rotation.
    r = glm::normalize(glm::angleAxis(angle, s.axis) * s.startR);
  } else if (const int i = axisOf(s.active, kScaleAxis); i >= 0) {
    // The factor is the pointer's distance along the axis relative to the press: from 2 to 3
    // scales by 1.5. The floor stops a drag past the origin from flattening or mirroring the
    // matrix.
    scale[i] = s.startS[i] * std::max(glm::dot(p - origin, s.axis) / s.startAlong, 0.001f);
  }
  return recompose(t, r, scale);
}

ImU32 colourOf(Handle h, int axis, const State& s) {
  static constexpr ImU32 kAxis[3] = {IM_COL32(230, 60, 60, 255), IM_COL32(70, 200, 70, 255),
                                     IM_COL32(60, 110, 240, 255)};
  // During a drag only the held handle is highlighted, whatever the pointer passes over.
  if (h == s.active || (!s.using_ && h == s.hovered)) return IM_COL32(255, 210, 40, 255);
  return axis >= 0 ? kAxis[axis] : IM_COL32(230, 230, 230, 255);
}

// Paints rings first and scale boxes last, so the boxes, which handleAt tries first, also lie on
// top.
void draw(ImDrawList* dl, const Frame& f, const State& s) {
  const ImVec2 c = f.screen(f.origin);
  for (int k = 0; k < 3; ++k) {
    if (!f.has(kRotateBits[k])) continue;
    std::array<ImVec2, kRingSegments> ring;
    for (int i = 0; i < kRingSegments; ++i) ring[i] = f.screen(f.ringPoint(k, 6.2831853f * i / kRingSegments));
    dl->AddPolyline(ring.data(), kRingSegments, colourOf(kRotateAxis[k], k, s), ImDrawFlags_Closed, 2.5f);
  }
  if (f.has(ROTATE_SCREEN)) dl->AddCircle(c, f.screenRingPixels(), colourOf(Handle::R_SCREEN, -1, s), kRingSegments, 2.0f);
  for (int k = 0; k < 3; ++k) {
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    if (!f.has(kTranslateBits[i] | kTranslateBits[j])) continue;
    const std::array<ImVec2, 4> q = f.planeQuad(i, j);
    const ImU32 colour = colourOf(kTranslatePlane[k], k, s);
    // Swaps the alpha for a translucent one and keeps the colour, while the outline stays opaque.
    dl->AddQuadFilled(q[0], q[1], q[2], q[3], (colour & ~IM_COL32_A_MASK) | IM_COL32(0, 0, 0, 110));
    dl->AddQuad(q[0], q[1], q[2], q[3], colour, 1.5f);
  }
  for (int i = 0; i < 3; ++i) {
    if (!f.has(kTranslateBits[i])) continue;
    const ImVec2 a = f.screen(f.origin + f.axes[i] * f.length * kAxisStart);
    const ImVec2 b = f.screen(f.origin + f.axes[i] * f.length);
    const ImU32 colour = colourOf(kTranslateAxis[i], i, s);
    dl->AddLine(a, b, colour, 3.0f);
    const float len = std::hypot(b.x - a.x, b.y - a.y);
    // An arrow seen end-on has no usable screen direction, so its head is left out rather than
    // dividing by almost zero.
    if (len > 1.0f) {
      const ImVec2 d((b.x - a.x) / len, (b.y - a.y) / len);
      const ImVec2 n(-d.y, d.x);
      dl->AddTriangleFilled(ImVec2(b.x + d.x * 9.0f, b.y + d.y * 9.0f), ImVec2(b.x + n.x * 5.0f, b.y + n.y * 5.0f),
                            ImVec2(b.x - n.x * 5.0f, b.y - n.y * 5.0f), colour);
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (!f.has(kScaleBits[i])) continue;
    const ImVec2 b = f.screen(f.origin + f.localAxes[i] * f.length * f.scaleBoxAt());
    const ImU32 colour = colourOf(kScaleAxis[i], i, s);
    if (!(f.operation & TRANSLATE)) dl->AddLine(c, b, colour, 2.0f);
    dl->AddRectFilled(ImVec2(b.x - kBoxHalf, b.y - kBoxHalf), ImVec2(b.x + kBoxHalf, b.y + kBoxHalf), colour);
  }
}

}  // namespace

// The orthographic flag is not reset here and carries over from frame to frame.
void beginFrame() {
  State& s = state();
  s.drawList = nullptr;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  setRect(viewport->Pos.x, viewport->Pos.y, viewport->Size.x, viewport->Size.y);
}

void setOrthographic(bool orthographic) { state().orthographic = orthographic; }
void setDrawList(ImDrawList* drawList) { state().drawList = drawList; }

void setRect(float x, float y, float width, float height) {
  State& s = state();
  s.x = x, s.y = y, s.w = width, s.h = height;
}

bool isUsing() { return state().using_; }
// False during a drag after the press frame, because manipulate skips the hit test while a handle
// is held; isUsing covers that time.
bool isOver() { return state().hovered != Handle::NONE; }

// The state does not record which matrix a drag belongs to: while a handle is held, the drag
// applies to whatever matrix is passed in.
bool manipulate(const glm::mat4& view, const glm::mat4& projection, int operation, Mode mode, glm::mat4& matrix) {
  State& s = state();
  // Cleared before the early returns, so a gizmo that cannot be shown does not go on reporting the
  // pointer as over it.
  s.hovered = Handle::NONE;
  if (!ImGui::GetCurrentContext() || !(s.w > 0.0f) || !(s.h > 0.0f)) return false;
  const ImGuiIO& io = ImGui::GetIO();
  // Comes before the projection checks, so a release is noticed even when the origin is behind the
  // camera.
  if (s.using_ && !io.MouseDown[0]) {
    s.using_ = false;
    s.active = Handle::NONE;
  }

  Frame f;
  f.operation = operation;
  f.viewProjection = projection * view;
  f.inverseViewProjection = glm::inverse(f.viewProjection);
  const glm::mat4 inverseView = glm::inverse(view);
  f.origin = glm::vec3(matrix[3]);
  f.viewUp = glm::normalize(glm::vec3(inverseView[1]));
  const glm::vec3 back = glm::normalize(glm::vec3(inverseView[2]));
  const glm::vec3 toEye = glm::vec3(inverseView[3]) - f.origin;
  // Orthographic view rays are parallel, so the camera's backward axis serves for every origin; it
  // also steps in when the eye sits on the origin.
  f.toEye = s.orthographic || glm::length(toEye) < 1e-6f ? back : glm::normalize(toEye);
  for (int i = 0; i < 3; ++i) {
    const glm::vec3 column(matrix[i]);
    const glm::vec3 world(i == 0, i == 1, i == 2);
    f.localAxes[i] = glm::length(column) > 1e-12f ? glm::normalize(column) : world;
    f.axes[i] = mode == LOCAL ? f.localAxes[i] : world;
  }
  ImVec2 centre, side;
  const glm::vec3 right = glm::normalize(glm::vec3(inverseView[0]));
  // Measures one world unit along the camera's right, across the view, to get the scale at the
  // origin's depth.
  if (!f.toScreen(f.origin, centre) || !f.toScreen(f.origin + right, side)) return false;
  f.pixelsPerUnit = std::hypot(side.x - centre.x, side.y - centre.y);
  if (!(f.pixelsPerUnit > 0.0f) || !std::isfinite(f.pixelsPerUnit)) return false;
  // Keeps the gizmo the same size on screen at any distance: in a 1000 by 800 rectangle the axes
  // are 160 pixels, which at 80 pixels per unit is 2 world units.
  f.length = kSizeFraction * std::min(s.w, s.h) / f.pixelsPerUnit;

  const ImVec2 mouse = io.MousePos;
  const bool inRect = mouse.x >= s.x && mouse.x < s.x + s.w && mouse.y >= s.y && mouse.y < s.y + s.h;
  // In the foreground list the gizmo lies under every window; in a window's
  // list it belongs to that window.
  const bool pointerFree = s.drawList != nullptr || !ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow);
  if (!s.using_ && inRect && pointerFree && ImGui::IsMousePosValid(&mouse)) s.hovered = handleAt(f, mouse);

  bool changed = false;
  // The press frame only records the drag; the matrix first changes in a later call.
  if (!s.using_ && s.hovered != Handle::NONE && ImGui::IsMouseClicked(0)) {
    if (beginDrag(s, f, s.hovered, f.mouseRay(mouse), matrix)) {
      s.using_ = true;
      s.active = s.hovered;
    }
  } else if (s.using_) {
    // Uses the current camera's ray but the plane stored at the press. A miss leaves the matrix as
    // it is and the handle held.
    const std::optional<glm::vec3> hit = hitPlane(f.mouseRay(mouse), s.planeNormal, s.planePoint);
    if (hit) {
      const glm::mat4 next = dragged(s, *hit);
      bool finite = true;
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) finite = finite && std::isfinite(next[i][j]);
      // A non-finite result is dropped, and a pointer and camera at rest rebuild the same matrix,
      // which is not reported as a change.
      if (finite && next != matrix) {
        matrix = next;
        changed = true;
      }
    }
  }
  // The Frame was built from the matrix as passed in, so the handles show this call's change on
  // the next one.
  draw(s.drawList ? s.drawList : ImGui::GetForegroundDrawList(), f, s);
  return changed;
}

}  // namespace HX::Gizmo
