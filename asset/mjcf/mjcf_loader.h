#pragma once
// MJCF (MuJoCo XML) robot import: reads an MJCF file into an importer-neutral
// ArticulationDesc plus the warnings met on the way.
//
// Bodies are the first top-level <body> of the <worldbody> and its
// descendants, numbered by a depth-first ("DFS", pre-order, children in
// document order) or breadth-first ("BFS") walk exactly as
// SkeletonTree::skelFromMJCFElement numbers them; every geom, site, joint and
// inertial is filed under its own body element's index. The worldbody's
// other top-level bodies, which one tree cannot hold, are dropped with all
// they hold, named in one warning. Default classes
// (the top-level <default> sections included, as class "main", the root of
// every chain, and childclass) fill what an element leaves open, a geom's
// mesh included; a size given in part keeps its class's remaining numbers.
// As MuJoCo reads them, several top-level <default> sections are read in
// document order, and a nested class starts from its enclosing class as it
// stands where the nested class is written. Hinge joints
// become REVOLUTE axes, slide joints PRISMATIC, ball joints three orthogonal
// REVOLUTE axes, free joints nothing. MuJoCo turns a body about a hinge's
// axis through the hinge's pos and about a ball's pos; the description
// turns it about its origin, so the description's frame of a body sits at
// its joints' pivot, the one point on every hinge's axis and at every ball's
// pos (a slide's pos moves nothing): the body's position in its parent gains
// R·pivot, and what it holds (geoms, visuals, sites, its centre of mass) and
// its children's positions lose the pivot. Everything then lies where MuJoCo
// puts it, in every pose, while a body's frame (a link's position) may differ
// from MuJoCo's by the pivot. A body whose joints turn it about no one point,
// or whose joints are more than three axes, is a chain of links, as MuJoCo
// moves a body by its joints in file order, each about its own anchor: one
// massless link per joint but the last ("<body>:<joint>", made unique), at
// its anchor and turned as the body is, then the body's own link, at its
// last joint's anchor, holding its mass, shapes, visuals and sites; the
// chain's links come right before their body in either numbering, so the
// DOFs keep the file's order. A joint is limited, as MuJoCo has it,
// when it says limited="true" or, under limited="auto" (the default) and the
// compiler's autolimits (on unless "false"), when it has a range; any other
// joint is unlimited (limits -/+JointDesc::kNoLimit), whatever range it
// gives. Primitive geoms become collision shapes, mesh geoms visuals or
// convex collision meshes (STL, OBJ, found in the compiler's meshdir, or its
// assetdir, or given inline by a mesh's vertex and face data, a visual then
// carrying it in mesh_data; loaded once per source and effective scale and
// shared; a mesh of vertices only is their convex hull, which a visual of it
// also carries; an OBJ of several objects or groups is, as MuJoCo compiles
// it, its first one's faces, weighed and drawn, colliding as the hull of
// every vertex of the file, with a warning); a geom that collides with
// nothing (contype and conaffinity 0, its own or its classes') is only a
// visual, a primitive one
// carrying its display mesh in mesh_data (one mesh shared by every
// primitive of one kind and size; the description's meshes are never
// modified); under the compiler's discardvisual="true" such a geom is
// dropped, its mass staying with its body. A visual's colour is the geom's
// rgba (its own or its class's) unless that is MuJoCo's default grey and the
// geom names a material, then the material's rgba. Inertials are
// diagonalised into principal moments and frames; without one, a body's
// mass and inertia come from its geoms, each by its mass or its density
// (1000 kg/m^3 unless given), as MuJoCo's default inertiafromgeom="auto" has
// it; with "false" a body without one weighs nothing, and with "true" its
// geoms override its <inertial> where they weigh anything. A body with no
// mass moves nothing when welded; one that moves on its joints with nothing
// of mass welded to it (which MuJoCo refuses) is given InertialDesc's default
// mass, with a warning (naming the <frame>, <replicate> or <attach> that
// holds what MuJoCo would weigh, where one does); an <inertial> that gives
// such a body a mass or moment below MuJoCo's 1e-15 is refused.
// Ellipsoids, which get no collision shape, count too, and so do mesh geoms,
// visual or collision, weighed as their mesh asset's inertia mode says
// (MuJoCo's default "legacy", "exact", "convex", "shell"; the compiler's
// exactmeshinertia="true" makes "exact" the default; see
// asset/mesh_inertia.h); a mesh the mode cannot weigh adds nothing, with a
// warning naming it. Masses and moments are the compiler's boundmass and
// boundinertia at least, and otherwise as computed (in double precision: a
// body's total, centre or moments beyond single precision is refused); a
// positive settotalmass then scales every body's mass and moments by one
// factor so that they total it. Equality constraints,
// tendons and actuators, which the description cannot hold, are dropped
// with one warning per kind; composition elements that MuJoCo expands when
// it compiles a model (<attach>, <frame>, <replicate>, <composite>,
// <flexcomp>) are not expanded, each with a warning, and what they hold is
// not imported. An element or attribute name that MuJoCo does not know
// (a typo) where the importer reads the model gets one warning, naming it,
// its element and line.
//
// Includes: every <include file="..."> (at any depth) is replaced by the
// top-level elements of the file it names, as MuJoCo reads it: the path is
// relative to the model file's directory (for nested includes too), a file
// is included at most once, and the model's compiler settings (meshdir
// included) apply to what the includes bring in. Several top-level
// <worldbody> sections are read as one.
//
// Numbers: an absent (or blank) attribute takes its default or its class's
// value; a present one must hold the finite numbers the attribute takes
// (pos 3, quat 4, size 1 to 3, ...; integers for contype, conaffinity and
// condim), masses, densities, diagonal inertias and the compiler's bounds
// must not be negative, a limited joint's range's lower end not above its
// upper end, and every keyword the importer reads (the compiler's angle,
// inertiafromgeom, autolimits, fitaabb, discardvisual and exactmeshinertia,
// a joint's type and limited, a geom's and a site's type) one of the words
// MuJoCo takes, exactly as it spells them, anywhere in the file (unused
// default classes too), and a mesh's inertia one of its words; a fitted geom's fitscale positive and a
// fitted shape's or an ellipsoid's sizes within single precision; a mesh's
// inline data must be what MuJoCo takes (counts, indices in range, finite
// numbers). A geom naming a mesh that the file does not
// define or gives no data, as MuJoCo refuses it, or one of MuJoCo's builtin
// meshes, which the importer does not generate, is refused; so are a
// fullinertia that is not positive definite (an eigenvalue below 1e-14), a
// springdamper that is not two numbers both positive (or "0 0"), and the
// joints MuJoCo refuses (an axis of length 1e-7 or less, more than six
// degrees of freedom in one body, a free joint beside another joint or below
// the top-level body, a ball followed by a rotation) and a hinge's or ball's
// pos whose squared distance from its body's origin is beyond single
// precision, naming the element, its line and the attribute or rule.
//
// Units: every length is the file's value (metres) times `scale`; hinge
// limits are radians (the compiler's angle unit converted); mass and inertia
// are taken as written. The file is read as Z up, X forward and re-expressed
// in the target coordinate system.
//
// Throws std::invalid_argument for a bad scale or target, and
// std::runtime_error for a bad order and for a file that cannot be read, has
// no worldbody or root body, or holds what the rules above refuse: then the
// message is "Failed to load MJCF file: <path>: <reason>", the reason naming
// the XML error and its line, the include chain, the element (with its line,
// and the included file it comes from), attribute and text, or, for a
// worldbody whose bodies are all inside <frame>, <replicate> or <attach>,
// those elements, which are not expanded.
// Nothing partial is ever returned.

#include <string>

#include "asset/articulation_desc.h"
#include "foundation/glm_utils.h"

namespace HX::Asset {

struct MJCFImportResult {
  ArticulationDesc articulation;
  ImportDiagnostics diagnostics;
};

class MJCFLoader {
 public:
  MJCFLoader() = delete;

  // Imports without printing anything.
  static MJCFImportResult parseIntoData(const std::string& path, float scale, const std::string& order,
                                        HX::Utils::CoordinateSystem target);
  // As parseIntoData, then prints the warning block ("MJCFLoader <path>
  // warnings (n):") on standard error when there are warnings.
  static MJCFImportResult parse(const std::string& path, float scale, const std::string& order,
                                HX::Utils::CoordinateSystem target);
  // The articulation of parse (warnings printed, then dropped).
  static ArticulationDesc load(const std::string& path, float scale, const std::string& order,
                               HX::Utils::CoordinateSystem target);
};

}  // namespace HX::Asset
