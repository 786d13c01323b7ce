#version 410 core
// Debug lines and points in world space; points take their pixel size from
// location 2 (lines leave it unbound).
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec4 aColor;
layout(location = 2) in float aSize;

layout(std140) uniform hx_g0_b0 {
  mat4 uView;
  mat4 uProjection;
};

out vec4 vColor;

void main() {
  vColor = aColor;
  gl_PointSize = max(aSize, 1.0);
  gl_Position = uProjection * uView * vec4(aPosition, 1.0);
}
