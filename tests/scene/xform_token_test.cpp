/*
 * Pins down how strings become tokens, how transform op names are classified, and how prim path
 * strings are cleaned, joined and made unique. Token ids come from one intern table shared by the
 * tests, so ids are compared with one another instead of with fixed numbers. The path cases are
 * table driven: a StringCase carries one input and the output expected for it.
 */
#include "scene/xform_token.h"

#include <string>

#include <gtest/gtest.h>

#include "scene/prim_path.h"

namespace HX::Scene {
namespace {

TEST(Token, EmptyTokenDiffersFromTheInternedEmptyString) {
  const Token none;
  EXPECT_EQ(none.id(), 0u);
  EXPECT_EQ(none.str(), "");
  // Id 0 belongs to a token that was never interned, while interning hands out 1 or more. Equality
  // therefore tells the two apart even though str() reads the same.
  const Token empty(std::string(""));
  EXPECT_GE(empty.id(), 1u);
  EXPECT_NE(empty, none);
  EXPECT_EQ(empty.str(), "");
}

TEST(Token, InterningIsStableAndSequential) {
  const uint64_t a = Token::getOrCreateId("token-test-a");
  const uint64_t b = Token::getOrCreateId("token-test-b");
  // Holds because both names are new to the table here and nothing is interned between the two
  // calls. Using token-test-b in an earlier test would break it.
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(Token::getOrCreateId("token-test-a"), a);
  EXPECT_EQ(Token(std::string("token-test-b")).str(), "token-test-b");
  EXPECT_EQ(Token::Hash{}(Token(std::string("token-test-b"))), b);
  EXPECT_EQ(Token::getReverseTable().at(a), "token-test-a");
}

TEST(XformTokens, ClassifiesOpNames) {
  struct Case {
    const char* name;
    XformOpType type;
    bool isXform;
  };
  // The prefix alone does not qualify a name: rotateX is refused despite it, while xformOpOrder is
  // a transform attribute without being an op.
  for (const Case& c : {Case{"xformOp:translate", XformOpType::TRANSLATE, true},
                        Case{"xformOp:rotateQuaternion", XformOpType::ROTATE_QUATERNION, true},
                        Case{"xformOp:rotateXYZ", XformOpType::ROTATE_XYZ, true},
                        Case{"xformOp:scale", XformOpType::SCALE, true},
                        Case{"xformOp:transform", XformOpType::TRANSFORM, true},
                        Case{"xformOpOrder", XformOpType::NOT_AN_OP, true},
                        Case{"xformOp:rotateX", XformOpType::NOT_AN_OP, false},
                        Case{"primvars:displaycolor", XformOpType::NOT_AN_OP, false}}) {
    const Token t{std::string(c.name)};
    EXPECT_EQ(XformTokens::getXformOpType(t), c.type) << c.name;
    EXPECT_EQ(XformTokens::isXformAttribute(t), c.isXform) << c.name;
  }
  ASSERT_EQ(XformTokens::defaultOpOrder.size(), 3u);
  EXPECT_EQ(XformTokens::defaultOpOrder[0], XformTokens::scale);
  EXPECT_EQ(XformTokens::defaultOpOrder[1], XformTokens::rotateQuat);
  EXPECT_EQ(XformTokens::defaultOpOrder[2], XformTokens::translate);
}

struct StringCase {
  std::string in;
  std::string out;
};

class SafeToken : public ::testing::TestWithParam<StringCase> {};
TEST_P(SafeToken, SanitisesOrFallsBack) { EXPECT_EQ(PrimPath::safeToken(GetParam().in, "joint_0"), GetParam().out); }
// Replacement works on bytes and comes before trimming: the two-byte UTF-8 letter becomes two
// underscores, and "-" becomes "_", is trimmed away and yields the fallback. The literal is split
// because "f" would otherwise extend the hex escape.
INSTANTIATE_TEST_SUITE_P(Names, SafeToken,
                         ::testing::Values(StringCase{"left hand.001", "left_hand_001"}, StringCase{"__hip__", "hip"},
                                           StringCase{"a/b", "a_b"}, StringCase{"", "joint_0"},
                                           StringCase{"___", "joint_0"}, StringCase{"-", "joint_0"},
                                           StringCase{"h\xC3\xBC" "ft:L", "h__ft_L"}));

class Normalize : public ::testing::TestWithParam<StringCase> {};
TEST_P(Normalize, DropsTrailingSeparatorsOnly) { EXPECT_EQ(PrimPath::normalize(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Paths, Normalize,
                         ::testing::Values(StringCase{"/a/b/", "/a/b"}, StringCase{"/", "/"}, StringCase{"///", "/"},
                                           StringCase{"", ""}, StringCase{"a//b", "a//b"}));

TEST(PrimPath, Join) {
  EXPECT_EQ(PrimPath::join("", "a"), "a");
  EXPECT_EQ(PrimPath::join("/", "a"), "/a");
  EXPECT_EQ(PrimPath::join("/x", "a"), "/x/a");
  // A parent's trailing slash is not absorbed unless the parent is just "/", so callers should
  // normalize first.
  EXPECT_EQ(PrimPath::join("/x/", "a"), "/x//a");
}

TEST(PrimPath, UniqueChildNamesCountPerBase) {
  // The caller's map carries the counts between calls; a fresh map would restart the suffixes.
  std::unordered_map<std::string, int> used;
  EXPECT_EQ(PrimPath::makeUniqueChildName(used, "a"), "a");
  EXPECT_EQ(PrimPath::makeUniqueChildName(used, "a"), "a_1");
  EXPECT_EQ(PrimPath::makeUniqueChildName(used, "b"), "b");
  EXPECT_EQ(PrimPath::makeUniqueChildName(used, "a"), "a_2");
}

}  // namespace
}  // namespace HX::Scene
