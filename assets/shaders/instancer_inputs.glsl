// Vertex inputs of the mesh instancer's streams shared by the scene vertex
// stages: position (0), the instance matrix columns (3..6) and, when the
// including file defines HX_SKINNED, bone indices (8) and weights (9) with
// the 128 bone matrices of group 2 binding 0.
layout(location = 0) in vec3 a_position;
layout(location = 3) in vec4 a_model0;
layout(location = 4) in vec4 a_model1;
layout(location = 5) in vec4 a_model2;
layout(location = 6) in vec4 a_model3;

mat4 instanceModel() { return mat4(a_model0, a_model1, a_model2, a_model3); }

#ifdef HX_SKINNED
layout(location = 8) in ivec4 a_boneIndices;
layout(location = 9) in vec4 a_boneWeights;
layout(std140) uniform hx_g2_b0 {
  mat4 u_bones[128];
};

// The weighted bone blend; identity for a vertex without weights.
mat4 skinMatrix() {
  mat4 skin = mat4(0.0);
  float total = 0.0;
  for (int i = 0; i < 4; ++i) {
    skin += u_bones[clamp(a_boneIndices[i], 0, 127)] * a_boneWeights[i];
    total += a_boneWeights[i];
  }
  return total > 0.0 ? skin : mat4(1.0);
}
#endif
