#version 410 core
#define HX_MATERIAL 1
#import "forward_vertex.glsl"
