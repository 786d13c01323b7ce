#version 410 core
// PBRMaterial: metallic-roughness with optional base colour, normal,
// metallic-roughness (g roughness, b metallic), metallic, roughness, ambient
// occlusion, ORM (r occlusion, g roughness, b metallic) and emissive maps.
#import "forward_lighting.glsl"

layout(std140) uniform hx_g3_b0 {
  vec4 u_baseColor;
  float u_metallic;
  float u_roughness;
  float u_emissiveStrength;
  float u_alphaCutoff;
  vec3 u_emissiveColor;
  float u_alphaMode;
  vec4 u_maps0;  // base colour, normal, metallic-roughness, metallic
  vec4 u_maps1;  // roughness, ao, orm, emissive
};
uniform sampler2D hx_g3_b1;
uniform sampler2D hx_g3_b2;
uniform sampler2D hx_g3_b3;
uniform sampler2D hx_g3_b4;
uniform sampler2D hx_g3_b5;
uniform sampler2D hx_g3_b6;
uniform sampler2D hx_g3_b7;
uniform sampler2D hx_g3_b8;

void main() {
  vec4 base = u_baseColor * v_color * texture(hx_g3_b1, v_uv);
  float alpha = resolveAlpha(base.a, u_alphaMode, u_alphaCutoff);
  float metallic = u_metallic;
  float roughness = u_roughness;
  float ao = 1.0;
  if (u_maps0.z > 0.5) {
    vec3 mr = texture(hx_g3_b3, v_uv).rgb;
    roughness *= mr.g;
    metallic *= mr.b;
  }
  if (u_maps0.w > 0.5) metallic *= texture(hx_g3_b4, v_uv).r;
  if (u_maps1.x > 0.5) roughness *= texture(hx_g3_b5, v_uv).r;
  if (u_maps1.y > 0.5) ao = texture(hx_g3_b6, v_uv).r;
  if (u_maps1.z > 0.5) {
    vec3 orm = texture(hx_g3_b7, v_uv).rgb;
    ao = orm.r;
    roughness *= orm.g;
    metallic *= orm.b;
  }
  vec3 worldN = normalize(v_worldNormal) * (gl_FrontFacing ? 1.0 : -1.0);
  if (u_maps0.y > 0.5) worldN = perturbWorldNormal(worldN, texture(hx_g3_b2, v_uv).xyz);
  float shadow = shadowFactor(worldN);
  vec3 color = shadePBR(normalize(mat3(u_view) * worldN), base.rgb, metallic, roughness, ao, shadow);
  vec3 emissive = u_emissiveColor * u_emissiveStrength;
  if (u_maps1.w > 0.5) emissive *= texture(hx_g3_b8, v_uv).rgb;
  fragColor = vec4(cascadeTint(color + emissive), alpha);
}
