#pragma once
// Small services shared by every layer: the scene's up axis, RGBA colours with
// the engine's table of named colours, resolution of paths under the engine's
// assets root (fonts, shader sources, the gamepad mapping database), and the
// short lists that messages name.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace HX {

// The world's up axis, also the axis argument of up-axis-aware builders.
enum class UpAxis : int { X = 0, Y = 1, Z = 2 };

// An RGBA colour, each component in [0, 1].
struct Color {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 1.0f;
};

// Index into ColorLibrary::colors.
enum class ColorType : int {
  WHITE = 0,
  BLACK,
  RED,
  GREEN,
  BLUE,
  YELLOW,
  CYAN,
  MAGENTA,
  ORANGE,
  PURPLE,
  PINK,
  BROWN,
  GRAY,
  LIGHT_GRAY,
  DARK_GRAY,
  CORAL,
  SALMON,
  TOMATO,
  CRIMSON,
  FOREST_GREEN,
  LIME_GREEN,
  SEA_GREEN,
  TEAL,
  NAVY,
  SKY_BLUE,
  STEEL_BLUE,
  ROYAL_BLUE,
  INDIGO,
  VIOLET,
  ORCHID,
  GOLD,
  KHAKI,
  OLIVE,
  MAROON,
  BEIGE,
  IVORY,
  MINT,
  LAVENDER,
  SLATE_GRAY,
  PASTEL_RED,
  PASTEL_ORANGE,
  PASTEL_YELLOW,
  PASTEL_GREEN,
  PASTEL_MINT,
  PASTEL_CYAN,
  PASTEL_BLUE,
  PASTEL_PURPLE,
  PASTEL_PINK,
  PASTEL_ROSE,
  PASTEL_PEACH,
  PASTEL_LAVENDER,
  PASTEL_LILAC,
  PASTEL_CORAL,
  PASTEL_CREAM,
  PASTEL_SKY,
  DARK_GREEN,  // last entry
};

// The fixed table of named colours (alpha 1 throughout), indexed by ColorType.
struct ColorLibrary {
  static constexpr std::size_t kCount = static_cast<std::size_t>(ColorType::DARK_GREEN) + 1;
  static const std::array<Color, kCount> colors;

  // The entry of `type`. Throws std::out_of_range for a value outside the
  // enumeration (a cast from an unchecked integer, e.g. from Python).
  static const Color& get(ColorType type);
};

// The assets root ($HALVEX_ASSETS_ROOT when set and non-empty, else "./assets", else,
// where "./assets" is missing, a "halvex_assets" folder installed beside the program
// or the Python module) joined with `relativePath` by the path-append rules: an absolute
// argument comes back unchanged. Read on every call; the asset itself is not checked.
std::string getAssetPath(const std::string& relativePath);

// Where the engine keeps a user's settings, as desktop programs do:
// $XDG_CONFIG_HOME/halvex/`relativePath` (an absolute $XDG_CONFIG_HOME),
// else $HOME/.config/halvex/`relativePath`; "" when neither variable holds an
// absolute path. Read on every call; nothing is created.
std::string getUserConfigPath(const std::string& relativePath);

// The first `shown` of `items` joined by `separator`, then " and <n> more"
// when there are others: a message names a few and counts the rest.
std::string joinFirst(const std::vector<std::string>& items, std::string_view separator, std::size_t shown = 8);

// The `count` names of `candidates` nearest to `name` by edit distance
// (Levenshtein, over bytes), nearest first, ties in byte order of the names;
// repeated candidates count once. For messages that name what exists beside
// what was asked for ("no body 'l_wrist'; nearest: 'left_wrist', ...").
std::vector<std::string> nearestNames(std::string_view name, const std::vector<std::string>& candidates,
                                      std::size_t count = 3);

// `text` with its ASCII letters in lower case (file extensions, keywords).
std::string asciiLower(std::string_view text);

}  // namespace HX
