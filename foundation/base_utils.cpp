/*
 * Holds the colour table, finds the directories for assets and user settings, and does the string
 * work behind error messages. An asset path is chosen in order from the environment, the working
 * directory and a folder beside the binary; the last of these is searched once and cached, while
 * the other two are consulted again on each call. The path functions only compose names, so a
 * returned path may not exist. The text helpers keep no state.
 */
#include "foundation/base_utils.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace HX {

// Three-decimal constants, in ColorType order.
const std::array<Color, ColorLibrary::kCount> ColorLibrary::colors = {{
    {1.0f, 1.0f, 1.0f, 1.0f},        // WHITE
    {0.0f, 0.0f, 0.0f, 1.0f},        // BLACK
    {1.0f, 0.0f, 0.0f, 1.0f},        // RED
    {0.0f, 1.0f, 0.0f, 1.0f},        // GREEN
    {0.0f, 0.0f, 1.0f, 1.0f},        // BLUE
    {1.0f, 1.0f, 0.0f, 1.0f},        // YELLOW
    {0.0f, 1.0f, 1.0f, 1.0f},        // CYAN
    {1.0f, 0.0f, 1.0f, 1.0f},        // MAGENTA
    {1.0f, 0.647f, 0.0f, 1.0f},      // ORANGE
    {0.502f, 0.0f, 0.502f, 1.0f},    // PURPLE
    {1.0f, 0.753f, 0.796f, 1.0f},    // PINK
    {0.647f, 0.165f, 0.165f, 1.0f},  // BROWN
    {0.502f, 0.502f, 0.502f, 1.0f},  // GRAY
    {0.827f, 0.827f, 0.827f, 1.0f},  // LIGHT_GRAY
    {0.333f, 0.333f, 0.333f, 1.0f},  // DARK_GRAY
    {1.0f, 0.498f, 0.314f, 1.0f},    // CORAL
    {0.98f, 0.502f, 0.447f, 1.0f},   // SALMON
    {1.0f, 0.388f, 0.278f, 1.0f},    // TOMATO
    {0.863f, 0.078f, 0.235f, 1.0f},  // CRIMSON
    {0.133f, 0.545f, 0.133f, 1.0f},  // FOREST_GREEN
    {0.196f, 0.804f, 0.196f, 1.0f},  // LIME_GREEN
    {0.18f, 0.545f, 0.341f, 1.0f},   // SEA_GREEN
    {0.0f, 0.502f, 0.502f, 1.0f},    // TEAL
    {0.0f, 0.0f, 0.502f, 1.0f},      // NAVY
    {0.529f, 0.808f, 0.922f, 1.0f},  // SKY_BLUE
    {0.275f, 0.51f, 0.706f, 1.0f},   // STEEL_BLUE
    {0.255f, 0.412f, 0.882f, 1.0f},  // ROYAL_BLUE
    {0.294f, 0.0f, 0.51f, 1.0f},     // INDIGO
    {0.933f, 0.51f, 0.933f, 1.0f},   // VIOLET
    {0.855f, 0.439f, 0.839f, 1.0f},  // ORCHID
    {1.0f, 0.843f, 0.0f, 1.0f},      // GOLD
    {0.941f, 0.902f, 0.549f, 1.0f},  // KHAKI
    {0.502f, 0.502f, 0.0f, 1.0f},    // OLIVE
    {0.502f, 0.0f, 0.0f, 1.0f},      // MAROON
    {0.961f, 0.961f, 0.863f, 1.0f},  // BEIGE
    {1.0f, 1.0f, 0.941f, 1.0f},      // IVORY
    {0.624f, 1.0f, 0.624f, 1.0f},    // MINT
    {0.902f, 0.902f, 0.98f, 1.0f},   // LAVENDER
    {0.439f, 0.502f, 0.565f, 1.0f},  // SLATE_GRAY
    {1.0f, 0.702f, 0.702f, 1.0f},    // PASTEL_RED
    {1.0f, 0.8f, 0.6f, 1.0f},        // PASTEL_ORANGE
    {1.0f, 1.0f, 0.702f, 1.0f},      // PASTEL_YELLOW
    {0.702f, 1.0f, 0.702f, 1.0f},    // PASTEL_GREEN
    {0.702f, 1.0f, 0.867f, 1.0f},    // PASTEL_MINT
    {0.702f, 1.0f, 1.0f, 1.0f},      // PASTEL_CYAN
    {0.702f, 0.8f, 1.0f, 1.0f},      // PASTEL_BLUE
    {0.8f, 0.702f, 1.0f, 1.0f},      // PASTEL_PURPLE
    {1.0f, 0.753f, 0.863f, 1.0f},    // PASTEL_PINK
    {1.0f, 0.8f, 0.82f, 1.0f},       // PASTEL_ROSE
    {1.0f, 0.855f, 0.725f, 1.0f},    // PASTEL_PEACH
    {0.867f, 0.8f, 1.0f, 1.0f},      // PASTEL_LAVENDER
    {0.855f, 0.725f, 0.925f, 1.0f},  // PASTEL_LILAC
    {1.0f, 0.745f, 0.675f, 1.0f},    // PASTEL_CORAL
    {1.0f, 0.992f, 0.878f, 1.0f},    // PASTEL_CREAM
    {0.686f, 0.867f, 1.0f, 1.0f},    // PASTEL_SKY
    {0.196f, 0.333f, 0.275f, 1.0f},  // DARK_GREEN
}};

