#pragma once
// Triangulation of a polygon that touches itself: a face whose outline
// passes through one point at two corners that are not neighbours. Modelling
// tools write a polygon with a hole this way, as one outline that runs round
// the outer ring, along a bridge edge to the hole, round the hole the other
// way and back along the same bridge, so that the bridge's two ends are each
// listed twice. Such a "weakly simple" polygon covers the ring without the
// hole; ear clipping that treats the repeated corners as the same point
// covers exactly that. Some tools pick a bridge that cuts through the hole,
// the outer ring or another bridge, or join several holes at one corner in a
// way ear clipping cannot cut: such a polygon is cut along bridges of its own
// instead, which cross nothing.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <glm/vec3.hpp>

namespace HX::Asset {

// Whether two corners that are not neighbours in the outline (first and last
// are neighbours) lie at the same position. A face that merely repeats a
// corner in place, or closes by repeating its first corner last, does not.
bool revisitsCorner(std::span<const glm::vec3> corners);

// Triangles covering the polygon whose corners are `corners` in outline
// order (three or more, roughly in one plane), as indices into `corners`,
// each wound as the outline turns. A polygon with n corners gives n - 2
// triangles, fewer when the outline steps in place (corners repeated one
// after the other add no triangle). Ear clipping in the plane of the
// outline's Newell normal: a corner is cut off when it turns the outline's
// way, its diagonal lies inside the outline at both ends, and no other corner
// lies in its triangle but those at the triangle's own corners (the other
// ends of a bridge); failing that, a corner whose triangle has no area or
// only touches other corners. When a bridge (an edge the outline walks once
// each way) meets the outline or another bridge anywhere but at its ends, or
// the file's outline has no ear left to cut, the rings it joins are joined
// anew first, each hole by the shortest bridge that starts into
// the polygon at both ends and meets no edge, so that the triangles cover
// the ring once; the triangles keep the winding of the file's outer ring.
// Empty when no corner can be cut, as on an outline that crosses itself
// (such a polygon has no triangulation that covers it once), and when the
// cutting takes more than 8 n^2 corner tests (outlines that modelling tools
// write take about n^2 / 2): the time is quadratic in the corner count (the
// new bridges cost some n^3 segment tests). For faces of a few hundred
// corners.
std::vector<std::array<uint32_t, 3>> triangulateTouchingPolygon(std::span<const glm::vec3> corners);

}  // namespace HX::Asset
