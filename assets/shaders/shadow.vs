#version 410 core
#import "shadow_vertex.glsl"
