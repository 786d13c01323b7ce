#version 410 core
// Ground: checker cells and grid lines lit with the metallic-roughness model
// at the ground block's metallic and roughness.
#import "forward_lighting.glsl"
#import "ground_pattern.glsl"

void main() {
  vec4 pattern = groundPattern();
  vec3 worldN = normalize(v_worldNormal) * (gl_FrontFacing ? 1.0 : -1.0);
  float shadow = shadowFactor(worldN);
  vec3 color = shadePBR(viewNormal(v_worldNormal), pattern.rgb * v_color.rgb, u_groundMetallic, u_groundRoughness,
                        1.0, shadow);
  color += u_gridColor.rgb * u_gridEmission * pattern.a;
  fragColor = vec4(cascadeTint(color), 1.0);
}
