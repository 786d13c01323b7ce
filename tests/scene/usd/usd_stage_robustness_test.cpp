// Hostile or broken layers: composition cycles and missing layers report one
// line each, absent or mistyped values read as nothing, broken transforms stay
// finite where they can, and nesting past the parser's safe depth is refused.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scene/usd/usd_stage.h"
#include "test_support.h"

namespace HX::Scene::Usd {
namespace {

using ::testing::HasSubstr;

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(UsdStageRobustnessTest, CyclesAndMissingLayersReportOneLineEach) {
  HX::Test::StreamCapture err(std::cerr);
  const StagePtr stage = Stage::fromUsdaText(R"(#usda 1.0
def "A" (references = </B>) {
  def "Kid" {
  }
}
def "B" (references = </A>) {
}
def "C" (references = @./does_not_exist.usda@) {
}
)");
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->traverse().size(), 5u);  // A, A/Kid, B, B/Kid, C
  (void)stage->traverse();
  EXPECT_EQ(countOf(err.text(), "USD composition:"), countOf(err.text(), "\n"));
  EXPECT_THAT(err.text(), HasSubstr("does_not_exist.usda"));
  EXPECT_LE(countOf(err.text(), "\n"), 3u) << err.text();
}

// A stage whose arcs name a layer that is not there and one that does not
// parse opens; what composition could not do is kept, one line each, and
// printed only when the opener does not take it (a `problem` to fill).
TEST(UsdStageRobustnessTest, CompositionErrorsAreKeptAndPrintedUnlessTheOpenerTakesThem) {
  HX::Test::TempDir dir;
  const std::filesystem::path path = dir.path() / "root.usda";
  std::ofstream(path) << R"(#usda 1.0
def "Gone" (references = @./gone.usda@) {
}
def "Bad" (payload = @./bad.usda@) {
}
)";
  std::ofstream(dir.path() / "bad.usda") << "#usda 1.0\ndef \"X\" (\n  ]]]\n";
  for (const bool takesProblems : {false, true}) {
    SCOPED_TRACE(takesProblems ? "opener takes them" : "printed");
    std::string problem;
    ::testing::internal::CaptureStderr();
    const StagePtr stage = Stage::open(path.string(), takesProblems ? &problem : nullptr);
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->traverse().size(), 2U);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    const std::vector<std::string>& errors = stage->compositionErrors();
    ASSERT_EQ(errors.size(), 2U);
    for (const std::string& e : errors) EXPECT_EQ(e.find('\n'), std::string::npos) << e;
    const std::string all = errors[0] + "\n" + errors[1];
    EXPECT_THAT(all, HasSubstr("Could not open asset @" + (dir.path() / "gone.usda").string() +
                               "@ for reference introduced by @" + path.string() + "@</Gone>."));
    EXPECT_THAT(all, HasSubstr("bad.usda:3:3"));
    if (takesProblems) {
      EXPECT_EQ(printed, "");
    } else {
      // Each once, and the parser's own line besides.
      for (const std::string& e : errors) EXPECT_EQ(countOf(printed, "USD composition: " + e + "\n"), 1U) << printed;
    }
    EXPECT_EQ(problem, "");
  }
}

TEST(UsdStageRobustnessTest, AbsentAndMistypedValuesReadAsNothingOrFallback) {
  const StagePtr stage = Stage::fromUsdaText(R"(#usda 1.0
def Sphere "S" {
  int radius = 3
}
def Cube "C" {
}
def "Plain" {
}
def "Off" (active = false) {
  def "Kid" {
  }
}
)");
  ASSERT_NE(stage, nullptr);
  const Prim s = stage->primAtPath("/S");
  EXPECT_FALSE(s.get<double>("radius").has_value());  // the exact held type only
  EXPECT_EQ(s.get<int32_t>("radius"), 3);
  EXPECT_EQ(stage->primAtPath("/C").get<double>("size"), 2.0);
  EXPECT_FALSE(stage->primAtPath("/C").hasAuthoredValue("size"));
  EXPECT_FALSE(stage->primAtPath("/Plain").get<double>("size").has_value());
  EXPECT_FALSE(stage->primAtPath("/Plain").hasProperty("size"));
  EXPECT_FALSE(s.get<double>("not a name").has_value());
  EXPECT_FALSE(Prim().get<double>("radius").has_value());
  EXPECT_FALSE(stage->primAtPath("relative/path"));
  EXPECT_FALSE(stage->primAtPath("/Off/Kid"));  // nothing is composed below an inactive prim
  EXPECT_TRUE(stage->primAtPath("/Off"));
}

