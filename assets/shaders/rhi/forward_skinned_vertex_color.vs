#version 410 core
#define HX_SKINNED 1
#import "forward_vertex.glsl"
