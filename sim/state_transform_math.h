#pragma once
// Per-matrix maths of the state-to-matrix conversion, compiled both by nvcc
// (inside the kernels) and by the host compiler (the host counterparts and the
// batched simulation records), so device and host produce the same floats.
//
// State rows are 13 floats: position x, y, z (0-2), rotation quaternion
// x, y, z, w (3-6), velocities (7-12, ignored). Output matrices are 16 floats,
// column-major: three rotation columns, then the translation column (x, y, z, 1).
// Quaternions are not normalised: an all-zero quaternion gives the identity.

#include <cstdint>

#if defined(__CUDACC__)
#define HX_HOST_DEVICE __host__ __device__
#else
#define HX_HOST_DEVICE
#endif

namespace HX::Sim {

inline constexpr int kStateRowFloats = 13;
inline constexpr int kMat4Floats = 16;

// Rotation matrix of the quaternion (x, y, z, w), column-major into m[0..8].
HX_HOST_DEVICE inline void quatToMat3(float x, float y, float z, float w, float* m) {
  m[0] = 1.0f - 2.0f * (y * y + z * z);
  m[1] = 2.0f * (x * y + w * z);
  m[2] = 2.0f * (x * z - w * y);
  m[3] = 2.0f * (x * y - w * z);
  m[4] = 1.0f - 2.0f * (x * x + z * z);
  m[5] = 2.0f * (y * z + w * x);
  m[6] = 2.0f * (x * z + w * y);
  m[7] = 2.0f * (y * z - w * x);
  m[8] = 1.0f - 2.0f * (x * x + y * y);
}

// translation × rotation of one 13-float state row into 16 floats.
HX_HOST_DEVICE inline void stateRowToMat4(const float* row, float* out) {
  float r[9];
  quatToMat3(row[3], row[4], row[5], row[6], r);
  out[0] = r[0];
  out[1] = r[1];
  out[2] = r[2];
  out[3] = 0.0f;
  out[4] = r[3];
  out[5] = r[4];
  out[6] = r[5];
  out[7] = 0.0f;
  out[8] = r[6];
  out[9] = r[7];
  out[10] = r[8];
  out[11] = 0.0f;
  out[12] = row[0];
  out[13] = row[1];
  out[14] = row[2];
  out[15] = 1.0f;
}

HX_HOST_DEVICE inline void identityMat4(float* out) {
  for (int i = 0; i < kMat4Floats; ++i) out[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// Matrix k of a rigid conversion: state row rows[k] (or row k without rows).
// A row index outside [0, stateRows) writes the identity instead of reading
// outside the state.
HX_HOST_DEVICE inline void rigidMatrix(const float* state, const int32_t* rows, int64_t stateRows,
                                       int64_t k, float* out) {
  const int64_t row = rows ? rows[k] : k;
  if (row < 0 || row >= stateRows) {
    identityMat4(out);
    return;
  }
  stateRowToMat4(state + row * kStateRowFloats, out);
}

// Link-major articulation output: matrix j × articulationCount + i holds link
// slot j of selected articulation i. Returns the state row of that matrix, or
// -1 when the articulation row or the link index lies outside the state.
HX_HOST_DEVICE inline int64_t articulationStateRow(const int32_t* rows, const int32_t* links, int64_t i,
                                                   int64_t j, int64_t stateArticulations, int64_t maxLinks) {
  const int64_t a = rows[i];
  const int64_t l = links[j];
  if (a < 0 || a >= stateArticulations || l < 0 || l >= maxLinks) return -1;
  return a * maxLinks + l;
}

// One articulation matrix: slot j of articulation i into out.
HX_HOST_DEVICE inline void articulationMatrix(const float* state, const int32_t* rows, const int32_t* links,
                                              int64_t i, int64_t j, int64_t stateArticulations,
                                              int64_t maxLinks, float* out) {
  const int64_t row = articulationStateRow(rows, links, i, j, stateArticulations, maxLinks);
  if (row < 0) {
    identityMat4(out);
    return;
  }
  stateRowToMat4(state + row * kStateRowFloats, out);
}

}  // namespace HX::Sim
