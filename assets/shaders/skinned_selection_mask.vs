#version 410 core
// Selection mask, skinned meshes: the weighted bone matrices deform the
// bind-pose position before the instance transform.
layout(location = 0) in vec3 aPosition;
layout(location = 2) in vec2 aTexCoord;
layout(location = 3) in vec4 aModel0;
layout(location = 4) in vec4 aModel1;
layout(location = 5) in vec4 aModel2;
layout(location = 6) in vec4 aModel3;
layout(location = 8) in ivec4 aBoneIndices;
layout(location = 9) in vec4 aBoneWeights;

layout(std140) uniform hx_g0_b0 {
  mat4 uView;
  mat4 uProjection;
};

layout(std140) uniform hx_g2_b0 {
  mat4 uBones[128];
};

out vec2 vTexCoord;

void main() {
  mat4 skin = mat4(0.0);
  float total = 0.0;
  for (int i = 0; i < 4; ++i) {
    int bone = clamp(aBoneIndices[i], 0, 127);
    skin += uBones[bone] * aBoneWeights[i];
    total += aBoneWeights[i];
  }
  // Unweighted vertices stay in the bind pose.
  if (total <= 0.0) skin = mat4(1.0);
  mat4 model = mat4(aModel0, aModel1, aModel2, aModel3);
  vTexCoord = aTexCoord;
  gl_Position = uProjection * uView * model * skin * vec4(aPosition, 1.0);
}
