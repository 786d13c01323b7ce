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

// Specialisations, defined by the pass for frames that cannot use a feature
// (the full program computes exactly the same colour there):
// HX_NO_SHADOWS when the shadow block says shadows are off, HX_NO_LOCAL_LIGHTS
// when no point or spot light is uploaded.
#ifdef HX_NO_SHADOWS
float shadowFactor(vec3 worldNormal) { return 1.0; }
vec3 cascadeTint(vec3 color) { return color; }
#else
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

// 1 lit, 0 in shadow: PCF over u_shadowParams.x Poisson taps. Shadows off,
// beyond the last cascade or outside the map give zero taps, so the loop
// (the only texture reads) runs no iteration; a software rasteriser runs
// both sides of branches under masks but stops a loop all lanes have left.
float shadowFactor(vec3 worldNormal) {
  int cascade = shadowsOn() ? shadowCascade() : -1;
  int c = max(cascade, 0);
  float size = max(u_shadowMapSizes[c], 1.0);
  float extent = max(u_shadowExtents[c], 1e-4);
  // Normal offset of about one and a half texels against acne.
  float texelWorld = 2.0 * extent / size;
  vec3 lightDir = normalize(u_shadowLightDir.xyz);
  float slope = 1.0 - clamp(dot(worldNormal, lightDir), 0.0, 1.0);
  vec3 position = v_worldPosition + worldNormal * texelWorld * (0.5 + 1.5 * slope);
  vec4 clip = u_shadowMatrices[c] * vec4(position, 1.0);
  vec3 coord = clip.xyz / clip.w * 0.5 + 0.5;
  bool inside = cascade >= 0 && coord.x >= 0.0 && coord.x <= 1.0 && coord.y >= 0.0 && coord.y <= 1.0 && coord.z <= 1.0;
  int taps = inside ? clamp(int(u_shadowParams.x + 0.5), 1, 16) : 0;
  float radius = taps == 1 ? 0.0 : max(u_shadowLightDir.w, 0.0) * 0.5 / size;
  float lit = 0.0;
  for (int i = 0; i < taps; ++i) {
    float stored = sampleShadowMap(c, coord.xy + kPoisson[i] * radius);
    lit += coord.z - 0.0005 <= stored ? 1.0 : 0.0;
  }
  return taps == 0 ? 1.0 : lit / float(taps);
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

#endif

// Smooth range falloff reaching 0 at the range.
float rangeFalloff(float distance, float range) {
  float ratio = clamp(distance / max(range, 1e-4), 0.0, 1.0);
  float window = 1.0 - ratio * ratio * ratio * ratio;
  return window * window / (1.0 + distance * distance);
}

// The lights reaching a view-space point: the directional light (shadowed),
// then the point and spot lights that are uploaded. Each arrives along L
// (towards the light) with radiance.
#ifdef HX_NO_LOCAL_LIGHTS
int pointCount() { return 0; }
int spotCount() { return 0; }
#else
int pointCount() { return clamp(u_lightCounts.x, 0, 4); }
int spotCount() { return clamp(u_lightCounts.y, 0, 2); }
#endif

vec3 pointRadiance(int i, vec3 viewPos, out vec3 L) {
  vec3 toLight = u_pointPosition[i].xyz - viewPos;
  float d = length(toLight);
  L = d > 1e-6 ? toLight / d : vec3(0.0, 0.0, 1.0);
  return d < u_pointPosition[i].w ? u_pointColor[i].rgb * rangeFalloff(d, u_pointPosition[i].w) : vec3(0.0);
}

vec3 spotRadiance(int i, vec3 viewPos, out vec3 L) {
  vec3 toLight = u_spotPosition[i].xyz - viewPos;
  float d = length(toLight);
  L = d > 1e-6 ? toLight / d : vec3(0.0, 0.0, 1.0);
  float cosAngle = dot(-L, normalize(u_spotDirection[i].xyz));
  float inner = u_spotDirection[i].w, outer = u_spotColor[i].w;
  float cone = inner > outer ? smoothstep(outer, inner, cosAngle) : (cosAngle >= outer ? 1.0 : 0.0);
  return d < u_spotPosition[i].w ? u_spotColor[i].rgb * rangeFalloff(d, u_spotPosition[i].w) * cone : vec3(0.0);
}

// Blinn-Phong terms of one light.
vec3 blinnPhongLight(vec3 N, vec3 V, vec3 L, vec3 radiance, vec3 diffuse, vec3 specular, float shininess) {
  float NdotL = max(dot(N, L), 0.0);
  if (NdotL <= 0.0) return vec3(0.0);
  vec3 H = normalize(L + V);
  float spec = pow(max(dot(N, H), 0.0), max(shininess, 1.0)) * (shininess + 8.0) / (8.0 * kPi);
  return radiance * NdotL * (diffuse + specular * spec);
}

// Blinn-Phong: diffuse and specular colours, shininess exponent.
vec3 shadeBlinnPhong(vec3 N, vec3 diffuse, vec3 specular, float shininess, float shadow) {
  vec3 V = normalize(-v_viewPosition);
  vec3 color = u_ambient.rgb * diffuse;
  color += blinnPhongLight(N, V, normalize(u_lightDirection.xyz), u_lightColor.rgb * shadow, diffuse, specular,
                           shininess);
  vec3 L;
  for (int i = 0; i < pointCount(); ++i) {
    vec3 radiance = pointRadiance(i, v_viewPosition, L);
    color += blinnPhongLight(N, V, L, radiance, diffuse, specular, shininess);
  }
  for (int i = 0; i < spotCount(); ++i) {
    vec3 radiance = spotRadiance(i, v_viewPosition, L);
    color += blinnPhongLight(N, V, L, radiance, diffuse, specular, shininess);
  }
  return color;
}

// Metallic-roughness terms of one light: GGX distribution, Smith-Schlick
// geometry, Schlick Fresnel.
vec3 pbrLight(vec3 N, vec3 V, vec3 L, vec3 radiance, vec3 baseColor, float metallic, float a, vec3 F0) {
  float NdotL = max(dot(N, L), 0.0);
  if (NdotL <= 0.0) return vec3(0.0);
  float NdotV = max(dot(N, V), 1e-4);
  vec3 H = normalize(L + V);
  float NdotH = max(dot(N, H), 0.0);
  float a2 = a * a;
  float denom = NdotH * NdotH * (a2 - 1.0) + 1.0;
  float D = a2 / (kPi * denom * denom);
  float k = (a + 1.0) * (a + 1.0) / 8.0;
  float G = (NdotV / (NdotV * (1.0 - k) + k)) * (NdotL / (NdotL * (1.0 - k) + k));
  vec3 F = F0 + (1.0 - F0) * pow(1.0 - max(dot(H, V), 0.0), 5.0);
  vec3 specular = D * G * F / (4.0 * NdotV * NdotL + 1e-4);
  vec3 kd = (1.0 - F) * (1.0 - metallic);
  return (kd * baseColor / kPi + specular) * radiance * NdotL * kPi;
}

vec3 shadePBR(vec3 N, vec3 baseColor, float metallic, float roughness, float ao, float shadow) {
  vec3 V = normalize(-v_viewPosition);
  float r = clamp(roughness, 0.04, 1.0);
  float a = r * r;
  float m = clamp(metallic, 0.0, 1.0);
  vec3 F0 = mix(vec3(0.04), baseColor, m);
  vec3 color = u_ambient.rgb * baseColor * ao;
  color += pbrLight(N, V, normalize(u_lightDirection.xyz), u_lightColor.rgb * shadow, baseColor, m, a, F0);
  vec3 L;
  for (int i = 0; i < pointCount(); ++i) {
    vec3 radiance = pointRadiance(i, v_viewPosition, L);
    color += pbrLight(N, V, L, radiance, baseColor, m, a, F0);
  }
  for (int i = 0; i < spotCount(); ++i) {
    vec3 radiance = spotRadiance(i, v_viewPosition, L);
    color += pbrLight(N, V, L, radiance, baseColor, m, a, F0);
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
