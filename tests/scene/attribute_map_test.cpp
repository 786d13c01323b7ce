/*
 * Checks that an insertion-ordered map from Token to a variant value keeps its order, its values
 * and its lookups through inserts, replacements, erasures and copying. One test walks through the
 * basic operations by hand, and a parameterised one repeats the lookups at sizes around
 * kIndexedSize. Both build their keys with tokenOf and read the order back through keysOf.
 */
#include "scene/attribute_map.h"

#include <algorithm>
#include <type_traits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace HX::Scene {
namespace {

static_assert(std::is_convertible_v<AttributeMap::iterator, AttributeMap::const_iterator>);

Token tokenOf(const std::string& name) { return Token("attribute-map-test:" + name); }

// Iterates the map, so the result is in the map's own order. Keys must come from tokenOf: the
// prefix is cut off by length without being compared, and substr throws on a shorter key.
std::vector<std::string> keysOf(const AttributeMap& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key.str().substr(std::string("attribute-map-test:").size()));
  return keys;
}

TEST(AttributeMap, KeepsInsertionOrderAndReplacesOrKeepsValues) {
  AttributeMap map;
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(map.emplace(tokenOf("b"), 1).second);
  EXPECT_TRUE(map.emplace(tokenOf("a"), std::string("x")).second);
  EXPECT_FALSE(map.emplace(tokenOf("b"), 2.0f).second);  // emplace keeps what is stored
  EXPECT_EQ(std::get<int32_t>(map.at(tokenOf("b"))), 1);
  EXPECT_FALSE(map.insert_or_assign(tokenOf("b"), 2.0f).second);  // another alternative replaces it
  EXPECT_EQ(std::get<float>(map.at(tokenOf("b"))), 2.0f);
  map.insert_or_assign(tokenOf("c"), glm::vec3(1, 2, 3));
  // Replacing b left it in first place; only a new key goes to the end.
  EXPECT_EQ(keysOf(map), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(map.size(), 3u);

  auto it = map.find(tokenOf("a"));
  ASSERT_NE(it, map.end());
  it->second = true;  // edited in place through the iterator
  EXPECT_TRUE(std::get<bool>(map.at(tokenOf("a"))));
  EXPECT_EQ(map.find(tokenOf("absent")), map.end());
  EXPECT_EQ(map.count(tokenOf("absent")), 0u);
  EXPECT_THROW(map.at(tokenOf("absent")), std::out_of_range);
  EXPECT_THROW(map.at(Token()), std::out_of_range);  // the empty token is a key like any other

  EXPECT_EQ(map.erase(tokenOf("b")), 1u);
  EXPECT_EQ(map.erase(tokenOf("b")), 0u);
  EXPECT_EQ(keysOf(map), (std::vector<std::string>{"a", "c"}));
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.find(tokenOf("a")), map.end());
}

// Sizes on both sides of the hash-index threshold, erasing from the front,
// the middle and the back: every remaining key must still be found at its
// value and the order must stay the insertion order.
class AttributeMapSizes : public ::testing::TestWithParam<size_t> {};

TEST_P(AttributeMapSizes, LookupsSurviveGrowthAndErasure) {
  const size_t n = GetParam();
  AttributeMap map;
  std::vector<std::string> expected;
  for (size_t i = 0; i < n; ++i) {
    map.insert_or_assign(tokenOf(std::to_string(i)), static_cast<int32_t>(i));
    expected.push_back(std::to_string(i));
  }
  // For n = 4 the victims are 0, 2 and 3, leaving 1. For n = 1 all three are 0, so the erase count
  // guards expected against a second removal, where find would return end().
  for (size_t victim : {size_t{0}, n / 2, n - 1}) {
    const std::string name = std::to_string(victim);
    if (map.erase(tokenOf(name)) == 1) expected.erase(std::find(expected.begin(), expected.end(), name));
  }
  EXPECT_EQ(keysOf(map), expected);
  for (const std::string& name : expected) {
    ASSERT_TRUE(map.contains(tokenOf(name))) << name;
    EXPECT_EQ(std::get<int32_t>(map.at(tokenOf(name))), std::stoi(name));
  }
  const AttributeMap copy = map;
  EXPECT_EQ(keysOf(copy), expected);
  for (const std::string& name : expected) EXPECT_EQ(std::get<int32_t>(copy.at(tokenOf(name))), std::stoi(name));
}

// Three erasures take the kIndexedSize + 3 case back down to exactly kIndexedSize entries, so
// lookups are checked after shrinking as well as after growing.
INSTANTIATE_TEST_SUITE_P(AroundTheIndexThreshold, AttributeMapSizes,
                         ::testing::Values(size_t{1}, size_t{4}, AttributeMap::kIndexedSize,
                                           AttributeMap::kIndexedSize + 1, AttributeMap::kIndexedSize + 3,
                                           size_t{200}));

}  // namespace
}  // namespace HX::Scene
