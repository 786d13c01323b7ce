#pragma once
// The instance transforms and colours a caller hands to a renderable: views
// of the caller's memory, read during the call only and never kept, so that
// every layer between the caller and the instancer passes them on without
// copying and the instancer makes the one copy into its own lists.
//
// InstanceMatrices: count column-major 4x4 matrices of 16 consecutive values
// each, float32 (also a std::vector<glm::mat4>, implicitly) or float64,
// narrowed to float32 as they are copied.
//
// InstanceColors (linear RGBA), in one of three forms:
// - none (default, or a null list): the renderable keeps its colours when
//   their count matches the instances, else every instance is white;
// - a std::vector list (implicitly, from a pointer): one per instance, and a
//   list of any other length makes every instance white;
// - an array of count colours: one for every instance when count is 1, one
//   per instance when count matches, else every instance white; count 0 is
//   none.

#include <cstddef>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

namespace HX {

class InstanceMatrices {
 public:
  InstanceMatrices() = default;
  InstanceMatrices(const std::vector<glm::mat4>& matrices)
      : floats_(reinterpret_cast<const float*>(matrices.data())), count_(matrices.size()) {}
  InstanceMatrices(const float* values, size_t count) : floats_(values), count_(count) {}
  InstanceMatrices(const double* values, size_t count) : doubles_(values), count_(count) {}

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // out holds exactly the matrices afterwards (its storage is reused; a view
  // of out itself is safe).
  void copyTo(std::vector<glm::mat4>& out) const;

 private:
  const float* floats_ = nullptr;
  const double* doubles_ = nullptr;
  size_t count_ = 0;
};

class InstanceColors {
 public:
  InstanceColors() = default;
  InstanceColors(const std::vector<glm::vec4>* list) : list_(list) {}
  InstanceColors(const glm::vec4* rgba, size_t count) : array_(count > 0 ? rgba : nullptr), count_(count) {}

  bool none() const { return list_ == nullptr && array_ == nullptr; }
  // The colours of `instances` instances written into out (its storage
  // reused; a view of out itself is safe); false when out kept its colours.
  bool assignTo(std::vector<glm::vec4>& out, size_t instances) const;

 private:
  const std::vector<glm::vec4>* list_ = nullptr;
  const glm::vec4* array_ = nullptr;
  size_t count_ = 0;
};

// count float64 values narrowed to float32 (round to nearest; out of range
// to infinity; NaN stays NaN). The ranges may not overlap.
void narrowToFloat(const double* values, size_t count, float* out);

}  // namespace HX
