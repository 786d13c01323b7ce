/*
 * Rasterises a solved retarget into an RGB image in memory and saves it as a PNG.
 * writeContactSheet picks the frames, passes once over their points to find a common scale, then
 * draws the picked frames in two projections. Canvas does the pixel work: segments are stamped as
 * discs, discs are clipped to the image, and the buffer reaches the disk through replaceFile. The
 * scale pass has to finish before drawing starts, because the pixel mappings depend on its scale
 * and its lowest height.
 */
#include "examples/retarget_bvh/contact_sheet.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

// The engine compiles no PNG writer of its own yet; static linkage keeps this
// copy private to the example.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "animation/skeleton_state.h"

namespace HX::Examples {

namespace {

using Eigen::Vector3f;
using Rgb = std::array<uint8_t, 3>;

constexpr int kCellWidth = 200;
constexpr int kCellHeight = 280;
constexpr int kMargin = 12;  // pixels kept free around each figure
const Rgb kHuman{165, 165, 165}, kLeft{40, 90, 220}, kRight{215, 50, 40}, kCentre{30, 150, 70}, kTarget{0, 0, 0},
    kGrid{225, 225, 225};

class Canvas {
 public:
  // Three bytes per pixel, row after row, starting out white. The cast makes the size product run
  // in size_t rather than int.
  Canvas(int width, int height) : width_(width), height_(height), rgb_(static_cast<size_t>(width) * height * 3, 255) {}

  // Points that are not finite (a failed solve's NaN) are not drawn.
  void disc(float cx, float cy, float radius, const Rgb& c) {
    // Casting a NaN or an infinity to int is undefined, so this test has to come before the bounds
    // below.
    if (!std::isfinite(cx) || !std::isfinite(cy)) return;
    const int x0 = static_cast<int>(std::floor(cx - radius)), x1 = static_cast<int>(std::ceil(cx + radius));
    const int y0 = static_cast<int>(std::floor(cy - radius)), y1 = static_cast<int>(std::ceil(cy + radius));
    // Clamping the box to the image clips discs that hang over an edge and keeps the buffer index
    // in range.
    for (int y = std::max(y0, 0); y <= std::min(y1, height_ - 1); ++y) {
      for (int x = std::max(x0, 0); x <= std::min(x1, width_ - 1); ++x) {
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > radius * radius) continue;
        std::copy(c.begin(), c.end(), rgb_.begin() + (static_cast<size_t>(y) * width_ + x) * 3);
      }
    }
  }
  // A thick segment, stamped as discs half a pixel apart.
  void line(float ax, float ay, float bx, float by, float radius, const Rgb& c) {
    if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) return;
    // A 10 pixel segment gets 20 steps, hence 21 discs. The minimum of 1 keeps a zero-length
    // segment visible and the division below defined.
    const int steps = std::max(1, static_cast<int>(2.0f * std::hypot(bx - ax, by - ay)));
    for (int i = 0; i <= steps; ++i) {
      const float t = static_cast<float>(i) / static_cast<float>(steps);
      disc(ax + t * (bx - ax), ay + t * (by - ay), radius, c);
    }
  }
  void write(const std::string& path) const {
    // Throwing from the callback makes replaceFile drop the temporary file. The last argument of
    // the PNG call is the row stride in bytes.
    replaceFile(path, [this, &path](const std::string& temporary) {
      if (!stbi_write_png(temporary.c_str(), width_, height_, 3, rgb_.data(), width_ * 3)) {
        throw std::runtime_error("Failed to write contact sheet: " + path);
      }
    });
  }

 private:
  int width_, height_;
  std::vector<uint8_t> rgb_;
};

}  // namespace