const Color& ColorLibrary::get(ColorType type) {
  // A negative value would wrap to a huge index here, so the sign is tested on the int, and the
  // message prints the int as it was given.
  const auto index = static_cast<std::size_t>(static_cast<int>(type));
  if (static_cast<int>(type) < 0 || index >= colors.size()) {
    throw std::out_of_range("ColorLibrary::get: colour index " + std::to_string(static_cast<int>(type)) +
                            " is outside [0, " + std::to_string(colors.size() - 1) + "]");
  }
  return colors[index];
}

namespace {

// "halvex_assets" beside the program or beside the shared object that holds
// this code (the Python module), whichever has it first; empty when neither
// does. Installs and build trees put the engine's assets there. Fixed for
// the life of the process, so looked up once.
const std::filesystem::path& installedAssetsRoot() {
  // Initialisation of a local static is thread-safe, so concurrent first calls run the search
  // once. An empty result is cached too: a folder created afterwards is not noticed.
  static const std::filesystem::path root = [] {
    namespace fs = std::filesystem;
    std::vector<fs::path> binaries;
    std::error_code error;
    // /proc/self/exe is Linux's link to the running program. If it cannot be read, the search goes
    // on with the shared object alone.
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (!error) binaries.push_back(program);
    Dl_info self{};
    // dladdr names the object that contains getAssetPath. The suffix test leaves out the case
    // where this code is linked into the program itself, which is already listed.
    if (dladdr(reinterpret_cast<void*>(&getAssetPath), &self) != 0 && self.dli_fname != nullptr &&
        std::string_view(self.dli_fname).ends_with(".so")) {
      // Resolves symbolic links, so the folder is sought beside the real library and not beside a
      // link to it.
      binaries.push_back(fs::weakly_canonical(self.dli_fname, error));
    }
    for (const fs::path& binary : binaries) {
      fs::path beside = binary.parent_path() / "halvex_assets";
      // With an error code, a folder that cannot be examined counts as absent and the next binary
      // is tried.
      if (fs::is_directory(beside, error)) return beside;
    }
    return fs::path();
  }();
  return root;
}

}  // namespace

std::string getAssetPath(const std::string& relativePath) {
  const char* env = std::getenv("HALVEX_ASSETS_ROOT");
  // A non-empty variable wins outright: there is no fallback if the directory it names is missing.
  if (env != nullptr && *env != '\0') return (std::filesystem::path(env) / relativePath).string();
  const std::filesystem::path local = "./assets";
  std::error_code error;
  // "./assets" depends on the working directory, so a change of directory can change the answer.
  // With neither folder present, the result still points under "./assets".
  if (!std::filesystem::exists(local, error) && !installedAssetsRoot().empty())
    return (installedAssetsRoot() / relativePath).string();
  return (local / relativePath).string();
}

std::string getUserConfigPath(const std::string& relativePath) {
  // XDG: a relative $XDG_CONFIG_HOME is invalid and ignored, as an empty one.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  // The first character decides: '/' means absolute, and an empty string has its terminator there
  // and fails the same test.
  if (config != nullptr && *config == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    base = std::filesystem::path(home) / ".config";
  } else {
    // The empty string means there is no place for settings; callers must test for it before using
    // the result as a path.
    return {};
  }
  return (base / "halvex" / relativePath).string();
}

std::string joinFirst(const std::vector<std::string>& items, std::string_view separator, std::size_t shown) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < shown; ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  // Ten items with shown = 8 end in " and 2 more". Exactly eight add nothing, and an empty list
  // gives an empty string.
  if (items.size() > shown) out += " and " + std::to_string(items.size() - shown) + " more";
  return out;
}

std::vector<std::string> nearestNames(std::string_view name, const std::vector<std::string>& candidates,
                                      std::size_t count) {
  std::vector<std::pair<std::size_t, std::string>> ranked;
  ranked.reserve(candidates.size());
  // row[i] is the distance between the first i bytes of name and the part of the candidate read so
  // far. One buffer serves all candidates, since each starts by refilling it with 0, 1, 2, and so
  // on.
  std::vector<std::size_t> row(name.size() + 1);
  for (const std::string& candidate : candidates) {
    // One row of the edit-distance table at a time.
    for (std::size_t i = 0; i <= name.size(); ++i) row[i] = i;
    for (std::size_t j = 1; j <= candidate.size(); ++j) {
      // The update overwrites the previous row in place, so the upper-left value it still needs is
      // carried in this variable.
      std::size_t diagonal = row[0];
      row[0] = j;
      for (std::size_t i = 1; i <= name.size(); ++i) {
        const std::size_t above = row[i];
        // The cheapest of dropping a candidate byte, dropping a name byte, or matching or
        // replacing. For name "ab" and candidate "b" the row goes from 0 1 2 to 1 1 1, so the
        // distance is 1.
        row[i] = std::min({row[i] + 1, row[i - 1] + 1, diagonal + (name[i - 1] == candidate[j - 1] ? 0 : 1)});
        diagonal = above;
      }
    }
    ranked.emplace_back(row[name.size()], candidate);
  }
  // Pairs sort by distance and then by name, which settles ties. Equal names have equal distances
  // and end up adjacent, as unique needs to remove repeats.
  std::sort(ranked.begin(), ranked.end());
  ranked.erase(std::unique(ranked.begin(), ranked.end()), ranked.end());
  std::vector<std::string> nearest;
  for (std::size_t i = 0; i < ranked.size() && nearest.size() < count; ++i) nearest.push_back(ranked[i].second);
  return nearest;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values other than EOF, which bytes above 127 become
  // where char is signed; hence the cast to unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace HX
