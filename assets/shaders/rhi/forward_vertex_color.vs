#version 410 core
#import "forward_vertex.glsl"
