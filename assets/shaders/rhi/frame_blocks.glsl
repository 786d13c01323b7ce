// Group 0 of every scene pipeline: the camera, light and shadow blocks
// (std140, byte layouts fixed by the rasteriser). Lights are in view space,
// colours premultiplied by intensity.
#ifndef HX_FRAME_BLOCKS
#define HX_FRAME_BLOCKS
layout(std140) uniform hx_g0_b0 {
  mat4 u_view;
  mat4 u_projection;
};
layout(std140) uniform hx_g0_b1 {
  vec4 u_lightDirection;     // xyz towards the light
  vec4 u_lightColor;
  vec4 u_ambient;
  vec4 u_pointPosition[4];   // w = range
  vec4 u_pointColor[4];
  vec4 u_spotPosition[2];    // w = range
  vec4 u_spotDirection[2];   // w = cos(inner cone)
  vec4 u_spotColor[2];       // w = cos(outer cone)
  ivec4 u_lightCounts;       // x points, y spots
};
layout(std140) uniform hx_g0_b2 {
  mat4 u_shadowMatrices[4];  // world -> light clip space (single map: [0])
  vec4 u_cascadeSplits;      // view distances ending each cascade
  vec4 u_shadowExtents;      // single map: x > 0 means shadows on
  vec4 u_shadowMapSizes;     // texels per side
  vec4 u_shadowLightDir;     // xyz world direction, w = filter radius (texels)
  vec4 u_shadowParams;       // x PCF taps, y cascade count, z 1 when cascaded
};
#endif
