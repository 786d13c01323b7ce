// Body of the shadow depth vertex stages: the position through the instance
// matrix and light matrix 0 of the shadow block (group 0 binding 0). The
// including file defines HX_SKINNED for the bone-blended variant.
layout(location = 0) in vec3 a_position;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec4 a_model0;
layout(location = 4) in vec4 a_model1;
layout(location = 5) in vec4 a_model2;
layout(location = 6) in vec4 a_model3;
#ifdef HX_SKINNED
layout(location = 8) in ivec4 a_boneIndices;
layout(location = 9) in vec4 a_boneWeights;
layout(std140) uniform hx_g2_b0 {
  mat4 u_bones[128];
};
#endif
layout(std140) uniform hx_g0_b0 {
  mat4 u_shadowMatrices[4];
  vec4 u_cascadeSplits;
  vec4 u_shadowExtents;
  vec4 u_shadowMapSizes;
  vec4 u_shadowLightDir;
  vec4 u_shadowParams;
};

out vec2 v_uv;

void main() {
  mat4 model = mat4(a_model0, a_model1, a_model2, a_model3);
  vec4 position = vec4(a_position, 1.0);
#ifdef HX_SKINNED
  mat4 skin = mat4(0.0);
  float total = 0.0;
  for (int i = 0; i < 4; ++i) {
    skin += u_bones[clamp(a_boneIndices[i], 0, 127)] * a_boneWeights[i];
    total += a_boneWeights[i];
  }
  if (total > 0.0) position = skin * position;
#endif
  v_uv = a_uv;
  gl_Position = u_shadowMatrices[0] * model * position;
}
