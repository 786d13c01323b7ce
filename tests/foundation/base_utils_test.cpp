/*
 * Checks the helpers that find asset and settings files, look up named colours, shorten lists for
 * messages and suggest close names. The larger suites are tables: a struct holds one case, a
 * TEST_P body makes the call and compares, and the INSTANTIATE block below it supplies the rows.
 * The path tests change process-wide state, the environment and once the working directory, so
 * they hold their settings in named locals until the last path call is done.
 */
#include "foundation/base_utils.h"

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace HX {
namespace {

// HALVEX_ASSETS_ROOT for one test; null unsets it.
Test::ScopedEnv assetsRoot(const char* value) {
  return HX::Test::ScopedEnv("HALVEX_ASSETS_ROOT", value ? std::optional<std::string>(value) : std::nullopt);
}

struct AssetPathCase {
  const char* root;  // nullptr: unset
  const char* relative;
  const char* expected;
};

class AssetPath : public ::testing::TestWithParam<AssetPathCase> {};

TEST_P(AssetPath, JoinsRootAndPath) {
  const AssetPathCase& c = GetParam();
  // Kept in a named local because a discarded temporary would be destroyed before the call below
  // reads the variable.
  const auto root = assetsRoot(c.root);
  EXPECT_EQ(getAssetPath(c.relative), c.expected);
}

// Unset and empty roots give the same ./assets path, a trailing slash on the root is not doubled,
// and an absolute path ignores the root. The first row expects ./assets, so the tests must start
// in a folder that has one.
INSTANTIATE_TEST_SUITE_P(
    Roots, AssetPath,
    ::testing::Values(AssetPathCase{nullptr, "gamepad/gamecontrollerdb.txt", "./assets/gamepad/gamecontrollerdb.txt"},
                      AssetPathCase{"", "gamepad/gamecontrollerdb.txt", "./assets/gamepad/gamecontrollerdb.txt"},
                      AssetPathCase{"/opt/data", "shaders/pbr.glsl", "/opt/data/shaders/pbr.glsl"},
                      AssetPathCase{"/opt/data/", "gamepad/gamecontrollerdb.txt", "/opt/data/gamepad/gamecontrollerdb.txt"},
                      AssetPathCase{"/opt/data", "/abs/file.ttf", "/abs/file.ttf"},
                      AssetPathCase{nullptr, "/abs/file.ttf", "/abs/file.ttf"}));

TEST(AssetPath, ReadsTheEnvironmentOnEveryCall) {
  const auto first = assetsRoot("/first");
  EXPECT_EQ(getAssetPath("a.txt"), "/first/a.txt");
  const auto second = assetsRoot("/second");
  EXPECT_EQ(getAssetPath("a.txt"), "/second/a.txt");
}

// Started from a folder without ./assets, the variable unset, a program
// takes the assets installed beside it ("halvex_assets"; this test's build
// folder has one); from a folder with ./assets the rule stands.
TEST(AssetPath, WithoutLocalAssetsTheOnesBesideTheProgramServe) {
  namespace fs = std::filesystem;
  const auto root = assetsRoot(nullptr);
  // On Linux this link names the running binary, so the folder found does not depend on the
  // working directory.
  const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "halvex_assets";
  ASSERT_TRUE(fs::is_directory(beside)) << beside;
  HX::Test::TempDir elsewhere;
  const fs::path previous = fs::current_path();
  fs::current_path(elsewhere.path());
  const std::string fallback = getAssetPath("shaders/shadow.vs");
  fs::create_directory("assets");
  const std::string local = getAssetPath("shaders/shadow.vs");
  // Both results are already held in strings, so the old folder is back before the expectations
  // run and before elsewhere is destroyed.
  fs::current_path(previous);
  EXPECT_EQ(fallback, (beside / "shaders/shadow.vs").string());
  EXPECT_EQ(local, "./assets/shaders/shadow.vs");
}

// Settings live where desktop programs keep theirs: an absolute
// XDG_CONFIG_HOME, else HOME/.config (an empty or relative XDG_CONFIG_HOME is
// ignored); nowhere without either.
struct UserConfigCase {
  const char* name;
  const char* xdgConfigHome;  // null: unset
  const char* home;
  const char* expected;
};

class UserConfigPath : public ::testing::TestWithParam<UserConfigCase> {};

TEST_P(UserConfigPath, FollowsXdgThenHome) {
  const UserConfigCase& c = GetParam();
  const auto text = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
  const HX::Test::ScopedEnv xdg("XDG_CONFIG_HOME", text(c.xdgConfigHome));
  const HX::Test::ScopedEnv home("HOME", text(c.home));
  EXPECT_EQ(getUserConfigPath("imgui.ini"), c.expected);
}

// RelativeXdg skips "cfg" and uses HOME instead; RelativeHome has nothing left to fall back on and
// gives an empty string, not a path relative to the working directory.
INSTANTIATE_TEST_SUITE_P(
    Environments, UserConfigPath,
    ::testing::Values(UserConfigCase{"XdgConfigHome", "/cfg", "/home/u", "/cfg/halvex/imgui.ini"},
                      UserConfigCase{"Home", nullptr, "/home/u", "/home/u/.config/halvex/imgui.ini"},
                      UserConfigCase{"EmptyXdg", "", "/home/u", "/home/u/.config/halvex/imgui.ini"},
                      UserConfigCase{"RelativeXdg", "cfg", "/home/u", "/home/u/.config/halvex/imgui.ini"},
                      UserConfigCase{"Neither", nullptr, nullptr, ""},
                      UserConfigCase{"RelativeHome", nullptr, "home", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ColorCase {
  ColorType type;
  Color expected;
};

class NamedColor : public ::testing::TestWithParam<ColorCase> {};

TEST_P(NamedColor, HasTableValue) {
  const Color& c = ColorLibrary::get(GetParam().type);
  const Color& e = GetParam().expected;
  EXPECT_FLOAT_EQ(c.r, e.r);
  EXPECT_FLOAT_EQ(c.g, e.g);
  EXPECT_FLOAT_EQ(c.b, e.b);
  EXPECT_FLOAT_EQ(c.a, e.a);
  // Equal addresses show that get returns a reference into the table, at the index of the enum
  // value, and not a copy.
  EXPECT_EQ(&c, &ColorLibrary::colors[static_cast<size_t>(GetParam().type)]);
}

INSTANTIATE_TEST_SUITE_P(Samples, NamedColor,
                         ::testing::Values(ColorCase{ColorType::WHITE, {1, 1, 1, 1}},
                                           ColorCase{ColorType::ORANGE, {1, 0.647f, 0, 1}},
                                           ColorCase{ColorType::STEEL_BLUE, {0.275f, 0.51f, 0.706f, 1}},
                                           ColorCase{ColorType::GOLD, {1, 0.843f, 0, 1}},
                                           ColorCase{ColorType::PASTEL_SKY, {0.686f, 0.867f, 1, 1}},
                                           ColorCase{ColorType::DARK_GREEN, {0.196f, 0.333f, 0.275f, 1}}));

TEST(ColorLibrary, HasFiftySixOpaqueEntriesEndingWithDarkGreen) {
  ASSERT_EQ(ColorLibrary::colors.size(), 56u);
  // Counting from 0, the last of 56 entries is 55, so a colour inserted before it in only the enum
  // or only the table fails here.
  EXPECT_EQ(static_cast<int>(ColorType::DARK_GREEN), 55);
  for (const Color& c : ColorLibrary::colors) EXPECT_EQ(c.a, 1.0f);
}

TEST(ColorLibrary, RejectsValuesOutsideTheEnumeration) {
  for (int bad : {-1, 56, 1000}) {
    EXPECT_THROW(ColorLibrary::get(static_cast<ColorType>(bad)), std::out_of_range) << bad;
  }
  // EXPECT_THROW does not look at the message, so the exception is caught by hand. A call that did
  // not throw would pass silently here; the loop above covers that for 56.
  try {
    ColorLibrary::get(static_cast<ColorType>(56));
  } catch (const std::out_of_range& e) {
    EXPECT_NE(std::string(e.what()).find("ColorLibrary::get"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("56"), std::string::npos);
  }
}

TEST(UpAxis, HasFixedValues) {
  EXPECT_EQ(static_cast<int>(UpAxis::X), 0);
  EXPECT_EQ(static_cast<int>(UpAxis::Y), 1);
  EXPECT_EQ(static_cast<int>(UpAxis::Z), 2);
}

// Messages name a few items and count the rest.
TEST(JoinFirst, NamesAFewAndCountsTheRest) {
  const std::vector<std::string> three = {"a", "b", "c"};
  EXPECT_EQ(joinFirst({}, ", "), "");
  EXPECT_EQ(joinFirst(three, ", "), "a, b, c");
  EXPECT_EQ(joinFirst(three, "; ", 3), "a; b; c");
  // The limit is 1, so one name is shown and 3 - 1 = 2 are counted; a list exactly as long as the
  // limit, as above, gets no tail.
  EXPECT_EQ(joinFirst(three, ", ", 1), "a and 2 more");
}

struct NearestCase {
  const char* name;
  std::string asked;
  std::vector<std::string> candidates;
  std::size_t count;
  std::vector<std::string> expected;
  // GoogleTest finds this by argument-dependent lookup and prints the name on a failure in place
  // of the object's raw bytes.
  friend void PrintTo(const NearestCase& c, std::ostream* os) { *os << c.name; }
};

class NearestNames : public ::testing::TestWithParam<NearestCase> {};

TEST_P(NearestNames, RanksByEditDistanceThenName) {
  const NearestCase& c = GetParam();
  EXPECT_EQ(nearestNames(c.asked, c.candidates, c.count), c.expected);
}

// In insertion_and_deletion the distances are 5 for LeftUpLeg, 8 for the parent path (the eight
// characters of "/LeftHip" dropped), 10 for RightUpLeg and 18 for "Hips", which the count of 3
// cuts off. In ties_in_name_order all three are one edit away, so the name decides. Against an
// empty name the distance is the candidate's length: 1 for "a", 3 for "abc".
INSTANTIATE_TEST_SUITE_P(
    Cases, NearestNames,
    ::testing::Values(
        // A typo, a missing prefix, a case slip: each one or two edits away.
        NearestCase{"typo", "left_wirst", {"pelvis", "left_wrist", "right_wrist", "left_elbow"}, 2,
                    {"left_wrist", "left_elbow"}},
        NearestCase{"insertion_and_deletion", "Hips/LHipJoint/LeftHip",
                    {"Hips", "Hips/LHipJoint", "Hips/LHipJoint/LeftUpLeg", "Hips/RHipJoint/RightUpLeg"}, 3,
                    {"Hips/LHipJoint/LeftUpLeg", "Hips/LHipJoint", "Hips/RHipJoint/RightUpLeg"}},
        NearestCase{"ties_in_name_order", "ab", {"b", "a", "abc"}, 3, {"a", "abc", "b"}},
        NearestCase{"repeats_once", "arm", {"arm2", "arm2", "leg"}, 3, {"arm2", "leg"}},
        NearestCase{"fewer_than_asked", "x", {"y"}, 3, {"y"}},
        NearestCase{"none", "x", {}, 3, {}},
        NearestCase{"empty_name", "", {"abc", "a"}, 1, {"a"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace HX
