// Body of the shadow depth vertex stages: the position through the instance
// matrix and light matrix 0 of the shadow block (group 0 binding 0). The
// including file defines HX_SKINNED for the bone-blended variant.
#import "instancer_inputs.glsl"

layout(location = 2) in vec2 a_uv;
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
  vec4 position = vec4(a_position, 1.0);
#ifdef HX_SKINNED
  position = skinMatrix() * position;
#endif
  v_uv = a_uv;
  gl_Position = u_shadowMatrices[0] * instanceModel() * position;
}
