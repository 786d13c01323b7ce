#include "physics/detail/multibody_response.h"

#include <algorithm>

namespace HX::Detail {

void MultiBodyResponse::compute(const btMultiBody& body, btAlignedObjectArray<btScalar>& scratch_r,
                                btAlignedObjectArray<btVector3>& scratch_v) {
  size_ = body.getNumDofs() + 6;
  first_ = body.hasFixedBase() ? 6 : 0;
  columns_.assign(static_cast<size_t>(size_) * size_, btScalar(0));
  unit_.assign(static_cast<size_t>(size_), btScalar(0));
  for (int j = first_; j < size_; ++j) {
    unit_[j] = 1;
    body.calcAccelerationDeltasMultiDof(unit_.data(), columns_.data() + static_cast<size_t>(j) * size_, scratch_r,
                                        scratch_v);
    unit_[j] = 0;
  }
}

void MultiBodyResponse::apply(const btScalar* jacobian, btScalar* out) const {
  std::fill(out, out + size_, btScalar(0));
  for (int j = first_; j < size_; ++j) {
    const btScalar impulse = jacobian[j];
    if (impulse == 0) continue;  // Jacobians of links are zero beyond their ancestors' DOFs
    const btScalar* c = column(j);
    for (int i = 0; i < size_; ++i) out[i] += c[i] * impulse;
  }
}

void MultiBodyResponses::clear() {
  used_ = 0;
  byDeltaVelocityIndex_.clear();
}

const MultiBodyResponse& MultiBodyResponses::of(const btMultiBody& body, int deltaVelocityIndex,
                                                btMultiBodyJacobianData& data) {
  if (deltaVelocityIndex >= static_cast<int>(byDeltaVelocityIndex_.size()))
    byDeltaVelocityIndex_.resize(static_cast<size_t>(deltaVelocityIndex) + 1, -1);
  int& index = byDeltaVelocityIndex_[deltaVelocityIndex];
  if (index < 0) {
    index = used_++;
    if (index == static_cast<int>(responses_.size())) responses_.push_back(std::make_unique<MultiBodyResponse>());
    responses_[index]->compute(body, data.scratch_r, data.scratch_v);
  }
  return *responses_[index];
}

}  // namespace HX::Detail
