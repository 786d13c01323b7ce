#version 410 core
in vec3 v_direction;
uniform samplerCube hx_g3_b0;
layout(location = 0) out vec4 fragColor;

void main() { fragColor = vec4(texture(hx_g3_b0, normalize(v_direction)).rgb, 1.0); }
