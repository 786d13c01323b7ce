#version 410 core
// PhongMaterial: Blinn-Phong with optional diffuse, specular, alpha and
// normal maps; missing maps are bound as white (normal: flat) fallbacks.
#import "forward_lighting.glsl"

layout(std140) uniform hx_g3_b0 {
  vec3 u_ambientColor;
  float u_shininess;
  vec3 u_diffuse;
  float u_alphaCutoff;
  vec3 u_specular;
  float u_alphaMode;
  vec4 u_maps;  // diffuse, specular, alpha, normal map present
};
uniform sampler2D hx_g3_b1;
uniform sampler2D hx_g3_b2;
uniform sampler2D hx_g3_b3;
uniform sampler2D hx_g3_b4;

void main() {
  vec4 diffuseTexel = texture(hx_g3_b1, v_uv);
  vec3 diffuse = u_diffuse * v_color.rgb * diffuseTexel.rgb;
  vec3 specular = u_specular * texture(hx_g3_b2, v_uv).rgb;
  float alpha = v_color.a * (u_maps.z > 0.5 ? texture(hx_g3_b3, v_uv).r : diffuseTexel.a);
  alpha = resolveAlpha(alpha, u_alphaMode, u_alphaCutoff);
  vec3 worldN = normalize(v_worldNormal) * (gl_FrontFacing ? 1.0 : -1.0);
  if (u_maps.w > 0.5) worldN = perturbWorldNormal(worldN, texture(hx_g3_b4, v_uv).xyz);
  float shadow = shadowFactor(worldN);
  vec3 color = shadeBlinnPhong(normalize(mat3(u_view) * worldN), diffuse, specular, u_shininess, shadow);
  color += u_ambientColor * diffuse;
  fragColor = vec4(cascadeTint(color), alpha);
}
