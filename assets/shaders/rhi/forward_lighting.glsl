// Shared part of the forward fragment stages: inputs from forward_vertex.glsl,
// the frame blocks, directional-light shadows from the sampling group
// (group 1) and the light loops. Output is linear HDR.
#import "frame_blocks.glsl"

in vec3 v_worldPosition;
in vec3 v_viewPosition;
in vec3 v_worldNormal;
in vec3 v_objectPosition;
in vec3 v_objectNormal;
in vec4 v_color;
in vec2 v_uv;
in vec4 v_worldTangent;

layout(location = 0) out vec4 fragColor;

// Depth maps of the single map or cascades 0..3 (the same texture in every
// slot in single-map mode); compared in the shader, sampled nearest.
uniform sampler2D hx_g1_b0;
uniform sampler2D hx_g1_b1;
uniform sampler2D hx_g1_b2;
uniform sampler2D hx_g1_b3;
layout(std140) uniform hx_g1_b5 {
  vec4 u_shadowSampling;  // x = 1: tint each cascade
};

const float kPi = 3.14159265358979;

const vec2 kPoisson[16] = vec2[](
    vec2(-0.94201624, -0.39906216), vec2(0.94558609, -0.76890725), vec2(-0.09418410, -0.92938870),
    vec2(0.34495938, 0.29387760), vec2(-0.91588581, 0.45771432), vec2(-0.81544232, -0.87912464),
    vec2(-0.38277543, 0.27676845), vec2(0.97484398, 0.75648379), vec2(0.44323325, -0.97511554),
    vec2(0.53742981, -0.47373420), vec2(-0.26496911, -0.41893023), vec2(0.79197514, 0.19090188),
    vec2(-0.24188840, 0.99706507), vec2(-0.81409955, 0.91437590), vec2(0.19984126, 0.78641367),
    vec2(0.14383161, -0.14100790));

float sampleShadowMap(int cascade, vec2 uv) {
  if (cascade == 0) return texture(hx_g1_b0, uv).r;
  if (cascade == 1) return texture(hx_g1_b1, uv).r;
  if (cascade == 2) return texture(hx_g1_b2, uv).r;
  return texture(hx_g1_b3, uv).r;
}

bool shadowsOn() { return u_shadowParams.z > 0.5 || u_shadowExtents.x > 0.0; }

// The cascade of this fragment, -1 beyond the shadowed range.
int shadowCascade() {
  if (u_shadowParams.z < 0.5) return 0;
  float distance = -v_viewPosition.z;
  int count = clamp(int(u_shadowParams.y + 0.5), 1, 4);
  for (int i = 0; i < count; ++i) {
    if (distance <= u_cascadeSplits[i]) return i;
  }
  return -1;
}

// 1 lit, 0 in shadow; PCF over u_shadowParams.x Poisson taps.
float shadowFactor(vec3 worldNormal) {
  if (!shadowsOn()) return 1.0;
  int cascade = shadowCascade();
  if (cascade < 0) return 1.0;
  float size = max(u_shadowMapSizes[cascade], 1.0);
  float extent = max(u_shadowExtents[cascade], 1e-4);
  // Normal offset of about one and a half texels against acne.
  float texelWorld = 2.0 * extent / size;
  vec3 lightDir = normalize(u_shadowLightDir.xyz);
  float slope = 1.0 - clamp(dot(worldNormal, lightDir), 0.0, 1.0);
  vec3 position = v_worldPosition + worldNormal * texelWorld * (0.5 + 1.5 * slope);
  vec4 clip = u_shadowMatrices[cascade] * vec4(position, 1.0);
  vec3 ndc = clip.xyz / clip.w;
  vec3 coord = ndc * 0.5 + 0.5;
  if (coord.x < 0.0 || coord.x > 1.0 || coord.y < 0.0 || coord.y > 1.0 || coord.z > 1.0) return 1.0;
  int taps = clamp(int(u_shadowParams.x + 0.5), 1, 16);
  float radius = max(u_shadowLightDir.w, 0.0) * 0.5 / size;
  float bias = 0.0005;
  float lit = 0.0;
  for (int i = 0; i < 16; ++i) {
    if (i >= taps) break;
    vec2 offset = taps == 1 ? vec2(0.0) : kPoisson[i] * radius;
    float stored = sampleShadowMap(cascade, coord.xy + offset);
    lit += coord.z - bias <= stored ? 1.0 : 0.0;
  }
  return lit / float(taps);
}

vec3 cascadeTint(vec3 color) {
  if (u_shadowSampling.x < 0.5 || u_shadowParams.z < 0.5) return color;
  int cascade = shadowCascade();
  if (cascade == 0) return color * vec3(1.0, 0.6, 0.6);
  if (cascade == 1) return color * vec3(0.6, 1.0, 0.6);
  if (cascade == 2) return color * vec3(0.6, 0.6, 1.0);
  if (cascade == 3) return color * vec3(1.0, 1.0, 0.6);
  return color;
}

// Smooth range falloff reaching 0 at the range.
float rangeFalloff(float distance, float range) {
  float ratio = clamp(distance / max(range, 1e-4), 0.0, 1.0);
  float window = 1.0 - ratio * ratio * ratio * ratio;
  return window * window / (1.0 + distance * distance);
}

// One light arriving along L (view space, towards the light) with radiance.
struct LightSample {
  vec3 L;
  vec3 radiance;
};

