// Body of the forward vertex stages. The including file defines
// HX_SKINNED (bone streams at 8 and 9, bones in group 2) and HX_MATERIAL
// (texture coordinates at 2 and tangents at 10) before importing it.
#import "frame_blocks.glsl"

#import "../instancer_inputs.glsl"

layout(location = 1) in vec3 a_normal;
layout(location = 7) in vec4 a_color;
#ifdef HX_MATERIAL
layout(location = 2) in vec2 a_uv;
layout(location = 10) in vec4 a_tangent;
#endif

out vec3 v_worldPosition;
out vec3 v_viewPosition;
out vec3 v_worldNormal;
out vec3 v_objectPosition;
out vec3 v_objectNormal;
out vec4 v_color;
out vec2 v_uv;
out vec4 v_worldTangent;

void main() {
  mat4 model = instanceModel();
  vec4 position = vec4(a_position, 1.0);
  vec3 normal = a_normal;
#ifdef HX_MATERIAL
  vec3 tangent = a_tangent.xyz;
#endif
#ifdef HX_SKINNED
  mat4 skin = skinMatrix();
  position = skin * position;
  normal = mat3(skin) * normal;
#ifdef HX_MATERIAL
  tangent = mat3(skin) * tangent;
#endif
#endif
  vec4 world = model * position;
  // The cofactor matrix is the inverse transpose up to a scale, which the
  // fragment stages normalise away; far cheaper than inverse() per vertex.
  mat3 linear = mat3(model);
  mat3 normalMatrix = mat3(cross(linear[1], linear[2]), cross(linear[2], linear[0]), cross(linear[0], linear[1]));
  v_worldPosition = world.xyz;
  vec4 viewPosition = u_view * world;
  v_viewPosition = viewPosition.xyz;
  v_worldNormal = normalMatrix * normal;
  v_objectPosition = position.xyz;
  v_objectNormal = normal;
  v_color = a_color;
#ifdef HX_MATERIAL
  v_uv = a_uv;
  v_worldTangent = vec4(mat3(model) * tangent, a_tangent.w);
#else
  v_uv = vec2(0.0);
  v_worldTangent = vec4(1.0, 0.0, 0.0, 1.0);
#endif
  gl_Position = u_projection * viewPosition;
}
