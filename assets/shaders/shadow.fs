#version 410 core
// Alpha-masked shadow casters: fragments whose coverage is below the cutoff
// cast no shadow.
in vec2 v_uv;
uniform sampler2D hx_g3_b0;
layout(std140) uniform hx_g3_b2 {
  vec4 u_alphaParams;  // x cutoff, y = 1: coverage in red, else in alpha
};

void main() {
  vec4 texel = texture(hx_g3_b0, v_uv);
  float coverage = u_alphaParams.y > 0.5 ? texel.r : texel.a;
  if (coverage < u_alphaParams.x) discard;
}
