#version 410 core
// Square points of the rasterised size, in the vertex colour.
in vec4 vColor;
layout(location = 0) out vec4 outColor;
void main() { outColor = vColor; }