int lightCount() { return 1 + clamp(u_lightCounts.x, 0, 4) + clamp(u_lightCounts.y, 0, 2); }

// Light i: 0 the directional light (shadowed), then points, then spots.
LightSample lightAt(int i, vec3 viewPos, float shadow) {
  LightSample s;
  if (i == 0) {
    s.L = normalize(u_lightDirection.xyz);
    s.radiance = u_lightColor.rgb * shadow;
    return s;
  }
  int points = clamp(u_lightCounts.x, 0, 4);
  if (i - 1 < points) {
    vec3 toLight = u_pointPosition[i - 1].xyz - viewPos;
    float d = length(toLight);
    s.L = d > 1e-6 ? toLight / d : vec3(0.0, 0.0, 1.0);
    s.radiance = d < u_pointPosition[i - 1].w ? u_pointColor[i - 1].rgb * rangeFalloff(d, u_pointPosition[i - 1].w)
                                             : vec3(0.0);
    return s;
  }
  int k = i - 1 - points;
  vec3 toLight = u_spotPosition[k].xyz - viewPos;
  float d = length(toLight);
  s.L = d > 1e-6 ? toLight / d : vec3(0.0, 0.0, 1.0);
  float cosAngle = dot(-s.L, normalize(u_spotDirection[k].xyz));
  float inner = u_spotDirection[k].w, outer = u_spotColor[k].w;
  float cone = inner > outer ? smoothstep(outer, inner, cosAngle) : (cosAngle >= outer ? 1.0 : 0.0);
  s.radiance = d < u_spotPosition[k].w ? u_spotColor[k].rgb * rangeFalloff(d, u_spotPosition[k].w) * cone : vec3(0.0);
  return s;
}

// Blinn-Phong: diffuse and specular colours, shininess exponent.
vec3 shadeBlinnPhong(vec3 N, vec3 diffuse, vec3 specular, float shininess, float shadow) {
  vec3 V = normalize(-v_viewPosition);
  vec3 color = u_ambient.rgb * diffuse;
  int count = lightCount();
  for (int i = 0; i < count; ++i) {
    LightSample s = lightAt(i, v_viewPosition, shadow);
    float NdotL = max(dot(N, s.L), 0.0);
    if (NdotL <= 0.0) continue;
    vec3 H = normalize(s.L + V);
    float spec = pow(max(dot(N, H), 0.0), max(shininess, 1.0)) * (shininess + 8.0) / (8.0 * kPi);
    color += s.radiance * NdotL * (diffuse + specular * spec);
  }
  return color;
}

// Metallic-roughness with a GGX distribution, Smith-Schlick geometry and
// Schlick Fresnel.
vec3 shadePBR(vec3 N, vec3 baseColor, float metallic, float roughness, float ao, float shadow) {
  vec3 V = normalize(-v_viewPosition);
  float a = clamp(roughness, 0.04, 1.0);
  a = a * a;
  vec3 F0 = mix(vec3(0.04), baseColor, clamp(metallic, 0.0, 1.0));
  float NdotV = max(dot(N, V), 1e-4);
  vec3 color = u_ambient.rgb * baseColor * ao;
  int count = lightCount();
  for (int i = 0; i < count; ++i) {
    LightSample s = lightAt(i, v_viewPosition, shadow);
    float NdotL = max(dot(N, s.L), 0.0);
    if (NdotL <= 0.0) continue;
    vec3 H = normalize(s.L + V);
    float NdotH = max(dot(N, H), 0.0);
    float a2 = a * a;
    float denom = NdotH * NdotH * (a2 - 1.0) + 1.0;
    float D = a2 / (kPi * denom * denom);
    float k = (sqrt(a2) + 1.0);
    k = k * k / 8.0;
    float G = (NdotV / (NdotV * (1.0 - k) + k)) * (NdotL / (NdotL * (1.0 - k) + k));
    vec3 F = F0 + (1.0 - F0) * pow(1.0 - max(dot(H, V), 0.0), 5.0);
    vec3 specular = D * G * F / (4.0 * NdotV * NdotL + 1e-4);
    vec3 kd = (1.0 - F) * (1.0 - clamp(metallic, 0.0, 1.0));
    color += (kd * baseColor / kPi + specular) * s.radiance * NdotL * kPi;
  }
  return color;
}

// The view-space shading normal; back faces of double-sided meshes face the viewer.
vec3 viewNormal(vec3 worldNormal) {
  vec3 N = normalize(mat3(u_view) * worldNormal);
  return gl_FrontFacing ? N : -N;
}

// Tangent-space normal map sample (0..1 encoded) turned into world space.
vec3 perturbWorldNormal(vec3 worldNormal, vec3 encoded) {
  vec3 N = normalize(worldNormal);
  vec3 T = v_worldTangent.xyz - N * dot(N, v_worldTangent.xyz);
  if (dot(T, T) < 1e-10) return N;
  T = normalize(T);
  vec3 B = cross(N, T) * (v_worldTangent.w < 0.0 ? -1.0 : 1.0);
  vec3 n = encoded * 2.0 - 1.0;
  return normalize(T * n.x + B * n.y + N * n.z);
}

// Alpha by mode (0 opaque, 1 mask: discard below cutoff, 2 blend).
float resolveAlpha(float alpha, float mode, float cutoff) {
  if (mode > 0.5 && mode < 1.5) {
    if (alpha < cutoff) discard;
    return 1.0;
  }
  return mode > 1.5 ? alpha : 1.0;
}
