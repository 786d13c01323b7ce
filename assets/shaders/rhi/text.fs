#version 410 core
// Glyph colour with its alpha scaled by the atlas coverage (red channel).
in vec2 vUv;
in vec4 vColor;

uniform sampler2D hx_g3_b0;

layout(location = 0) out vec4 outColor;

void main() {
  float coverage = texture(hx_g3_b0, vUv).r;
  outColor = vec4(vColor.rgb, vColor.a * coverage);
}
