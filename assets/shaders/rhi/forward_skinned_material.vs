#version 410 core
#define HX_SKINNED 1
#define HX_MATERIAL 1
#import "forward_vertex.glsl"