void writeContactSheet(const std::string& path, const RetargetProblem& problem, const RetargetResult& result,
                       int frames) {
  const int F = result.ik.motion.numFrames();
  if (F == 0 || frames < 1) throw std::runtime_error("Contact sheet of " + path + ": no frame to draw");
  const int n = std::min(frames, F);
  std::vector<int> picked;
  // Spreads n indices over the motion with both ends included: 100 frames and n = 8 give 0, 14, 28
  // and so on up to 99. One frame is a case of its own because n - 1 would be a zero divisor.
  for (int i = 0; i < n; ++i) picked.push_back(n == 1 ? 0 : static_cast<int>(static_cast<long>(i) * (F - 1) / (n - 1)));

  const HX::Animation::SkeletonTree& robot = *result.ik.motion.tree();
  const int Jr = robot.numJoints();
  const int Jh = static_cast<int>(problem.humanParents.size());
  const auto K = problem.effectors.size();
  const std::vector<Vector3f> bind =
      HX::Animation::SkeletonState::zeroPose(result.ik.motion.tree()).computeGlobalPositions();
  // The side comes from the bind pose, so a limb keeps its colour when it crosses the body during
  // the motion. Bodies within 1 cm of body 0 sideways count as centre.
  auto sideColour = [&bind](int body) {
    const float y = bind[body].y() - bind[0].y();
    return y > 0.01f ? kLeft : y < -0.01f ? kRight : kCentre;
  };

  // Views: screen right is +Y from the front, +X from the right side; up is +Z.
  const std::array<int, 2> horizontal = {1, 0};
  auto centreOf = [&result, Jr](int f) { return result.robotPositions[static_cast<size_t>(f) * Jr]; };
  // One scale for the sheet: the largest extent of any drawn point.
  float reach = 0.0f, low = INFINITY, high = -INFINITY;
  // The running value is the first argument of std::max and std::min, so a NaN coordinate compares
  // false and leaves the bounds as they were.
  auto extend = [&](const Vector3f& p, const Vector3f& centre) {
    for (int axis : horizontal) reach = std::max(reach, std::abs(p[axis] - centre[axis]));
    low = std::min(low, p.z());
    high = std::max(high, p.z());
  };
  for (int f : picked) {
    const Vector3f c = centreOf(f);
    for (int j = 0; j < Jh; ++j) extend(problem.humanPositions[static_cast<size_t>(f) * Jh + j], c);
    for (int j = 0; j < Jr; ++j) extend(result.robotPositions[static_cast<size_t>(f) * Jr + j], c);
    for (size_t k = 0; k < K; ++k) {
      extend(Vector3f(problem.targets.data() + (static_cast<size_t>(f) * K + k) * 3), c);
      extend(result.effectorPositions[static_cast<size_t>(f) * K + k], c);
    }
  }
  const float usableWidth = kCellWidth - 2 * kMargin, usableHeight = kCellHeight - 2 * kMargin;
  // Reach counts to both sides of the centre, hence the factor 2. A reach of 1 m and a height of
  // 1.8 m give min(176 / 2, 256 / 1.8) = 88 pixels per metre. The fallbacks avoid dividing by a
  // zero extent.
  const float scale =
      std::min(reach > 0 ? usableWidth / (2 * reach) : 1e3f, high > low ? usableHeight / (high - low) : 1e3f);

  Canvas canvas(n * kCellWidth, 2 * kCellHeight);
  for (int view = 0; view < 2; ++view) {
    const int axis = horizontal[view];
    for (int i = 0; i < n; ++i) {
      const int f = picked[i];
      const Vector3f centre = centreOf(f);
      const float left = static_cast<float>(i * kCellWidth), top = static_cast<float>(view * kCellHeight);
      auto sx = [&](const Vector3f& p) { return left + kCellWidth / 2.0f + (p[axis] - centre[axis]) * scale; };
      // Image rows grow downwards, so height is subtracted: the lowest point of the sheet lands
      // kMargin above the cell's bottom edge.
      auto sy = [&](const Vector3f& p) { return top + kCellHeight - kMargin - (p.z() - low) * scale; };
      canvas.line(left, top, left, top + kCellHeight, 0.5f, kGrid);
      canvas.line(left, top, left + kCellWidth, top, 0.5f, kGrid);
      const Vector3f* h = problem.humanPositions.data() + static_cast<size_t>(f) * Jh;
      // Later strokes overwrite earlier ones, so the human goes first, then the robot, and the
      // targets end up on top of their frame's sticks.
      for (int j = 0; j < Jh; ++j) {
        const int p = problem.humanParents[j];
        if (p >= 0) canvas.line(sx(h[p]), sy(h[p]), sx(h[j]), sy(h[j]), 1.5f, kHuman);
      }
      const Vector3f* r = result.robotPositions.data() + static_cast<size_t>(f) * Jr;
      for (int j = 1; j < Jr; ++j) {
        const int p = robot.parents[j];
        if (p >= 0) canvas.line(sx(r[p]), sy(r[p]), sx(r[j]), sy(r[j]), 1.8f, sideColour(j));
      }
      // Effectors off their body's origin (an MJCF site such as a wrist)
      // end a stick of their own.
      const Vector3f* e = result.effectorPositions.data() + static_cast<size_t>(f) * K;
      for (size_t k = 0; k < K; ++k) {
        const int body = problem.effectors[k].joint;
        if (problem.effectors[k].offset.squaredNorm() > 0.0f) {
          canvas.line(sx(r[body]), sy(r[body]), sx(e[k]), sy(e[k]), 1.8f, sideColour(body));
        }
        const Vector3f target(problem.targets.data() + (static_cast<size_t>(f) * K + k) * 3);
        canvas.disc(sx(target), sy(target), 3.0f, kTarget);
      }
    }
  }
  canvas.write(path);
}

}  // namespace HX::Examples
