#pragma once
// What the rendering benchmarks share: the raw OpenGL peer's program
// linking and the context lines (Mesa version, renderer, LP_NUM_THREADS)
// every run reports, with a Google Benchmark main around them.

#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

namespace HX::BenchPeer {

// Links a vertex and a fragment stage (GLSL text) into a program.
inline GLuint linkProgram(const std::string& vertex, const std::string& fragment) {
  const auto compile = [](GLenum type, const std::string& text) {
    const GLuint shader = glCreateShader(type);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
  };
  const GLuint program = glCreateProgram();
  const GLuint vs = compile(GL_VERTEX_SHADER, vertex), fs = compile(GL_FRAGMENT_SHADER, fragment);
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  glDeleteShader(vs);
  glDeleteShader(fs);
  return program;
}

// Runs the registered benchmarks with the GL context lines; the context must
// be current (the caller creates it first).
inline int runWithGlContext(int argc, char** argv) {
  const char* threads = std::getenv("LP_NUM_THREADS");
  benchmark::AddCustomContext("GL_VERSION", reinterpret_cast<const char*>(glGetString(GL_VERSION)));
  benchmark::AddCustomContext("GL_RENDERER", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  benchmark::AddCustomContext("LP_NUM_THREADS", threads ? threads : "unset (llvmpipe default)");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace HX::BenchPeer
