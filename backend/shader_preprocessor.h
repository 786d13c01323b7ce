#pragma once
// GLSL source loading with `#import "file"` lines expanded recursively,
// relative to the importing file. Files are identified by their weakly
// canonical path. No state between calls, no caching; safe on any thread.
// Failures are std::runtime_error ("Failed to open shader file: <path>",
// "Recursive shader include detected: <path>"); filesystem errors propagate.

#include <string>
#include <vector>

namespace HX::Backend {

struct ShaderSourceWithDependencies {
  std::string source;                 // expanded text; every line ends in '\n'
  std::vector<std::string> dependencies;  // canonical paths of every file read, pre-order, each once
};

ShaderSourceWithDependencies loadShaderSourceWithDependencies(const std::string& path);
std::string loadShaderSource(const std::string& path);

}  // namespace HX::Backend
