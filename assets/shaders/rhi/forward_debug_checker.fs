#version 410 core
// Diagnostic UV checker: eight cells per unit of texture coordinate, magenta
// and the instance colour, with a lighter line at each whole coordinate.
#import "forward_lighting.glsl"

void main() {
  vec2 cell = floor(v_uv * 8.0);
  bool odd = mod(cell.x + cell.y, 2.0) > 0.5;
  vec3 base = odd ? vec3(1.0, 0.0, 1.0) : v_color.rgb;
  vec2 f = fract(v_uv);
  if (min(min(f.x, 1.0 - f.x), min(f.y, 1.0 - f.y)) < 0.01) base = vec3(1.0);
  vec3 worldN = normalize(v_worldNormal) * (gl_FrontFacing ? 1.0 : -1.0);
  vec3 color = shadeBlinnPhong(viewNormal(v_worldNormal), base, vec3(0.0), 1.0, shadowFactor(worldN));
  fragColor = vec4(color, v_color.a);
}
