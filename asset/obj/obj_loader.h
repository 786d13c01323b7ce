#pragma once
// The Wavefront OBJ importer, with the file's MTL materials. It returns
// finished meshes (missing normals and uvs filled in, welded by exact
// attributes, tangents generated); positions are in the file's own units and
// axes, untouched.
//
// The loader behind every OBJ mesh reference of the robot importers and the
// visual bridges. It keeps no state and may run on any thread.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <tiny_obj_loader.h>

#include "scene/mesh_data.h"

namespace HX::Asset {

// One MTL material. Colours are r, g, b, a. Texture paths are resolved
// against the OBJ file's directory (not the MTL search path) and lexically
// normalised; an absent map is an empty path.
struct ObjMaterialInfo {
  std::string name;
  std::array<float, 4> ambient_color{0.0f, 0.0f, 0.0f, 1.0f};   // Ka, alpha 1
  std::array<float, 4> diffuse_color{0.0f, 0.0f, 0.0f, 1.0f};   // Kd, alpha = dissolve (d)
  std::array<float, 4> specular_color{0.0f, 0.0f, 0.0f, 1.0f};  // Ks, alpha 1
  float shininess = 0.0f;                                       // Ns
  std::string diffuse_texture_path;   // map_Kd
  std::string specular_texture_path;  // map_Ks
  std::string alpha_texture_path;     // map_d
  std::string normal_texture_path;    // norm, else bump / map_bump
  bool has_diffuse_texture = false;
  bool has_specular_texture = false;
  bool has_alpha_texture = false;
  bool has_normal_texture = false;
};

// The faces of one material id.
struct ObjMeshSubsetInfo {
  std::string name;         // the material's name, or "default" when the id indexes no material
  int material_index = -1;  // the face material id as parsed: -1, a valid index, or beyond the list
  HX::Scene::MeshData mesh_data;
};

struct ObjMeshInfo {
  HX::Scene::MeshData mesh_data;           // every face of every shape
  std::vector<ObjMaterialInfo> materials;  // in MTL order; face material ids index this list
  std::vector<ObjMeshSubsetInfo> subsets;  // one per distinct face material id, ascending
  int primary_material_index = -1;         // material used by most faces (lowest on a tie); -1 if none
};

struct ImportDiagnostics;  // asset/articulation_desc.h

// What an OBJ load takes of the file's material libraries, and where the
// reader's own messages go.
struct ObjReadOptions {
  // False for a caller that takes no material (collision meshes, display
  // meshes coloured by their robot description): mtllib and usemtl
  // statements are skipped, no MTL file is opened and nothing is said about
  // materials; every face has material id -1.
  bool read_materials = true;
  // The reader's warnings (a missing or unreadable MTL file, an unknown
  // material, a mended MTL number, faces it drops, faces that name what the
  // file does not hold, a file of vertices, points or lines and no face) as
  // one warning per file, "OBJ file '<path>': <warning>;
  // <warning>..." (each distinct text once, the first eight and a count of
  // the rest, and a warning already present is not added again); null prints
  // them instead, once per load, to standard output after "TinyObjReader: "
  // (of the mended MTL numbers, the first eight of each file and kind, then
  // "<kind>: <count> more, mended alike").
  ImportDiagnostics* diagnostics = nullptr;
};

// Loads an OBJ and returns its whole welded mesh (materials and subsets are
// discarded). Files of the common OBJ subset are read by the engine's own
// reader, every other file by tinyobjloader, both alike (obj_fast_parser.h):
// as tinyobjloader reads them, but that a usemtl name is the rest of its line
// and that a polygon whose outline passes twice through a corner (a hole
// joined by a bridge edge) is cut into the triangles that cover it. Without
// `config` the reader triangulates ("simple"), reads vertex colours and looks
// for MTL files next to the OBJ. A file of vertices, points or lines and no
// face gives an empty mesh and a warning ("no faces, only <n> vertices, which
// give no triangles"), and faces that name a vertex, normal or texture
// coordinate the file does not hold are left out with one ("<k> of <n> faces
// name what the file does not hold and give no triangles (the first names v
// <i>; the file holds <m>)"). UTF-8 byte-order marks at the start, one or
// more, are skipped.
// Throws std::runtime_error "TinyObjReader failed to load '<path>': <reason>"
// when the file cannot be parsed, "OBJ file '<path>' is UTF-16 little-endian
// text ..." (or another UTF-16 or UTF-32 byte-order mark), and refuses files
// the parser would read wrong or slowly (see obj_prescan.h): a v, vn or vt
// number that does not read ("Unreadable OBJ number in '<path>' at line <n>:
// '<token>'") or is not finite ("Non-finite OBJ coordinate in '<path>': v <k>
// reads as <x y z>"), and faces of more than 255 corners that are no fan
// around their first corner, or any such face without triangulation ("OBJ
// face at line <n> of '<path>' has <corners> corners ..."). An MTL file
// never refuses the mesh (one in UTF-16 or UTF-32 gives no material and a
// warning):
// numbers its reader would take wrong (non-finite, unreadable, negative
// colours or shininess) are dropped or clamped to 0 with a warning naming
// the file, line and keyword (obj_prescan.h); colours above 1 are valid.
HX::Scene::MeshData loadObj(std::string path, std::optional<tinyobj::ObjReaderConfig> config = std::nullopt,
                            const ObjReadOptions& options = {});

// As loadObj, and also the materials and one mesh per face material id.
// Faces that name a corner beyond the file's attribute lists are dropped
// (the parser reports those as warnings).
ObjMeshInfo loadObjWithMaterials(std::string path, std::optional<tinyobj::ObjReaderConfig> config = std::nullopt,
                                 const ObjReadOptions& options = {});

// What an MJCF mesh takes of an OBJ file, as MuJoCo 4.0.1 compiles one: the
// faces of the file's first object or group that holds faces (o and g
// alike: a new one begins at each o or g statement after a face, so faces
// before the first o or g are the first, and an object without faces is
// passed over), and every vertex of the file, which MuJoCo keeps in the
// mesh: its convex hull, what the mesh collides with, spans them all.
struct ObjFirstObject {
  HX::Scene::MeshData mesh;  // the first object's faces, finished as loadObj finishes its mesh
  size_t objects_left_out = 0;  // the objects and groups with faces after it
  // Every position of the file's v statements, in file order, when the
  // first object's faces leave one unused (other objects' vertices, stray
  // ones); empty when `mesh` holds them all.
  std::vector<glm::vec3> vertices;
};

// Loads an OBJ as loadObj does without a reader configuration, keeping the
// first object's faces only (ObjFirstObject). Throws as loadObj throws.
ObjFirstObject loadObjFirstObject(const std::string& path, const ObjReadOptions& options = {});

// The positions of an OBJ's "v" statements in file order, whether or not a
// face uses them: all that a file of vertices only holds. Prints nothing
// (its materials are of no use here); throws as loadObj does for a file that
// does not parse or holds a non-finite or unreadable number.
std::vector<glm::vec3> loadObjVertices(const std::string& path);

// Whether `path` names an OBJ file (by its case-insensitive extension) that
// holds no face statement: a mesh given by its vertices only, which MJCF
// takes as their convex hull. Reads the file's last 64 KiB (where an OBJ's
// faces usually are), and only when those hold none the file up to its
// first face; false for another extension, an empty file and one that
// cannot be read.
bool isVerticesOnlyObj(const std::string& path);

// Whether `path` names an OBJ file (by its case-insensitive extension) of
// more than one object or group with faces, as the parser splits a file
// (ObjFirstObject), told by a scan of its statements without parsing; false
// for another extension and a file that cannot be read.
bool holdsSeveralObjObjects(const std::string& path);

}  // namespace HX::Asset