// Reads are answered from what the stage remembers of its last answers; an
// edit, or another prim or property, must never get a stale one.
TEST(UsdStageRobustnessTest, ReadsFollowEditsAndNeverMixPrimsOrProperties) {
  const StagePtr stage = Stage::fromUsdaText(R"(#usda 1.0
def Sphere "A" {
  double radius = 2
}
def Sphere "B" {
}
)");
  ASSERT_NE(stage, nullptr);
  const Prim a = stage->primAtPath("/A");
  const Prim b = stage->primAtPath("/B");
  EXPECT_EQ(a.get<double>("radius"), 2.0);
  EXPECT_TRUE(a.hasAuthoredValue("radius"));
  EXPECT_FALSE(a.hasAuthoredValue("purpose"));
  EXPECT_EQ(a.get<std::string>("purpose"), "default");
  EXPECT_EQ(b.get<double>("radius"), 1.0);  // the schema's fallback
  EXPECT_FALSE(b.hasAuthoredValue("radius"));
  ASSERT_TRUE(stage->setDouble(b, "radius", 3.0));
  EXPECT_TRUE(b.hasAuthoredValue("radius"));
  EXPECT_EQ(b.get<double>("radius"), 3.0);
  EXPECT_EQ(a.get<double>("radius"), 2.0);
  ASSERT_TRUE(stage->setDouble(b, "radius", 4.0));
  EXPECT_EQ(b.get<double>("radius"), 4.0);
}

TEST(UsdStageRobustnessTest, BrokenTransformsNeverCrash) {
  const StagePtr stage = Stage::fromUsdaText(R"(#usda 1.0
def Xform "Absent" {
  uniform token[] xformOpOrder = ["xformOp:translate", "xformOp:rotateXYZ:nope"]
}
def Xform "Singular" {
  matrix4d xformOp:transform = ((0,0,0,0),(0,0,0,0),(0,0,0,0),(0,0,0,0))
  uniform token[] xformOpOrder = ["!invert!xformOp:transform"]
}
def Xform "Mistyped" {
  string xformOp:translate = "far"
  uniform token[] xformOpOrder = ["xformOp:translate"]
}
def Xform "Nan" {
  double3 xformOp:translate = (nan, 0, 0)
  uniform token[] xformOpOrder = ["xformOp:translate"]
}
)");
  ASSERT_NE(stage, nullptr);
  for (const char* path : {"/Absent", "/Singular", "/Mistyped"}) {
    EXPECT_EQ(stage->primAtPath(path).localToWorld(), glm::dmat4(1.0)) << path;
  }
  EXPECT_TRUE(std::isnan(stage->primAtPath("/Nan").localToWorld()[3][0]));
}

TEST(UsdStageRobustnessTest, RefusesNestingPastTheParsersSafeDepthAndTraversesBelowIt) {
  const auto nested = [](int depth) {
    std::string text = "#usda 1.0\n";
    for (int i = 0; i < depth; ++i) text += "def Xform \"a\" {\n";
    for (int i = 0; i < depth; ++i) text += "}\n";
    return text;
  };
  HX::Test::StreamCapture err(std::cerr);
  EXPECT_EQ(Stage::fromUsdaText(nested(100000)), nullptr);
  EXPECT_THAT(err.text(), HasSubstr("nesting deeper than 1000 levels is refused"));
  const StagePtr stage = Stage::fromUsdaText(nested(900));
  ASSERT_NE(stage, nullptr);
  const std::vector<Prim> all = stage->traverse();
  ASSERT_EQ(all.size(), 900u);
  EXPECT_EQ(all.back().localToWorld(), glm::dmat4(1.0));
}

