#version 410 core
// The unit cube around the camera at the far depth (xyww), rotated only.
layout(location = 0) in vec3 a_position;
layout(std140) uniform hx_g0_b0 {
  mat4 u_view;
  mat4 u_projection;
};
layout(std140) uniform hx_g1_b0 {
  vec4 u_skyboxParams;  // x = 1: the scene is Z-up
};
out vec3 v_direction;

void main() {
  // Z-up: world +Z is the cube map's +Y, world +Y its -Z.
  v_direction = u_skyboxParams.x > 0.5 ? vec3(a_position.x, a_position.z, -a_position.y) : a_position;
  vec4 clip = u_projection * mat4(mat3(u_view)) * vec4(a_position, 1.0);
  gl_Position = clip.xyww;
}
