#version 410 core
// Selection mask of cut-out materials: white where the alpha passes the
// cutoff, nothing elsewhere. uAlphaParams: x cutoff, y 1 when the alpha is
// read from the red channel.
in vec2 vTexCoord;

uniform sampler2D hx_g3_b0;
layout(std140) uniform hx_g3_b2 {
  vec4 uAlphaParams;
};

layout(location = 0) out vec4 outColor;

void main() {
  vec4 texel = texture(hx_g3_b0, vTexCoord);
  float alpha = uAlphaParams.y > 0.5 ? texel.r : texel.a;
  if (alpha < uAlphaParams.x) discard;
  outColor = vec4(1.0);
}
