/*
 * Expands a shader file into one string by copying it line by line and replacing each import line
 * with the expanded text of the named file. The recursion carries two lists: chain holds the files
 * currently being expanded and detects cycles, while dependencies collects each file once for the
 * whole load.
 */
#include "backend/shader_preprocessor.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "foundation/regular_file.h"

namespace HX::Backend {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kImportKeyword = "#import";
constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

// The quoted name of an import line, or nullopt for any other line.
std::optional<std::string_view> importName(std::string_view line) {
  const size_t first = line.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view trimmed = line.substr(first);
  if (!trimmed.starts_with(kImportKeyword) || trimmed.size() <= kImportKeyword.size()) return std::nullopt;
  // White space must follow the keyword, so neither #imported "a" nor #import"a" counts as an
  // import.
  if (kWhiteSpace.find(trimmed[kImportKeyword.size()]) == std::string_view::npos) return std::nullopt;
  const size_t open = trimmed.find('"', kImportKeyword.size());
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = trimmed.find('"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  // Text after the closing quote is ignored. The result is a view into the caller's line, which
  // must outlive it.
  return trimmed.substr(open + 1, close - open - 1);
}

std::string loadShaderSourceRecursive(const fs::path& path, std::vector<fs::path>& chain,
                                      std::vector<std::string>& dependencies) {
  const fs::path canonical = fs::weakly_canonical(path);
  // Only files still being expanded count as a cycle; a file imported twice side by side is
  // expanded twice.
  if (std::find(chain.begin(), chain.end(), canonical) != chain.end()) {
    throw std::runtime_error("Recursive shader include detected: " + canonical.string());
  }
  chain.push_back(canonical);
  if (std::find(dependencies.begin(), dependencies.end(), canonical.string()) == dependencies.end()) {
    dependencies.push_back(canonical.string());
  }

  std::string text;
  {
    // The inner block closes the file before any import is followed, so deep nesting does not keep
    // a file open per level.
    std::ifstream file = Foundation::openRegularFile(canonical);
    if (!file.is_open()) {
      throw std::runtime_error("Failed to open shader file: " + canonical.string());
    }
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  std::string output;
  output.reserve(text.size() + text.size() / 8);
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + begin, end - begin);
    const std::optional<std::string_view> name = importName(line);
    if (name && !name->empty()) {
      output += loadShaderSourceRecursive(canonical.parent_path() / fs::path(*name), chain, dependencies);
    } else {
      output += line;
    }
    // Also added after imported text that already ends in a newline, so importing "x\n" yields
    // "x\n\n". An unterminated last line gains its newline here.
    output += '\n';
    begin = end + 1;
  }
  chain.pop_back();
  return output;
}

}  // namespace

ShaderSourceWithDependencies loadShaderSourceWithDependencies(const std::string& path) {
  ShaderSourceWithDependencies result;
  std::vector<fs::path> chain;
  result.source = loadShaderSourceRecursive(fs::path(path), chain, result.dependencies);
  return result;
}

std::string loadShaderSource(const std::string& path) { return loadShaderSourceWithDependencies(path).source; }

}  // namespace HX::Backend
