#version 410 core
// Glyph quads. World glyphs (uTextPass.z == 0): the anchor is projected with
// the frame camera and keeps its depth; the glyph box is a pixel offset
// around it, y up. Screen glyphs (z == 1): anchor and box are viewport
// pixels, x right and y down from the top-left corner.
layout(location = 0) in vec2 aCorner;
layout(location = 1) in vec2 aUv;
layout(location = 2) in vec3 aAnchor;
layout(location = 3) in vec2 aOffset;
layout(location = 4) in vec2 aSize;
layout(location = 5) in vec4 aUvRect;
layout(location = 6) in vec4 aColor;

layout(std140) uniform hx_g0_b0 {
  mat4 uView;
  mat4 uProjection;
};

layout(std140) uniform hx_g1_b0 {
  vec4 uTextPass;  // viewport width, height (pixels), 0 world / 1 screen, 0
};

out vec2 vUv;
out vec4 vColor;

void main() {
  vec2 viewport = max(uTextPass.xy, vec2(1.0));
  vUv = mix(aUvRect.xy, aUvRect.zw, aUv);
  vColor = aColor;
  if (uTextPass.z > 0.5) {
    // The quad's y runs up, the box's down: corner y 0 is the box's bottom.
    vec2 pixel = aAnchor.xy + aOffset + vec2(aCorner.x, 1.0 - aCorner.y) * aSize;
    gl_Position = vec4(pixel.x / viewport.x * 2.0 - 1.0, 1.0 - pixel.y / viewport.y * 2.0, 0.0, 1.0);
  } else {
    vec4 clip = uProjection * uView * vec4(aAnchor, 1.0);
    vec2 pixel = aOffset + aCorner * aSize;
    clip.xy += pixel / viewport * 2.0 * clip.w;
    gl_Position = clip;
  }
}