// A usdc whose table of contents points outside the file, or whose structural
// sections claim more entries or bytes than they hold, is refused before
// OpenUSD reads (and allocates for) it.
TEST(UsdStageRobustnessTest, RefusesUsdcTablesPointingOutsideTheFile) {
  namespace fs = std::filesystem;
  const fs::path source = fs::path(HX_USD_FIXTURES_DIR) / "xforms.usdc";
  std::ifstream in(source, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 64u) << source;
  ASSERT_NE(Stage::open(source.string()), nullptr);
  uint64_t toc = 0;
  std::memcpy(&toc, bytes.data() + 16, 8);
  struct Damage {
    size_t at;
    uint64_t value;
    const char* message;
  };
  // Where each section starts, from the table.
  std::map<std::string, size_t> starts;
  uint64_t sectionCount = 0;
  std::memcpy(&sectionCount, bytes.data() + toc, 8);
  for (uint64_t i = 0; i < sectionCount; ++i) {
    const char* entry = bytes.data() + toc + 8 + 32 * i;
    std::memcpy(&starts[entry], entry + 16, 8);
  }
  ASSERT_TRUE(starts.contains("PATHS") && starts.contains("TOKENS") && starts.contains("FIELDS"));
  // TOKENS: count, uncompressed size, compressed block. FIELDS: count, the
  // compressed field tokens, the compressed value representations. PATHS:
  // path count, encoded path count, three compressed blocks.
  uint64_t fieldTokensBlock = 0;
  std::memcpy(&fieldTokensBlock, bytes.data() + starts["FIELDS"] + 8, 8);
  for (const Damage& d : {Damage{16, uint64_t(1) << 40, "table of contents offset"},
                          Damage{toc, uint64_t(1) << 40, "section count"},
                          Damage{toc + 8 + 16 + 8, uint64_t(1) << 40, "outside the file"},
                          Damage{starts["PATHS"], uint64_t(1) << 39, "section PATHS claims"},
                          Damage{starts["PATHS"] + 8, uint64_t(1) << 39, "section PATHS claims"},
                          Damage{starts["TOKENS"] + 8, uint64_t(1) << 50, "section TOKENS claims"},
                          Damage{starts["FIELDS"] + 16 + fieldTokensBlock, uint64_t(1) << 45,
                                 "section FIELDS holds a block of"}}) {
    std::string damaged = bytes;
    std::memcpy(damaged.data() + d.at, &d.value, 8);
    const fs::path file = fs::temp_directory_path() / ("hx_usd_damaged_" + std::to_string(::getpid()) + ".usdc");
    std::ofstream(file, std::ios::binary) << damaged;
    HX::Test::StreamCapture err(std::cerr);
    EXPECT_EQ(Stage::open(file.string()), nullptr) << d.message;
    EXPECT_THAT(err.text(), HasSubstr(d.message));
    fs::remove(file);
  }
}

// Files before version 0.4 store their path tree as records in depth-first
// order (a path slot, an element token and flags: bit 0 a child next, bit 1
// a sibling, bit 2 a property), a record with a child and a sibling followed
// by the sibling's file offset; version 0.0.1 alone leads every path and
// spec record with 4 unused bytes (0.0.2 is laid out as 0.1). Damage to
// usd-core's files of each layout is refused before OpenUSD follows it.
enum class OldDamage { kSpecPath, kRecordPath, kSiblingPastSection, kSiblingLoop, kSpecMidFieldSet, kPropertyToken0 };

struct OldUsdcCase {
  const char* file;
  OldDamage damage;
  const char* message;
};

class OldUsdcDamage : public ::testing::TestWithParam<OldUsdcCase> {};

