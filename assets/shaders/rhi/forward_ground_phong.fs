#version 410 core
// Ground: checker cells and grid lines lit with Blinn-Phong.
#import "forward_lighting.glsl"
#import "ground_pattern.glsl"

void main() {
  vec4 pattern = groundPattern();
  vec3 worldN = normalize(v_worldNormal) * (gl_FrontFacing ? 1.0 : -1.0);
  float shadow = shadowFactor(worldN);
  vec3 color = shadeBlinnPhong(viewNormal(v_worldNormal), pattern.rgb * v_color.rgb, vec3(0.05), 16.0, shadow);
  color += u_gridColor.rgb * u_gridEmission * pattern.a;
  fragColor = vec4(cascadeTint(color), 1.0);
}
