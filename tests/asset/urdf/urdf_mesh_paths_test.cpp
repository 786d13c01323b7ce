#include "asset/urdf/urdf_mesh_paths.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.h"
#include "urdf_test_support.h"

namespace HX::Asset::Detail {
namespace {

namespace fs = std::filesystem;
using HX::Test::ScopedEnv;
using HX::Test::writeFileBytes;
using ::testing::ElementsAre;

TEST(UrdfEnvironmentPaths, SplitsAtColonsAndDropsEmptyPieces) {
  {
    // Splitting gives four pieces, "/a", "", "/b" and "". The two empty ones must go, because an
    // empty path would act as a search root relative to the working directory.
    ScopedEnv env("HX_URDF_TEST_PATHS", "/a::/b:");
    EXPECT_THAT(environmentPaths("HX_URDF_TEST_PATHS"), ElementsAre(fs::path("/a"), fs::path("/b")));
  }
  {
    // Set but empty must give the same empty list as not set at all, which the std::nullopt case
    // below covers.
    ScopedEnv env("HX_URDF_TEST_PATHS", "");
    EXPECT_TRUE(environmentPaths("HX_URDF_TEST_PATHS").empty());
  }
  ScopedEnv env("HX_URDF_TEST_PATHS", std::nullopt);
  EXPECT_TRUE(environmentPaths("HX_URDF_TEST_PATHS").empty());
}

// Plain and file:// references resolve lexically, with no existence check.
struct LexicalCase {
  std::string uri;
  std::string expected;
};

class UrdfLexicalPath : public ::testing::TestWithParam<LexicalCase> {};

// The URDF need not exist, since its path alone supplies the base directory /data/r. For example
// "../meshes/base.stl" becomes /data/r/../meshes/base.stl and then /data/meshes/base.stl.
TEST_P(UrdfLexicalPath, ResolvesAgainstTheUrdfDirectory) {
  const std::optional<fs::path> p = resolveUrdfMeshPath(GetParam().uri, "/data/r/robot.urdf");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, fs::path(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, UrdfLexicalPath,
                         ::testing::Values(LexicalCase{"meshes/base.stl", "/data/r/meshes/base.stl"},
                                           LexicalCase{"../meshes/base.stl", "/data/meshes/base.stl"},
                                           LexicalCase{"./a/../b.obj", "/data/r/b.obj"},
                                           LexicalCase{"/opt//meshes/./base.stl", "/opt/meshes/base.stl"},
                                           LexicalCase{"file:///opt/meshes/base.stl", "/opt/meshes/base.stl"},
                                           LexicalCase{"file://meshes/base.stl", "/data/r/meshes/base.stl"}));

TEST(UrdfLexicalPath, RelativeUrdfPathIsTakenAgainstTheWorkingDirectory) {
  const fs::path expected = (fs::current_path() / "x" / "m.stl").lexically_normal();
  EXPECT_EQ(resolveUrdfMeshPath("m.stl", "x/robot.urdf"), expected);
  // The ".." in the URDF path and the one in the reference both have to cancel: x/y/.. is x, and
  // ../m.stl from there lands in the working directory itself.
  EXPECT_EQ(resolveUrdfMeshPath("../m.stl", "x/y/../robot.urdf"), fs::current_path().lexically_normal() / "m.stl");
}

// A small workspace on disk for package:// searches; the three search
// variables are cleared unless a test sets them.
class UrdfPackagePath : public ::testing::Test {
 protected:
  // Returns the full path so that a test can compare it with the result. The content is irrelevant
  // here because these tests resolve paths and load nothing.
  fs::path touch(const fs::path& relative) {
    const fs::path p = root() / relative;
    writeFileBytes(p, "solid x\nendsolid x\n");
    return p;
  }
  const fs::path& root() const { return dir_.path(); }
  // The URDF is given relative to the temporary root and is never written to disk; the search
  // needs its location, not its content.
  std::optional<fs::path> resolve(const std::string& uri, const fs::path& urdf) {
    return resolveUrdfMeshPath(uri, root() / urdf);
  }

  HX::Test::TempDir dir_;
  // Built before the test body runs, so a ScopedEnv inside a test overrides the cleared value and
  // is destroyed before this member.
  HX::Test::ClearedPackageSearchPaths env_;
};

TEST_F(UrdfPackagePath, MalformedPackageUrisGiveNothing) {
  touch("robot/robot");  // a file that a lax split could find
  // In turn: no slash after the package, nothing after the slash, no package name, neither part,
  // and a file part that is just "/". Joining an absolute right-hand side in std::filesystem
  // discards the left, so that last one would leave the package directory.
  for (const char* uri : {"package://robot", "package://robot/", "package:///m.stl", "package://", "package://robot//"}) {
    EXPECT_EQ(resolve(uri, "robot/urdf/r.urdf"), std::nullopt) << uri;
  }
}

TEST_F(UrdfPackagePath, UpwardWalkWinsOverTheSearchPaths) {
  const fs::path inWorkspace = touch("ws/src/arm/meshes/link.stl");
  touch("elsewhere/arm/meshes/link.stl");
  // This root holds a matching arm package too, so the expected path proves the order of the
  // search and not merely that something was found.
  ScopedEnv ros("ROS_PACKAGE_PATH", (root() / "elsewhere").string());
  EXPECT_EQ(resolve("package://arm/meshes/link.stl", "ws/src/arm/urdf/arm.urdf"), inWorkspace);
}

TEST_F(UrdfPackagePath, UpwardWalkFindsAPackageInsideAnAncestor) {
  // URDF outside the package: ws/robots/r.urdf, package at ws/arm.
  const fs::path mesh = touch("ws/arm/meshes/link.stl");
  // Starting in ws/robots/deep, the walk has to climb two levels to ws before a child directory
  // named arm appears.
  EXPECT_EQ(resolve("package://arm/meshes/link.stl", "ws/robots/deep/r.urdf"), mesh);
}

TEST_F(UrdfPackagePath, RosPackagePathRootIsThePackageOrItsParent) {
  const fs::path a = touch("share1/arm/meshes/a.stl");
  const fs::path b = touch("pkgs/arm/meshes/b.stl");
  // The first entry is a directory that contains arm, the second is arm itself. The trailing slash
  // matters because filename() of such a path is empty, so the package name cannot be compared
  // with it directly.
  ScopedEnv ros("ROS_PACKAGE_PATH", (root() / "share1").string() + ":" + (root() / "pkgs" / "arm").string() + "/");
  EXPECT_EQ(resolve("package://arm/meshes/a.stl", "robot/r.urdf"), a);
  EXPECT_EQ(resolve("package://arm/meshes/b.stl", "robot/r.urdf"), b);
}

TEST_F(UrdfPackagePath, AmentPrefixWinsOverColconPrefix) {
  const fs::path ament = touch("install_a/share/arm/m.stl");
  touch("install_c/share/arm/m.stl");
  const fs::path colconOnly = touch("install_c/share/arm/only.stl");
  ScopedEnv a("AMENT_PREFIX_PATH", (root() / "install_a").string());
  ScopedEnv c("COLCON_PREFIX_PATH", (root() / "install_c").string());
  EXPECT_EQ(resolve("package://arm/m.stl", "robot/r.urdf"), ament);
  // The first prefix has a share/arm directory but lacks this file. The search goes on to the next
  // prefix, so a miss is decided per file and not per package.
  EXPECT_EQ(resolve("package://arm/only.stl", "robot/r.urdf"), colconOnly);
  EXPECT_EQ(resolve("package://arm/none.stl", "robot/r.urdf"), std::nullopt);
}

TEST_F(UrdfPackagePath, OnlyRegularFilesMatch) {
  // A directory sits exactly where the mesh is expected, so a mere existence check would accept
  // it.
  fs::create_directories(root() / "arm" / "meshes" / "dir.stl");
  EXPECT_EQ(resolve("package://arm/meshes/dir.stl", "arm/urdf/r.urdf"), std::nullopt);
}

TEST_F(UrdfPackagePath, ResultIsAbsoluteAndNormalised) {
  const fs::path mesh = touch("arm/meshes/m.stl");
  ScopedEnv ros("ROS_PACKAGE_PATH", (root() / "x" / "..").string());
  const std::optional<fs::path> p = resolve("package://arm/meshes/./m.stl", "other/r.urdf");
  ASSERT_TRUE(p.has_value());
  // Path equality compares element by element, so a "." left over from the URI would make this
  // fail even though both paths lead to the same file.
  EXPECT_EQ(*p, mesh.lexically_normal());
  EXPECT_TRUE(p->is_absolute());
}

TEST(UrdfMeshScale, AcceptsMirroringAndRejectsZeroOrNonFinite) {
  EXPECT_NO_THROW(validateMeshScale({1, -1, 1}, "m.stl"));
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The bad value sits in a different component each time (y, x, z), so a check that skips one
  // axis is caught. The text is the scale as the message prints it, with whole floats shown
  // without decimals.
  const std::pair<Eigen::Vector3f, const char*> invalid[] = {
      {{1, 0, 1}, "1 0 1"}, {{inf, 1, 1}, "inf 1 1"}, {{1, 1, nan}, "1 1 nan"}};
  for (const auto& [s, text] : invalid) {
    EXPECT_THAT([&] { validateMeshScale(s, "meshes/m.stl"); },
                ::testing::ThrowsMessage<std::runtime_error>("URDF mesh has an invalid scale: meshes/m.stl: '" +
                                                             std::string(text) +
                                                             "' (expected three finite non-zero numbers)"));
  }
}

class UrdfCollisionMeshFile : public HX::Test::NoUnexpectedWarnings {
 protected:
  HX::Test::TempDir dir_;
};

TEST_F(UrdfCollisionMeshFile, ExtensionDecidesTheLoaderWhateverItsCase) {
  const fs::path stl = dir_.path() / "LINK.STL";
  HX::Test::writeFileBytes(stl, HX::Test::binaryStl(HX::Test::cubeTriangles()));
  const HX::Scene::MeshData mesh = loadCollisionMesh(stl);
  // 36 indices are 12 triangles of three. The 24 positions are four corners for each of six faces:
  // the two triangles of a face share corners, but neighbouring faces do not.
  EXPECT_EQ(mesh.indices.size(), 36u);
  EXPECT_EQ(mesh.positions.size(), 24u);

  const fs::path obj = dir_.path() / "tri.Obj";
  writeFileBytes(obj, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  EXPECT_EQ(loadCollisionMesh(obj).indices.size(), 3u);
}

// Files never read (another format, a path that does not open) throw
// UnreadableMeshFile, which importers may survive; a file read and found
// wanting throws a plain runtime_error. Every message names the whole path.
TEST_F(UrdfCollisionMeshFile, RefusalsNameTheWholePath) {
  const fs::path dae = dir_.path() / "link.dae";
  writeFileBytes(dae, "<COLLADA/>");
  const fs::path bare = dir_.path() / "link";
  // An empty file without an extension gets the same message as the .dae file, so the refusal
  // comes from the name and not from the content.
  writeFileBytes(bare, "");
  for (const fs::path& p : {dae, bare}) {
    EXPECT_THAT([&] { loadCollisionMesh(p); },
                ::testing::ThrowsMessage<UnreadableMeshFile>("Unsupported URDF collision mesh extension: " + p.string()));
  }
  const fs::path missing = dir_.path() / "missing.stl";
  EXPECT_THAT([&] { loadCollisionMesh(missing); },
              ::testing::ThrowsMessage<UnreadableMeshFile>("URDF collision mesh does not open: " + missing.string() +
                                                           ": No such file or directory"));
  // The name passes the extension check, so the refusal must come from the file type. On Linux a
  // stream can open a directory and fail only when reading, hence a message of its own. The second
  // argument replaces "URDF" at the start of the message.
  const fs::path folder = dir_.path() / "folder.obj";
  fs::create_directories(folder);
  EXPECT_THAT([&] { loadCollisionMesh(folder, "MJCF"); },
              ::testing::ThrowsMessage<UnreadableMeshFile>("MJCF collision mesh does not open: " + folder.string() +
                                                           ": is a directory"));
  const fs::path empty = dir_.path() / "empty.stl";
  // 84 bytes are the 80-byte header plus a four-byte triangle count of zero.
  writeFileBytes(empty, std::string(84, '\0'));  // binary STL with zero triangles
  // Written out by hand because ThrowsMessage<std::runtime_error> would also accept a derived
  // exception. The specific handler has to come first, and the failure after the call catches a
  // loader that returns normally.
  try {
    loadCollisionMesh(empty);
    ADD_FAILURE() << "no exception";
  } catch (const UnreadableMeshFile& e) {
    ADD_FAILURE() << "a file that was read is not unreadable: " << e.what();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "URDF collision mesh has no triangles: " + empty.string());
  }
}

// An OBJ of vertices only: refused by default (URDF), its convex hull where
// the caller asks (MJCF), and refused there too when the vertices bound no
// volume; an STL without triangles stays refused.
TEST_F(UrdfCollisionMeshFile, FacelessObjIsRefusedOrTakenAsItsHull) {
  const fs::path points = dir_.path() / "points.obj";
  // The first four points form a tetrahedron. The fifth lies inside it, as its coordinates sum to
  // 0.3 and the slanted face is at 1, so it must not show in the hull: 4 faces times 3 gives 12
  // indices.
  writeFileBytes(points, "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nv 0.1 0.1 0.1\n");
  EXPECT_THAT([&] { loadCollisionMesh(points); },
              ::testing::ThrowsMessage<std::runtime_error>("URDF collision mesh has no triangles: " + points.string()));
  const HX::Scene::MeshData hull = loadCollisionMesh(points, "MJCF", FacelessMesh::CONVEX_HULL);
  EXPECT_EQ(hull.indices.size(), 12u);
  EXPECT_EQ(hull.positions.size(), 12u);  // flat-shaded: three vertices per face
  EXPECT_EQ(hull.normals.size(), hull.positions.size());
  EXPECT_EQ(hull.uvs.size(), hull.positions.size());
  EXPECT_EQ(hull.tangents.size(), hull.positions.size());

  const fs::path flat = dir_.path() / "flat.obj";
  // Four distinct points, but all at z = 0, so the count alone does not make a hull possible.
  writeFileBytes(flat, "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n");
  EXPECT_THAT([&] { loadCollisionMesh(flat, "MJCF", FacelessMesh::CONVEX_HULL); },
              ::testing::ThrowsMessage<std::runtime_error>(
                  "MJCF collision mesh has no triangles, and its 4 vertices have no convex hull (fewer than four "
                  "distinct points, or all in one plane): " + flat.string()));
  const fs::path empty = dir_.path() / "empty.stl";
  writeFileBytes(empty, std::string(84, '\0'));
  // Asking for a hull changes nothing for this file: the message is the ordinary one, without the
  // part about vertices.
  EXPECT_THAT([&] { loadCollisionMesh(empty, "MJCF", FacelessMesh::CONVEX_HULL); },
              ::testing::ThrowsMessage<std::runtime_error>("MJCF collision mesh has no triangles: " + empty.string()));
}

}  // namespace
}  // namespace HX::Asset::Detail
