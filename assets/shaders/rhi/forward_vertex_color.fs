#version 410 core
// Instance colour, Lambert plus a faint Blinn-Phong highlight; alpha from
// the instance colour (the transparent variants blend it).
#import "forward_lighting.glsl"

void main() {
  vec3 worldN = normalize(v_worldNormal) * (gl_FrontFacing ? 1.0 : -1.0);
  float shadow = shadowFactor(worldN);
  vec3 color = shadeBlinnPhong(viewNormal(v_worldNormal), v_color.rgb, vec3(0.1), 32.0, shadow);
  fragColor = vec4(cascadeTint(color), v_color.a);
}
