#version 410 core
#define HX_SKINNED 1
#import "shadow_vertex.glsl"
