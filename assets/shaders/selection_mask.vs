#version 410 core
// Selection mask, static meshes: the instance's clip position; the texture
// coordinate feeds the alpha-tested variants (unbound slots read zero).
layout(location = 0) in vec3 aPosition;
layout(location = 2) in vec2 aTexCoord;
layout(location = 3) in vec4 aModel0;
layout(location = 4) in vec4 aModel1;
layout(location = 5) in vec4 aModel2;
layout(location = 6) in vec4 aModel3;

layout(std140) uniform hx_g0_b0 {
  mat4 uView;
  mat4 uProjection;
};

out vec2 vTexCoord;

void main() {
  mat4 model = mat4(aModel0, aModel1, aModel2, aModel3);
  vTexCoord = aTexCoord;
  gl_Position = uProjection * uView * model * vec4(aPosition, 1.0);
}