TEST_P(OldUsdcDamage, IsRefusedNamingTheRecordOrTable) {
  namespace fs = std::filesystem;
  const fs::path source = fs::path(HX_USD_FIXTURES_DIR) / GetParam().file;
  std::ifstream in(source, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 64u) << source;
  ASSERT_NE(Stage::open(source.string()), nullptr);
  const auto u64 = [&](size_t at) {
    uint64_t v = 0;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
  };
  const auto put32 = [&](size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
  const auto put64 = [&](size_t at, uint64_t v) { std::memcpy(bytes.data() + at, &v, 8); };
  std::map<std::string, std::pair<size_t, size_t>> sections;  // start, size
  const uint64_t toc = u64(16);
  for (uint64_t i = 0; i < u64(toc); ++i) {
    const char* entry = bytes.data() + toc + 8 + 32 * i;
    sections[entry] = {u64(toc + 8 + 32 * i + 16), u64(toc + 8 + 32 * i + 24)};
  }
  const bool first = bytes[8] == 0 && bytes[9] == 0 && bytes[10] == 1;  // version 0.0.1
  const size_t record = first ? 16 : 12, lead = record - 12;
  const auto [paths, pathsSize] = sections["PATHS"];
  const size_t specs = sections["SPECS"].first + 8 + lead;  // spec 0's path slot
  // The first record with both a child and a sibling, and the first property.
  size_t branch = 0, property = 0;
  for (size_t at = paths + 8; at + record <= paths + pathsSize;) {
    const auto flags = static_cast<unsigned char>(bytes[at + lead + 8]);
    if ((flags & 3) == 3 && branch == 0) branch = at;
    if ((flags & 4) && property == 0) property = at;
    at += record + ((flags & 3) == 3 ? 8 : 0);
  }
  ASSERT_NE(branch, 0u);
  ASSERT_NE(property, 0u);
  switch (GetParam().damage) {
    case OldDamage::kSpecPath: put32(specs + record, 0x40000000); break;
    case OldDamage::kRecordPath: put32(paths + 8 + record + lead, 0x40000000); break;
    case OldDamage::kSiblingPastSection: put64(branch + record, paths + pathsSize - 4); break;
    case OldDamage::kSiblingLoop: put64(branch + record, paths + 8); break;
    case OldDamage::kSpecMidFieldSet: put32(specs + 4, 1); break;  // spec 0's fields, a set of several
    case OldDamage::kPropertyToken0: put32(property + lead + 4, 0); break;
  }
  HX::Test::TempDir dir;
  const fs::path file = dir.path() / "damaged.usdc";
  std::ofstream(file, std::ios::binary) << bytes;
  std::string problem;
  EXPECT_EQ(Stage::open(file.string(), &problem), nullptr);
  EXPECT_THAT(problem, ::testing::StartsWith("damaged usdc file: section "));
  EXPECT_THAT(problem, HasSubstr(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, OldUsdcDamage,
    ::testing::ValuesIn([] {
      std::vector<OldUsdcCase> cases;
      for (const char* file : {"xforms_0_0_1.usdc", "xforms_0_0_2.usdc", "xforms_0_3_0.usdc"}) {
        cases.insert(cases.end(),
                     {{file, OldDamage::kSpecPath, "section SPECS's spec paths hold 1073741824 at entry 1"},
                      {file, OldDamage::kRecordPath, "section PATHS's path indices hold 1073741824 at entry 1"},
                      {file, OldDamage::kSiblingPastSection, "lies outside the section"},
                      {file, OldDamage::kSiblingLoop, "is reached twice"},
                      {file, OldDamage::kSpecMidFieldSet, "section SPECS's spec field sets hold 1 at entry 0"},
                      {file, OldDamage::kPropertyToken0, "names property token 0"}});
      }
      return cases;
    }()),
    [](const auto& info) {
      std::string name = info.param.file;
      name = name.substr(0, name.find('.')) + "_" + std::to_string(info.index);
      return name;
    });

// Writes the usdc bytes of fuzzer input `name` in tests/scene/`folder` (its
// format byte dropped) to `dir`; the written path, or empty when the input
// is missing.
std::string keptUsdc(const char* folder, const char* name, const HX::Test::TempDir& dir) {
  namespace fs = std::filesystem;
  const char* src = std::getenv("HALVEX_SOURCE_DIR");
  std::ifstream in(fs::path(src && *src ? src : ".") / "tests/scene" / folder / name, std::ios::binary);
  if (!in) return {};
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const fs::path file = dir.path() / "kept.usdc";
  std::ofstream(file, std::ios::binary) << bytes.substr(1);
  return file.string();
}

// Usdc values the walk must keep, each from usd-core: path expressions (a
// string index each), layer relocates (path index pairs) and a spline, a
// reference list op carrying the array bit, which OpenUSD ignores for a type
// with no array form (usd-core reads the reference), so the walk reads the
// list op too, and array edits of several types (the identity edit among
// them) beside unregistered metadata (nested values), splines whose knots
// carry custom data, an asset path array (string indices) beside a single
// asset path (a token index), time samples (an empty set among them), and
// token and int arrays as versions 0.4 to 0.6 lay them out (a 32-bit count,
// before 0.5 after a rank; compressed from 0.5 on), and files of versions
// 0.0.1 and 0.3 (uncompressed sections). Each opens with the prim the value
// belongs to.
struct SoundUsdc {
  const char* file;
  const char* prim;
};

class UsdcValueKept : public ::testing::TestWithParam<SoundUsdc> {};

TEST_P(UsdcValueKept, OpensWithThePrim) {
  HX::Test::TempDir dir;
  const std::string file = keptUsdc("fuzz_seeds/usd", GetParam().file, dir);
  ASSERT_FALSE(file.empty()) << GetParam().file;
  HX::Test::StreamCapture err(std::cerr);
  const StagePtr stage = Stage::open(file);
  ASSERT_NE(stage, nullptr) << err.text();
  EXPECT_TRUE(stage->primAtPath(GetParam().prim));
}

INSTANTIATE_TEST_SUITE_P(Sound, UsdcValueKept,
                         ::testing::Values(SoundUsdc{"reference_array_bit.usdc", "/A/Kid"},
                                           SoundUsdc{"path_expressions.usdc", "/A"},
                                           SoundUsdc{"relocates_spline.usdc", "/A"},
                                           SoundUsdc{"array_edits_unregistered.usdc", "/A"},
                                           SoundUsdc{"spline_custom_data.usdc", "/A"},
                                           SoundUsdc{"asset_paths.usdc", "/A"},
                                           SoundUsdc{"time_samples.usdc", "/A"},
                                           SoundUsdc{"arrays_version_0_4_0.usdc", "/A"},
                                           SoundUsdc{"arrays_version_0_5_0.usdc", "/A"},
                                           SoundUsdc{"arrays_version_0_6_0.usdc", "/A"},
                                           SoundUsdc{"uncompressed_version_0_3_0.usdc", "/A"},
                                           SoundUsdc{"uncompressed_version_0_0_1.usdc", "/A"}),
                         [](const auto& info) {
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

// A usdc whose variant set lists a variant the layer holds no spec for (a
// fuzzer input whose path tokens were damaged): OpenUSD ended the process
// dereferencing it while listing the layer's asset dependencies.
TEST(UsdStageRobustnessTest, RefusesALayerListingAChildItHoldsNoSpecFor) {
  HX::Test::TempDir dir;
  const std::string file = keptUsdc("fuzz_regressions/usd", "usdc_variant_not_held_2d356d5f", dir);
  ASSERT_FALSE(file.empty());
  std::string problem;
  EXPECT_EQ(Stage::open(file, &problem), nullptr);
  EXPECT_THAT(problem, HasSubstr("layer " + file + " is damaged: the variantChildren of </World/Variant{shape=}>"));
}

// Fuzzer inputs (tests/scene/fuzz_regressions/usd, a format byte before the
// usdc bytes) whose values or compressed tables made OpenUSD allocate by a
// hostile count or index past a table: each is refused, naming the value or
// table, before OpenUSD unpacks it.
struct KeptUsdc {
  const char* file;
  const char* message;
};

class UsdcValueRefusal : public ::testing::TestWithParam<KeptUsdc> {};

TEST_P(UsdcValueRefusal, RefusesTheValueBeforeOpenUsdUnpacksIt) {
  HX::Test::TempDir dir;
  const std::string file = keptUsdc("fuzz_regressions/usd", GetParam().file, dir);
  ASSERT_FALSE(file.empty()) << GetParam().file;
  HX::Test::StreamCapture err(std::cerr);
  EXPECT_EQ(Stage::open(file), nullptr);
  EXPECT_THAT(err.text(), HasSubstr(std::string("damaged usdc file: ") + GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(Kept, UsdcValueRefusal,
                         ::testing::Values(KeptUsdc{"usdc_huge_allocation_2390d30f", "section FIELDS's value 5 (type 41) claims 584642218325704706 elements"},
                                           KeptUsdc{"usdc_huge_allocation_59a69748", "section FIELDS's value 7 (type 41) claims 94730259736692 elements"},
                                           KeptUsdc{"usdc_token_index_04346e6a", "section FIELDS's value 16 (type 41) names entry 1140850730 of a table of 59"},
                                           KeptUsdc{"usdc_token_index_10e59e37", "section FIELDS's value 10 (type 41) names entry 4294967275"},
                                           // A value table that decodes short of its field count.
                                           KeptUsdc{"usdc_short_value_table_7c27c350",
                                                    "section FIELDS's value representations decode to 495 of their 496 bytes"},
                                           KeptUsdc{"usdc_path_tree_51a3dff3", "section PATHS's"},
                                           KeptUsdc{"usdc_path_token_59daa3ae", "section PATHS's"},
                                           KeptUsdc{"usdc_field_token_f90f7bfd", "section FIELDS's field tokens hold -20 at entry 12"},
                                           // A token list op whose count runs past the file.
                                           KeptUsdc{"usdc_token_list_op_239429bd", "section FIELDS's value 15 (type 32) ends inside its 1537 elements"},
                                           KeptUsdc{"usdc_unknown_kind_d81d4e4a", "section SPECS's spec types hold 518 at entry 2"},
                                           // A spec's field set index inside another set.
                                           KeptUsdc{"usdc_mid_field_set_402a43d9", "section SPECS's spec field sets hold 187 at entry 68"},
                                           // Two specs at one path, and a property name that is not UTF-8,
                                           // each in a file whose spec tables also decode short of what their
                                           // codes need, which is refused first.
                                           KeptUsdc{"usdc_path_twice_2e7a5510",
                                                    "section SPECS's spec paths decode to 14 bytes, short of the 16 their codes need"},
                                           KeptUsdc{"usdc_path_element_f2f29cb5",
                                                    "section SPECS's spec field sets decode to 31 bytes, short of the 33 their codes need"},
                                           // Two specs at one path built twice, from two tokens of one text
                                           // ("pw"): OpenUSD drops the repeated spec and then crashed, now and
                                           // then, populating the layer on its worker threads.
                                           // An unregistered value list op (type 54) whose item jumps past the
                                           // file: OpenUSD copied the item's value from beyond the mapping.
                                           KeptUsdc{"usdc_unregistered_list_op_2185583c",
                                                    "section FIELDS's value 15 jumps by 4294967309 from offset 395 outside the file"},
                                           // An array edit whose elements' representation is no vec3f array:
                                           // OpenUSD read one anyway, its count from the file header.
                                           KeptUsdc{"usdc_array_edit_parts_a0ce5a66",
                                                    "section FIELDS's value 66 (type 24) is an array edit whose elements are no array of type 24"},
                                           // A spline whose knots' custom data claims 2^25 dictionaries:
                                           // OpenUSD read them past the mapped file.
                                           KeptUsdc{"usdc_spline_custom_data_7ae23f5d",
                                                    "section FIELDS's value 17 (type 59) claims 33554432 elements in the 1447 bytes after it"},
                                           // Asset paths at file offsets (writers inline each): OpenUSD built
                                           // one from a string it never stored, crashing only when an earlier
                                           // input left a stale one behind its tables.
                                           KeptUsdc{"usdc_asset_path_offset_dac61454",
                                                    "section FIELDS's value 18 (type 12) is an asset path at offset 302, not inlined"},
                                           // An asset path array's element is a string index, here into an
                                           // empty string table: OpenUSD read a string through a null pointer.
                                           KeptUsdc{"usdc_asset_path_array_string_15ea7274",
                                                    "section FIELDS's value 49 (type 12) names entry 24 of a table of 0"},
                                           // A version 0.6 token array (a 32-bit count) naming tokens past the
                                           // table, which OpenUSD looked up unchecked.
                                           KeptUsdc{"usdc_old_token_array_41574a45",
                                                    "section FIELDS's value 57 (type 11) names entry 2063597568 of a table of 53"},
                                           // Time samples whose times are an invalid value at offset 3:
                                           // OpenUSD read a double vector there, its count from the header.
                                           KeptUsdc{"usdc_time_sample_times_87550d27",
                                                    "section FIELDS's value 29 (type 46) holds times that are no double vector"},
                                           // A nested value (type 52) reaching a token list op that carries the
                                           // edit bit at offset 0: OpenUSD ignores the bit for a type with no
                                           // array form and read the list op's counts from the file header.
                                           KeptUsdc{"usdc_nested_list_op_edit_bit_14530da4",
                                                    "section FIELDS's value 2 (type 32) claims 18933948141621848 elements"},
                                           // A token array with the compressed bit and an empty block for 1 899
                                           // tokens (writers store token arrays plain): OpenUSD decoded memory it
                                           // never wrote and looked the tokens up.
                                           KeptUsdc{"usdc_compressed_token_array_b78b50e9",
                                                    "section FIELDS's value 6 (type 11)'s indices do not decode"},
                                           // A version 0.1 file (uncompressed sections) whose counts need more
                                           // records than their sections hold (fields of 16 bytes, field sets of
                                           // 4: 31 743 in 31 bytes): OpenUSD copied past the file.
                                           KeptUsdc{"usdc_uncompressed_field_sets_d8d2017f",
                                                    "section FIELDS claims 6 entries in 78 bytes"},
                                           // A version 0.3 path record naming element token 100663304 of 18:
                                           // OpenUSD appended it to a path unchecked.
                                           KeptUsdc{"usdc_old_path_token_375c3b2f",
                                                    "section PATHS's path elements hold 100663304 at entry 3"},
                                           // A version 0.0.1 spec at path slot 2^30 of 6: OpenUSD looked
                                           // the path up unchecked and crashed populating the layer.
                                           KeptUsdc{"usdc_0_0_1_record_path_slot_ef5f81e2",
                                                    "section SPECS's spec paths hold 1073741824 at entry 4"},
                                           KeptUsdc{"usdc_property_path_built_twice_fb6edee4",
                                                    "section SPECS's spec 25 is at path 25, which spec 19 holds too"},
                                           // An LZ4 match at offset 0, which OpenUSD's decoder takes, copying
                                           // output it never wrote into the token vectors' offsets.
                                           KeptUsdc{"usdc_lz4_offset_zero_124d03c0",
                                                    "section FIELDS's value representations do not decode (a malformed LZ4 block of 284 bytes for 392)"},
                                           // The same in the token names: OpenUSD split text it never wrote,
                                           // so the crash depended on what an earlier input left in memory.
                                           KeptUsdc{"usdc_get_field_value_cba29ce6",
                                                    "section TOKENS's names do not decode (a malformed LZ4 block of 643 bytes for 765)"},
                                           // A reference's custom data claiming more entries than the file
                                           // holds: OpenUSD read them past the mapped file.
                                           KeptUsdc{"usdc_reference_custom_data_fff04c42",
                                                    "section FIELDS's value 6 (type 35) claims 25455 elements"},
                                           // An integer table whose LZ4 block decodes short of the bytes its codes
                                           // need: OpenUSD decodes it into memory it never clears and read field
                                           // indices from the rest.
                                           KeptUsdc{"usdc_short_int_table_ef4650a6",
                                                    "section FIELDS's field tokens decode to 57 bytes, short of the"},
                                           // An inlined float that also carries the array edit bit: OpenUSD read
                                           // an array edit at its payload, a GiB past the file's end.
                                           KeptUsdc{"usdc_array_edit_offset_b5b2fabe",
                                                    "section FIELDS's value 21 (type 8) is an array edit at offset 1120403456 outside the file"},
                                           // A specifier past the enum's three values, which OpenUSD stores unchecked.
                                           KeptUsdc{"usdc_specifier_range_ef1c5a4a",
                                                    "section FIELDS's value 19 (type 42) holds 16072715 for an enum of 3 values"},
                                           // An empty block for the path jumps of 36 paths: OpenUSD decoded bytes
                                           // it never read and appended to paths it never built.
                                           KeptUsdc{"usdc_empty_path_jumps_88fde2dd",
                                                    "section PATHS's path jumps hold no bytes for 36 entries"},
                                           // A token at a file offset (OpenUSD writes every token inlined):
                                           // OpenUSD read it past its token storage, crashing only when an
                                           // earlier input left a stale pointer behind that storage.
                                           KeptUsdc{"usdc_token_unpack_3eae21d9",
                                                    "section FIELDS's value 49 (type 11) is a token at offset 544, not inlined"},
                                           // Reference list ops carrying the array bit, which OpenUSD ignores
                                           // for a type with no array form: it read a list op at each int
                                           // array's offset, its header and counts from the array's count and
                                           // elements, and allocated 0x804000000000 bytes for 2203318222848
                                           // references.
                                           KeptUsdc{"usdc_reference_allocation_d7f8dfae",
                                                    "section FIELDS's value 39 (type 35) claims 216172782113783808 elements"},
                                           // A path expression (a string index at its offset) over a token
                                           // vector, in a file with no strings: OpenUSD looked the index up
                                           // in the empty string table.
                                           KeptUsdc{"usdc_path_expression_string_f930d57e",
                                                    "section FIELDS's value 7 (type 57) names entry 2 of a table of 0"},
                                           // Layer relocates: OpenUSD looks their path indices up unchecked
                                           // and allocates by their count.
                                           KeptUsdc{"usdc_relocates_path_index_f720203a",
                                                    "section FIELDS's value 0 (type 58) names entry 2147483647 of a table of 7"},
                                           KeptUsdc{"usdc_relocates_count_396d07df",
                                                    "section FIELDS's value 0 (type 58) claims 1099511627776 elements"},
                                           // Thirty paths and no encoded ones: OpenUSD read the first encoded
                                           // path of empty tables.
                                           KeptUsdc{"usdc_paths_none_encoded_572499e2",
                                                    "section PATHS encodes none of its 30 paths"},
                                           // An array edit also carrying the array bit: OpenUSD read an array
                                           // at the edit's offset too, its count the dense representation.
                                           KeptUsdc{"usdc_array_edit_array_bit_c45a9228",
                                                    "section FIELDS's value 73 (type 23) claims 920423173843845120 elements"},
                                           // An int array whose 2562 elements fit the bytes left at a byte
                                           // each but not at four: OpenUSD copied them from past the mapping.
                                           KeptUsdc{"usdc_int_array_past_file_005cfbfd",
                                                    "section FIELDS's value 46 (type 3) ends inside its 2562 elements"},
                                           // A half array with the inlined bit: OpenUSD reads an array at its
                                           // offset whatever that bit says, here past the file, and sized a
                                           // 5 GB array by what it found.
                                           KeptUsdc{"usdc_half_array_oom_dc37b8a4",
                                                    "section FIELDS's value 36 at offset 53664 outside the file"},
                                           // A version 0.1 file, whose token names are a byte count and that
                                           // many bytes: OpenUSD allocated 2^51 bytes for them.
                                           KeptUsdc{"usdc_old_token_bytes_50122ae2",
                                                    "section TOKENS holds a block of 2251799813685980 bytes past its end"},
                                           // A token list op at offset 0: OpenUSD read it from the file's
                                           // header, "XR-USDC" its count, and allocated 8 bytes a token.
                                           KeptUsdc{"usdc_list_op_at_header_aaa742ff",
                                                    "section FIELDS's value 8 (type 32) claims 18933948141621848 elements"},
                                           // A compressed int array of 1441792 elements whose block size
                                           // (2^32) runs past the file; OpenUSD copied the 6151666 bytes its
                                           // element count bounds the block by.
                                           KeptUsdc{"usdc_compressed_block_past_file_9cf53031",
                                                    "section FIELDS's value 43 (type 3) holds a compressed block of 4294967296 bytes"}),
                         [](const auto& info) { return std::string(info.param.file); });

}  // namespace
}  // namespace HX::Scene::Usd
