// The engine's reader of common OBJ files must read exactly what the
// engine's library path reads (tinyobjloader's LoadObj, with usemtl names
// and polygons through a corner twice read the engine's way), or decline:
// compared field by field (every attribute float by bits, every face corner,
// face size and material id, the materials and the warning text) on small
// fixtures of each construct it takes or declines, and on every real OBJ file
// at hand; and the library path reads as LoadObj alone elsewhere.

#include <bit>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "asset/obj/obj_fast_parser.h"
#include "import_test_files.h"
#include "test_support.h"

namespace HX::Asset {
namespace {

namespace fs = std::filesystem;

// Everything of a parse that the mesh loader reads, as comparable text.
std::string describe(const ObjParse& p) {
  std::ostringstream s;
  s << "ok " << p.ok << "\nwarning [" << p.warning << "]\n";
  const auto floats = [&](const char* name, const std::vector<float>& values) {
    s << name << ' ' << values.size() << ':';
    for (float f : values) s << ' ' << std::hex << std::bit_cast<uint32_t>(f) << std::dec;
    s << '\n';
  };
  floats("v", p.attrib.vertices);
  floats("vn", p.attrib.normals);
  floats("vt", p.attrib.texcoords);
  // Faces in shape order: the loader walks all shapes' faces in sequence.
  s << "faces:";
  for (const tinyobj::shape_t& shape : p.shapes) {
    size_t offset = 0;
    for (size_t f = 0; f < shape.mesh.num_face_vertices.size(); ++f) {
      const unsigned n = shape.mesh.num_face_vertices[f];
      s << " [m" << (f < shape.mesh.material_ids.size() ? shape.mesh.material_ids[f] : -9);
      for (unsigned k = 0; k < n && offset + k < shape.mesh.indices.size(); ++k) {
        const tinyobj::index_t& c = shape.mesh.indices[offset + k];
        s << ' ' << c.vertex_index << '/' << c.texcoord_index << '/' << c.normal_index;
      }
      s << ']';
      offset += n;
    }
  }
  s << "\nmaterials:";
  for (const tinyobj::material_t& m : p.materials) s << ' ' << m.name << ' ' << m.diffuse[0] << ' ' << m.dissolve;
  return s.str();
}

struct Parses {
  bool accepted = false;
  std::string fast;     // the engine's reader, when it takes the file
  std::string engine;   // the library path of the engine (parseObjWithLibrary), or its refusal
  std::string library;  // tinyobjloader's LoadObj alone, when the engine's library path took the file
};

// The readers over `text`, with MTL files looked up in `dir`.
Parses parseAll(const std::string& text, const fs::path& dir, bool triangulate = true) {
  std::string base = dir.string();
  if (!base.empty() && base.back() != '/') base += '/';
  Parses out;
  {
    tinyobj::MaterialFileReader reader(base);
    ObjParse fast;
    out.accepted = parseCommonObj(text, &reader, triangulate, fast);
    if (out.accepted) out.fast = describe(fast);
  }
  try {
    tinyobj::MaterialFileReader reader(base);
    ObjParse engine;
    parseObjWithLibrary(text, "test.obj", &reader, triangulate, true, engine);
    out.engine = describe(engine);
  } catch (const std::runtime_error& e) {
    // The library is not run on what the engine refuses: its number reader
    // overflows a signed int on exponents of 2147483648 and 2147483649.
    out.engine = std::string("refused: ") + e.what();
    return out;
  }
  tinyobj::MaterialFileReader reader(base);
  ObjParse lib;
  std::istringstream in(text);
  lib.ok = tinyobj::LoadObj(&lib.attrib, &lib.shapes, &lib.materials, &lib.warning, &lib.error, &in, &reader,
                            triangulate, true);
  out.library = describe(lib);
  return out;
}

struct Fixture {
  const char* name;
  const char* text;
  bool accepted;          // whether the engine's reader takes it (else the library reads it)
  bool asLibrary = true;  // false where the engine reads the file otherwise than the library alone
};

const char* const kMtl =
    "newmtl red\nKd 1 0 0\nd 0.5\n"
    "newmtl blue\nKd 0 0 1\n"
    "newmtl dark red\nKd 0.5 0 0\n";

class ObjFastParser : public ::testing::TestWithParam<Fixture> {};

// Both engine readers read alike, and as the library alone where the
// engine does not mean to read otherwise.
TEST_P(ObjFastParser, ReadsAsTheLibraryOrDeclines) {
  const HX::Test::TempDir dir;
  HX::Test::writeFileBytes(dir.path() / "m.mtl", kMtl);
  const Fixture& f = GetParam();
  for (const bool triangulate : {true, false}) {
    const Parses p = parseAll(f.text, dir.path(), triangulate);
    ASSERT_EQ(p.accepted, f.accepted) << "triangulate " << triangulate;
    if (p.accepted) {
      EXPECT_EQ(p.fast, p.engine) << "triangulate " << triangulate;
    }
    if (f.asLibrary && !p.library.empty()) {
      EXPECT_EQ(p.engine, p.library) << "triangulate " << triangulate;
    }
  }
}

const char* const kSquare = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ObjFastParser,
    ::testing::Values(
        Fixture{"Triangles", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 3 2 1\n", true},
        Fixture{"AllCornerForms",
                "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvn 0 0 1\n"
                "f 1 2 3\nf 1/1 2/2 3/1\nf 1//1 2//1 3//1\nf 1/1/1 2/2/1 3/2/1\nf\t+1/+2/+1  2/1/1\t3/1/1  \n",
                true},
        Fixture{"RelativeIndices",
                "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf -3/-1/-1 -2/-1/-1 -1/-1/-1\n", true},
        Fixture{"NumberForms",
                "v -0 +3.1417e+2 -0.0E-3\nv 1.0324 -1.41 11e2\nv .5 -.25 7.\nv 1e-40 3e38 0.1234567890123\n"
                "vn 1 2 3 4\nvt 0.5 0.25 1\nv 1 2 3 0.1 0.2 0.3\nf 1 2 3\n",
                true},
        Fixture{"Quads", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 3 0\nf 1 2 3 4\nf 1 2 3 5\nf 5 1 2 3\n", true},
        Fixture{"Polygons",
                "v 0 0 0\nv 2 0 0\nv 2 2 0\nv 1 1 0\nv 0 2 0\nv -1 1 0\nf 1 2 3 4 5\nf 1 2 3 4 5 6\nf 6 5 4 3 2 1\n",
                true},
        Fixture{"Materials",
                "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nusemtl blue\nf 1 2 3\nusemtl red\nf 1 2 3\n"
                "usemtl nothing\nf 1 2 3\nusemtl   red  \nf 1 2 3\nusemtlblue\nf 3 2 1\n",
                true},
        // The library takes a name's first word only.
        Fixture{"MaterialNamesWithBlanks",
                "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl  dark red \nf 1 2 3\nusemtl   red extra\nf 1 2 3\n"
                "usemtl dark\tred\nf 1 2 3\nusemtl\tdark red\r\nf 1 2 3\n",
                true, false},
        // The library's ear clipping leaves most of such a face out.
        Fixture{"PolygonThroughACornerTwice",
                "v 0 0 0\nv 4 0 0\nv 4 4 0\nv 0 4 0\nv 1 1 0\nv 1 3 0\nv 3 3 0\nv 3 1 0\nf 1 2 3 4 1 5 6 7 8 5\n",
                true, false},
        // An outline that also crosses itself has nothing better than the
        // library's cut, which the engine's readers say may overlap.
        Fixture{"CrossingOutlineThroughACornerTwice",
                "v 0 0 0\nv 2 2 0\nv 2 0 0\nv 0 2 0\nv -1 -1 0\nv -2 0 0\nf 1 2 3 4 1 5 6\n", true, false},
        Fixture{"MaterialLibraries",
                "mtllib missing.mtl m.mtl\nmtllib m.mtl\nmtllib missing.mtl\nusemtl red\n"
                "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
                true},
        Fixture{"GroupsObjectsSmoothing",
                "o a\nv 0 0 0\nv 1 0 0\nv 0 1 0\ng g1 g2\nf 1 2 3\ng\t\ns 1\nf 1 2 3\ns off\no b\ng \nf 1 2 3\n", true},
        Fixture{"CommentsUnknownAndBlankLines",
                "# c\n\n   \n\t# c\nvp 1 2\ncstype bezier\nv 0 0 0 # c\nv 1 0 0\nv 0 1 0\nfoo\nf 1 2 3\n", true},
        Fixture{"CrLfAndNoFinalNewline", "v 0 0 0\r\nv 1 0 0\r\n\r\nv 0 1 0\r\nf 1 2 3", true},
        Fixture{"Empty", "", true},
        Fixture{"LoneCarriageReturn", "v 0 0 0\rv 1 0 0\nv 0 1 0\nf 1 2 3\n", false},
        Fixture{"Lines", "v 0 0 0\nv 1 0 0\nl 1 2\n", false},
        Fixture{"Points", "v 0 0 0\np 1\n", false},
        Fixture{"SkinWeights", "v 0 0 0\nvw 0 0 1\n", false},
        Fixture{"Tags", "t crease 1/1/0 1\n", false},
        Fixture{"MissingNumber", "v 0 0\n", false},
        Fixture{"UnreadableNumber", "v 0 nan 0\n", false},
        Fixture{"CommentInsteadOfNumber", "v 0 0 # 0\n", false},
        Fixture{"HugeExponent", "v 1e9999999999 0 0\n", false},
        Fixture{"ExponentJustBeyondInt", "v 0 1e2147483649 0\n", false},
        Fixture{"ColourExponentJustBeyondInt", "v 0 0 0 1 1 1e2147483648\n", false},
        Fixture{"DegenerateFace", "v 0 0 0\nv 1 0 0\nf 1 2\n", false},
        Fixture{"CommentAfterFace", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 # c\n", false},
        // Faces that name what the file does not hold are left out of the text
        // the library reads (which would keep them, or make items up for them).
        Fixture{"IndexOutOfRange", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", false, false},
        Fixture{"ZeroIndex", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", false},
        Fixture{"RelativeBeforeFirst", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -4 -2 -1\n", false, false},
        Fixture{"NormalNotRead", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1//1 2//1 3//1\n", false, false},
        Fixture{"EmptyTexcoordSlot", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/ 2/ 3/\n", false},
        Fixture{"FourComponentCorner", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1/1/1 2 3\n", false, false},
        Fixture{"LongIndex", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0000000001 2 3\n", false}),
    [](const ::testing::TestParamInfo<Fixture>& info) { return std::string(info.param.name); });

TEST(ObjFastParserNul, DeclinesNulBytes) {
  // The library ends a line at a NUL; the engine's reader leaves such files to it.
  const std::string text("v 0 0 0\nv 1 0 0\0 junk\nv 0 1 0\nf 1 2 3\n", 38);
  const Parses p = parseAll(text, fs::temp_directory_path());
  EXPECT_FALSE(p.accepted);
}

// Every OBJ file of the corpus and of assimp-testmodels: the engine's reader
// agrees with the library wherever it reads the file, and reads most of them.
void checkFiles(const fs::path& root) {
  size_t files = 0, accepted = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".obj" || !entry.is_regular_file()) continue;
    ++files;
    const Parses p = parseAll(HX::Test::readFileBytes(entry.path()), entry.path().parent_path());
    if (!p.accepted) continue;
    ++accepted;
    EXPECT_EQ(p.fast, p.engine) << entry.path();
  }
  EXPECT_GT(files, 0u);
  std::cout << accepted << " of " << files << " files read by the engine's reader\n";
  EXPECT_GE(2 * accepted, files) << accepted << " of " << files << " files read by the engine's reader";
}

TEST(ObjFastParserFiles, CorpusFilesReadAsByTheLibrary) {
  HX_REQUIRE_CORPUS(corpus);
  checkFiles(corpus);
}

TEST(ObjFastParserFiles, AssimpTestModelsReadAsByTheLibrary) {
  HX_REQUIRE_ASSIMP_MODELS(models);
  checkFiles(models);
}

}  // namespace
}  // namespace HX::Asset
