#include "render/instance_arrays.h"

#include <cstring>
#include <functional>

#include "foundation/target_clones.h"

namespace HX {

namespace {

const glm::vec4 kWhite(1.0f);

// Whether [first, first + bytes) lies within v's storage, where a resize or
// a copy into v would invalidate or overwrite it.
template <class T>
bool inside(const void* first, const std::vector<T>& v) {
  const auto* p = static_cast<const unsigned char*>(first);
  const auto* begin = reinterpret_cast<const unsigned char*>(v.data());
  return std::less_equal<>()(begin, p) && std::less<>()(p, begin + v.size() * sizeof(T));
}

}  // namespace

// Plain loop the compiler vectorises; built once per instruction set so the
// conversion runs as wide as the machine allows (x86-64 GCC builds).
HX_TARGET_CLONES("avx512f", "avx2", "default")
void narrowToFloat(const double* values, size_t count, float* out) {
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(values[i]);
}

void InstanceMatrices::copyTo(std::vector<glm::mat4>& out) const {
  if (floats_ != nullptr && inside(floats_, out)) {
    if (floats_ == reinterpret_cast<const float*>(out.data()) && count_ == out.size()) return;
    const std::vector<glm::mat4> copy(out);  // a view of part of out: copied before out changes
    InstanceMatrices(reinterpret_cast<const float*>(copy.data()) +
                         (floats_ - reinterpret_cast<const float*>(out.data())),
                     count_)
        .copyTo(out);
    return;
  }
  out.resize(count_);
  if (count_ == 0) return;
  float* first = reinterpret_cast<float*>(out.data());
  if (doubles_ != nullptr) {
    narrowToFloat(doubles_, 16 * count_, first);
  } else {
    std::memcpy(first, floats_, count_ * sizeof(glm::mat4));
  }
}

bool InstanceColors::assignTo(std::vector<glm::vec4>& out, size_t instances) const {
  if (list_ != nullptr) {
    if (list_ == &out && out.size() == instances) return true;
    if (list_->size() == instances) {
      out = *list_;
    } else {
      out.assign(instances, kWhite);
    }
    return true;
  }
  if (array_ == nullptr) {
    if (out.size() == instances) return false;
    out.assign(instances, kWhite);
    return true;
  }
  if (count_ != 1 && count_ != instances) {
    out.assign(instances, kWhite);
  } else if (inside(array_, out)) {
    const std::vector<glm::vec4> copy(array_, array_ + count_);
    InstanceColors(copy.data(), count_).assignTo(out, instances);
  } else if (count_ == 1) {
    out.assign(instances, array_[0]);
  } else {
    out.assign(array_, array_ + count_);
  }
  return true;
}

}  // namespace HX
