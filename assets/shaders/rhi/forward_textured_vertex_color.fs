#version 410 core
// Instance colour times the base texture, with an optional tangent-space
// normal map.
#import "forward_lighting.glsl"

uniform sampler2D hx_g3_b0;  // base colour
uniform sampler2D hx_g3_b1;  // normal map
layout(std140) uniform hx_g3_b3 {
  float u_useNormalMap;
  float u_alphaMode;
  float u_alphaCutoff;
  float u_pad;
};

void main() {
  vec4 base = v_color * texture(hx_g3_b0, v_uv);
  float alpha = resolveAlpha(base.a, u_alphaMode, u_alphaCutoff);
  vec3 worldN = normalize(v_worldNormal) * (gl_FrontFacing ? 1.0 : -1.0);
  if (u_useNormalMap > 0.5) worldN = perturbWorldNormal(worldN, texture(hx_g3_b1, v_uv).xyz);
  float shadow = shadowFactor(worldN);
  vec3 color = shadeBlinnPhong(normalize(mat3(u_view) * worldN), base.rgb, vec3(0.1), 32.0, shadow);
  fragColor = vec4(cascadeTint(color), alpha);
}
