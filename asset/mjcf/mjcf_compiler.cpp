/*
 * Folds a model's compiler elements into one Compiler record, and reads the orientation an element
 * gives as a unit quaternion. Settings accumulate: each element overwrites just what it gives, and
 * the mesh folder is resolved once the last has been read. The record has to be complete before
 * orientations are read, because their angles are multiplied by its angleFactor and Euler angles
 * follow its eulerSeq. An orientation form that cannot be used is passed over for the next one,
 * not refused.
 */
#include "asset/mjcf/mjcf_compiler.h"

#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "asset/attribute_numbers.h"

namespace HX::Asset::Mjcf {
namespace {

// The directory against which mesh files are resolved, kept as text: the
// model's directory (with its separator) joined with `meshdir`.
std::string resolveMeshDir(const std::string& modelPath, const char* meshdir) {
  // The separator stays on the directory so that plain concatenation works: "models/a.xml" with
  // meshdir "meshes" gives "models/meshes". A bare file name gives an empty directory, which
  // leaves the folder relative.
  const size_t slash = modelPath.find_last_of("/\\");
  const std::string modelDir = slash == std::string::npos ? "" : modelPath.substr(0, slash + 1);
  if (meshdir == nullptr) return modelDir;
  const std::string_view dir(meshdir);
  // One leading "./" is dropped; "../meshes" does not match and is appended as it stands.
  if (dir.starts_with("./")) return modelDir + std::string(dir.substr(2));
  if (dir.starts_with("/")) return std::string(dir);
  return modelDir + std::string(dir);
}

// Repeated axes and mixed case pass, so "zXz" is accepted.
bool isEulerSeq(std::string_view seq) {
  if (seq.size() != 3) return false;
  for (char c : seq) {
    if (std::string_view("xyzXYZ").find(c) == std::string_view::npos) return false;
  }
  return true;
}

Eigen::Quaternionf rotationAbout(char axis, float angle) {
  // Bit 0x20 makes an ASCII letter lower case: 'Y' (0x59) becomes 'y' (0x79), which gives 1.
  // Letters other than x, y and z would index outside the three axes; isEulerSeq keeps them out of
  // eulerSeq.
  const int i = (axis | 0x20) - 'x';  // lower case x, y, z -> 0, 1, 2
  return Eigen::Quaternionf(Eigen::AngleAxisf(angle, Eigen::Vector3f::Unit(i)));
}

}  // namespace

Compiler readCompiler(const XMLElement* root, const std::string& path, ImportDiagnostics& diagnostics) {
  Compiler compiler;
  const char* meshdir = nullptr;
  for (const XMLElement* c = root->FirstChildElement("compiler"); c; c = c->NextSiblingElement("compiler")) {
    // assetdir sets the mesh (and texture) folder where it is read; a
    // meshdir, on the same element or a later one, then takes precedence.
    if (const char* dir = c->Attribute("assetdir")) meshdir = dir;
    if (const char* dir = c->Attribute("meshdir")) meshdir = dir;
    // Keywords are MuJoCo's words here (refuseUnknownKeywords checked them).
    if (const char* angle = c->Attribute("angle")) {
      compiler.angleFactor = std::string_view(angle) == "radian" ? 1.0f : kDegree;
    }
    if (const char* inertia = c->Attribute("inertiafromgeom")) {
      const std::string_view word = inertia;
      compiler.inertiaFromGeom = word == "false"  ? Compiler::InertiaFromGeom::FALSE
                                 : word == "true" ? Compiler::InertiaFromGeom::TRUE
                                                  : Compiler::InertiaFromGeom::AUTO;
    }
    if (const char* exact = c->Attribute("exactmeshinertia")) {
      compiler.meshInertia =
          std::string_view(exact) == "true" ? Detail::MeshInertia::EXACT : Detail::MeshInertia::LEGACY;
    }
    for (auto [attribute, flag] : {std::pair{"fitaabb", &compiler.fitAabb},
                                   std::pair{"autolimits", &compiler.autoLimits},
                                   std::pair{"discardvisual", &compiler.discardVisual},
                                   std::pair{"balanceinertia", &compiler.balanceInertia}}) {
      // An absent attribute leaves the flag alone; "false" clears it, which is how autolimits
      // loses its default of true.
      if (const char* w = c->Attribute(attribute)) *flag = std::string_view(w) == "true";
    }
    // A blank value keeps the range read so far, while one number or three are refused.
    if (const char* range = c->Attribute("inertiagrouprange"); !Detail::isBlankText(range)) {
      const Detail::TokenList<int> groups = Detail::readAllIntegers(range);
      if (!groups.badToken.empty() || groups.values.size() != 2) {
        refuseAttribute(c, "inertiagrouprange", "two integers: the lowest and the highest group whose geoms weigh");
      }
      compiler.inertiaGroupMin = groups.values[0];
      compiler.inertiaGroupMax = groups.values[1];
    }
    if (const std::optional<float> total = readScalar(c, "settotalmass")) {
      compiler.totalMass = *total;
      // Kept in step with the value, so that messages name the element whose total is in force.
      compiler.totalMassElement = describeElement(c);
    }
    for (auto [attribute, bound] : {std::pair{"boundmass", &compiler.boundMass},
                                    std::pair{"boundinertia", &compiler.boundInertia}}) {
      if (const std::optional<float> v = readScalar(c, attribute)) {
        // Checked before the store, so a negative bound never reaches the record.
        refuseNegative(c, attribute, {*v});
        *bound = *v;
      }
    }
    if (const char* seq = c->Attribute("eulerseq")) {
      if (isEulerSeq(seq)) {
        compiler.eulerSeq = seq;
      } else {
        diagnostics.warnings.push_back(
            fmt::format("compiler eulerseq '{}' is not three of x, y, z, X, Y, Z; 'xyz' is used", seq));
      }
    }
  }
  compiler.meshDir = resolveMeshDir(path, meshdir);
  return compiler;
}

std::optional<Orientation> ownOrientation(const XMLElement* e, const Compiler& compiler) {
  if (const std::vector<float> q = readList(e, "quat"); q.size() >= 4) {
    // The file gives w first, as Eigen's constructor takes it. "2 0 0 0" has n = 2 and becomes the
    // identity; a zero or non-finite norm falls through to the next form.
    const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (n > 1e-6f && std::isfinite(n)) {
      return Orientation{Eigen::Quaternionf(q[0] / n, q[1] / n, q[2] / n, q[3] / n), OrientationForm::QUAT};
    }
  }
  if (const std::vector<float> a = readList(e, "axisangle"); a.size() >= 4) {
    // The angle needs its own finite check, since unitVector sees the axis alone.
    if (const auto axis = unitVector({a[0], a[1], a[2]}); axis && std::isfinite(a[3])) {
      return Orientation{Eigen::Quaternionf(Eigen::AngleAxisf(a[3] * compiler.angleFactor, *axis)),
                         OrientationForm::AXISANGLE};
    }
  }
  if (const std::vector<float> xy = readList(e, "xyaxes"); xy.size() >= 6) {
    const auto x = unitVector({xy[0], xy[1], xy[2]});
    if (x) {
      const Eigen::Vector3f yRaw(xy[3], xy[4], xy[5]);
      // Takes out the part of y along x: x = (1,0,0) and y = (1,1,0) leave (0,1,0). A y parallel
      // to x leaves no direction, and the form is passed over.
      if (const auto y = unitVector(yRaw - x->dot(yRaw) * *x)) {
        Eigen::Matrix3f m;
        m.col(0) = *x;
        m.col(1) = *y;
        // The cross product makes the axes right-handed, so the matrix is a rotation and not a
        // reflection, which no quaternion can express.
        m.col(2) = x->cross(*y);
        return Orientation{normalizedOrSelf(Eigen::Quaternionf(m)), OrientationForm::XYAXES};
      }
    }
  }
  if (const std::vector<float> z = readList(e, "zaxis"); z.size() >= 3) {
    if (const auto axis = unitVector({z[0], z[1], z[2]})) {
      // This is the shortest turn from +Z to the axis; zaxis alone does not fix the spin about it.
      Orientation o{Eigen::Quaternionf::FromTwoVectors(Eigen::Vector3f::UnitZ(), *axis), OrientationForm::ZAXIS};
      o.zaxis = *axis;
      return o;
    }
  }
  if (const std::vector<float> eu = readList(e, "euler"); eu.size() >= 3) {
    // Lower-case axes turn with the frame (intrinsic, multiplied on the
    // right), upper-case ones stay fixed (extrinsic, on the left).
    Eigen::Quaternionf q = Eigen::Quaternionf::Identity();
    for (int i = 0; i < 3; ++i) {
      const char axis = compiler.eulerSeq[static_cast<size_t>(i)];
      const Eigen::Quaternionf r = rotationAbout(axis, eu[static_cast<size_t>(i)] * compiler.angleFactor);
      // Upper-case letters sort before 'a' in ASCII. Thus "xyz" builds Rx * Ry * Rz, and "XYZ"
      // builds Rz * Ry * Rx.
      q = axis >= 'a' ? q * r : r * q;
    }
    // The angles were not checked, and an infinite one shows up here as NaN coefficients.
    if (q.coeffs().allFinite()) return Orientation{normalizedOrSelf(q), OrientationForm::EULER};
  }
  return std::nullopt;
}

std::optional<Orientation> orientationOf(const Attributes& a, const Compiler& compiler) {
  std::optional<Orientation> found;
  // Each source is tried in all five forms before the next, so an element's own euler wins over
  // its class's quat. Returning true ends the search.
  a.forEachSource([&](const XMLElement* e) {
    found = ownOrientation(e, compiler);
    return found.has_value();
  });
  return found;
}

}  // namespace HX::Asset::Mjcf
