// The ground block (group 3 binding 0) and its checker/grid pattern. Cells
// are laid out in object-space plane coordinates: the two object axes across
// the dominant axis of the object-space normal (a ground plane of the
// primitive builders lies across Y, or across Z for Z-up grounds), so the
// pattern follows the ground prim's transform.
layout(std140) uniform hx_g3_b0 {
  vec4 u_checkerA;
  vec4 u_checkerB;
  vec4 u_gridColor;
  float u_showGrid;
  float u_groundMetallic;
  float u_groundRoughness;
  float u_gridScale;
  float u_lineWidth;   // fraction of a cell
  float u_gridEmission;
  vec2 u_groundPad;
};

vec2 groundPlaneCoordinates() {
  vec3 n = abs(v_objectNormal);
  if (n.y >= n.x && n.y >= n.z) return v_objectPosition.xz;
  if (n.z >= n.x) return v_objectPosition.xy;
  return v_objectPosition.yz;
}

// rgb: surface colour, a: 1 on a grid line.
vec4 groundPattern() {
  float scale = u_gridScale > 1e-6 ? u_gridScale : 1.0;
  vec2 cell = groundPlaneCoordinates() / scale;
  vec2 index = floor(cell);
  bool first = mod(index.x + index.y, 2.0) < 0.5;
  vec3 color = first ? u_checkerA.rgb : u_checkerB.rgb;
  float line = 0.0;
  if (u_showGrid > 0.5) {
    vec2 f = fract(cell);
    vec2 toLine = min(f, 1.0 - f);
    float halfWidth = max(u_lineWidth, 0.0) * 0.5;
    vec2 aa = fwidth(cell) * 0.5;
    vec2 on = 1.0 - smoothstep(vec2(halfWidth) - aa, vec2(halfWidth) + aa, toLine);
    line = max(on.x, on.y);
    color = mix(color, u_gridColor.rgb, line);
  }
  return vec4(color, line);
}
