#pragma once
// The solo12 crouch the quadruped benchmarks stand their robots in.

#include <string>
#include <vector>

namespace HX::Bench {

// Joint positions (rad) for DOFs of these names: hip abduction (HAA) 0, hip
// flexion (HFE) +0.8 on the front legs (names starting with F) and -0.8 on
// the hind ones, knee (KFE) -1.6 in front and +1.6 behind.
inline std::vector<float> crouch(const std::vector<std::string>& names) {
  std::vector<float> q;
  for (const std::string& name : names) {
    const bool front = name.rfind("F", 0) == 0;
    if (name.find("HAA") != std::string::npos) q.push_back(0.0f);
    else if (name.find("HFE") != std::string::npos) q.push_back(front ? 0.8f : -0.8f);
    else q.push_back(front ? -1.6f : 1.6f);
  }
  return q;
}

}  // namespace HX::Bench
