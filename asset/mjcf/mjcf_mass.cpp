#include "asset/mjcf/mjcf_mass.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "asset/attribute_numbers.h"
#include "asset/description_frames.h"
#include "asset/mjcf/mjcf_bodies.h"
#include "asset/mjcf/mjcf_geoms.h"

namespace HX::Asset::Mjcf {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kFourThirdsPi = 4.1887903f;
constexpr float kMinPrincipalMoment = 1e-8f;
// The least mass (kg) and principal moment (kg·m²) MuJoCo accepts for a body
// that moves: its mjMINVAL.
constexpr float kMuJoCoMinimum = 1e-15f;
// The least eigenvalue (kg·m²) MuJoCo accepts of a fullinertia, on any body:
// its mjEPS.
constexpr double kLeastFullInertiaEigenvalue = 1e-14;

// The principal moments and frame of a body tensor, worked out in double so
// that a tensor beyond single precision is seen as such. A tensor that is
// already diagonal keeps its axes (and so the order of its moments).
std::optional<Detail::PrincipalInertiaOf<double>> principalFrameOf(const Eigen::Matrix3d& tensor) {
  const double scaleOf = tensor.diagonal().cwiseAbs().maxCoeff();
  const double offDiagonal = std::max({std::abs(tensor(1, 0)), std::abs(tensor(2, 0)), std::abs(tensor(2, 1))});
  if (tensor.allFinite() && offDiagonal <= 1e-6 * scaleOf) {
    return Detail::PrincipalInertiaOf<double>{tensor.diagonal(), Eigen::Quaterniond::Identity()};
  }
  return Detail::principalInertia(tensor);
}

// Whether every value is within single precision's finite range (compared
// in double: converting a double beyond it is undefined).
template <typename Derived>
bool fitsFloat(const Eigen::MatrixBase<Derived>& values) {
  return (values.array().abs() <= double(FLT_MAX)).all();
}
bool fitsFloat(double value) { return std::abs(value) <= double(FLT_MAX); }

// The compiler's lower bounds applied, as MuJoCo applies them to every body.
InertialDesc bounded(const Compiler& compiler, InertialDesc desc) {
  desc.mass = std::max(desc.mass, compiler.boundMass);
  desc.diag_inertia = desc.diag_inertia.cwiseMax(compiler.boundInertia);
  return desc;
}

// The numbers of an attribute that readList has checked, in double
// precision, as MuJoCo reads them.
std::vector<double> readDoubles(const XMLElement* e, const char* attribute) {
  return Detail::readAllDoubles(e->Attribute(attribute)).values;
}

// Principal moments (kg·(import unit)², in double as the file gives them)
// bounded by the compiler's boundinertia, then held to the triangle
// inequality A + B >= C exactly, as MuJoCo holds them (in that order, and
// without slack): moments that break it are refused (FileRefusal), naming
// the attribute that gives them, or, under the compiler's balanceinertia,
// given their mean on all three axes, with a warning saying so.
Eigen::Vector3f physicalMoments(ParseState& state, const XMLElement* inertial, const char* attribute,
                                const std::string& bodyName, Eigen::Vector3d m) {
  const Compiler& compiler = state.compiler;
  const Eigen::Vector3d given = m;
  m = m.cwiseMax(double(compiler.boundInertia));
  if (m.x() + m.y() >= m.z() && m.y() + m.z() >= m.x() && m.z() + m.x() >= m.y()) return m.cast<float>();
  const std::string bounded =
      m == given ? "" : fmt::format(", ({:g} {:g} {:g}) under the compiler's boundinertia {:g},", m.x(), m.y(), m.z(),
                                    compiler.boundInertia);
  if (!compiler.balanceInertia) {
    throw FileRefusal(fmt::format("{} has a {} '{}' whose principal moments ({:g} {:g} {:g}){} break the triangle "
                                  "inequality A + B >= C, which MuJoCo refuses (the compiler's balanceinertia=\"true\" "
                                  "gives such moments their mean)",
                                  describeElement(inertial), attribute, inertial->Attribute(attribute), given.x(),
                                  given.y(), given.z(), bounded));
  }
  const double mean = m.sum() / 3.0;
  state.warn(fmt::format("{} gives body '{}' principal moments ({:g} {:g} {:g}){} that break the triangle inequality "
                         "A + B >= C; the compiler's balanceinertia gives them their mean, {:g} kg·m² on each axis, "
                         "as MuJoCo does",
                         describeElement(inertial), bodyName, given.x(), given.y(), given.z(), bounded, mean));
  return Eigen::Vector3f::Constant(static_cast<float>(mean));
}

// The principal moments (in the file's kg·m²) and frame of an <inertial>'s
// fullinertia (ixx iyy izz ixy ixz iyz in the inertial frame); nullopt when
// it gives none. `diagonalised` is false for a tensor the solver cannot
// diagonalise. A tensor whose least eigenvalue is below MuJoCo's 1e-14 (one
// that is not positive definite) is refused (FileRefusal) as MuJoCo refuses
// it, on any body and whether or not the body's geoms override it.
std::optional<Detail::PrincipalInertiaOf<double>> fullInertiaOf(const XMLElement* inertial, bool& diagonalised) {
  diagonalised = true;
  if (readList(inertial, "fullinertia").empty()) return std::nullopt;
  const std::vector<double> f = readDoubles(inertial, "fullinertia");
  Eigen::Matrix3d tensor;
  tensor << f[0], f[3], f[4], f[3], f[1], f[5], f[4], f[5], f[2];
  std::optional<Detail::PrincipalInertiaOf<double>> principal = principalFrameOf(tensor);
  if (!principal) {
    diagonalised = false;
    return std::nullopt;
  }
  if (const Eigen::Vector3d& m = principal->moments; m.minCoeff() < kLeastFullInertiaEigenvalue) {
    // The solver's rounding of a zero eigenvalue is shown as 0.
    const double largest = m.cwiseAbs().maxCoeff();
    const Eigen::Vector3d shown = m.unaryExpr([&](double v) { return std::abs(v) <= 1e-12 * largest ? 0.0 : v; });
    refuseAttribute(inertial, "fullinertia",
                    fmt::format("a tensor with positive eigenvalues, each at least {:g} kg·m², as MuJoCo takes it; "
                                "its eigenvalues are ({:g} {:g} {:g})",
                                kLeastFullInertiaEigenvalue, shown.x(), shown.y(), shown.z()));
  }
  return principal;
}

// The inertial of a body given by its <inertial> element; `momentsGiven`
// says whether it gives diaginertia or fullinertia (its moments then
// bounded by the compiler's boundinertia and held to the triangle
// inequality).
InertialDesc givenInertial(ParseState& state, const XMLElement* inertial, const std::string& bodyName,
                           bool& momentsGiven) {
  InertialDesc desc;
  momentsGiven = false;
  if (const std::optional<float> mass = readScalar(inertial, "mass")) {
    refuseNegative(inertial, "mass", {*mass});
    desc.mass = *mass;
  }
  if (const std::vector<float> pos = readList(inertial, "pos"); !pos.empty()) {
    desc.com = Eigen::Vector3f(pos[0], pos[1], pos[2]) * state.scale;
  }
  const Attributes a(inertial, {});
  const std::optional<Orientation> o = orientationOf(a, state.compiler);
  const Eigen::Quaternionf frame = o ? o->quat : Eigen::Quaternionf::Identity();
  desc.quat = frame;
  if (const std::vector<float> d = readList(inertial, "diaginertia"); !d.empty()) {
    refuseNegative(inertial, "diaginertia", d);
    const std::vector<double> exact = readDoubles(inertial, "diaginertia");
    desc.diag_inertia =
        physicalMoments(state, inertial, "diaginertia", bodyName, {exact[0], exact[1], exact[2]});
    momentsGiven = true;
  }
  bool diagonalised = true;
  if (const auto principal = fullInertiaOf(inertial, diagonalised)) {
    // At least 1e-14 each (fullInertiaOf); those below 1e-8 are raised to it.
    const Eigen::Vector3d moments = principal->moments.cwiseMax(kMinPrincipalMoment);
    if (!fitsFloat(moments)) {
      throw FileRefusal(fmt::format("{} has a fullinertia '{}' whose principal moments ({:g} {:g} {:g}) are beyond "
                                    "single precision (above {:g})",
                                    describeElement(inertial), inertial->Attribute("fullinertia"), moments.x(),
                                    moments.y(), moments.z(), FLT_MAX));
    }
    desc.diag_inertia = physicalMoments(state, inertial, "fullinertia", bodyName, moments);
    desc.quat = normalizedOrSelf(frame * principal->frame.cast<float>());
    momentsGiven = true;
  } else if (!diagonalised) {
    state.warn(fmt::format("body '{}' has a fullinertia that cannot be diagonalised; its principal moments stay "
                           "({} {} {})",
                           bodyName, desc.diag_inertia.x(), desc.diag_inertia.y(), desc.diag_inertia.z()));
  }
  return desc;
}

// The inertial of a body from its geoms, summed in double: a total that
// single precision cannot hold is refused, naming the body.
InertialDesc summedInertial(const MassList& masses, const std::string& bodyName) {
  double total = 0.0;
  Eigen::Vector3d weighted = Eigen::Vector3d::Zero();
  for (const GeomMassData& m : masses) {
    total += m.mass;
    weighted += m.mass * m.com.cast<double>();
  }
  const Eigen::Vector3d centre = weighted / total;
  Eigen::Matrix3d tensor = Eigen::Matrix3d::Zero();
  for (const GeomMassData& m : masses) {
    const Eigen::Vector3d d = m.com.cast<double>() - centre;
    tensor += m.inertia.cast<double>() + m.mass * (d.squaredNorm() * Eigen::Matrix3d::Identity() - d * d.transpose());
  }
  InertialDesc desc;
  const auto principal = principalFrameOf(tensor);
  // Rounding can leave a moment of a thin shape a hair below zero.
  const Eigen::Vector3d moments =
      principal ? Eigen::Vector3d(principal->moments.cwiseMax(0.0)) : Eigen::Vector3d::Constant(HUGE_VAL);
  if (!fitsFloat(total) || !fitsFloat(centre) || !fitsFloat(moments)) {
    throw FileRefusal(fmt::format("body '{}' weighs {:g} kg from its geoms, with its centre of mass at ({:g} {:g} "
                                  "{:g}) and principal moments ({:g} {:g} {:g}): beyond single precision (above "
                                  "{:g})",
                                  bodyName, total, centre.x(), centre.y(), centre.z(), moments.x(), moments.y(),
                                  moments.z(), FLT_MAX));
  }
  desc.mass = static_cast<float>(total);
  desc.com = centre.cast<float>();
  desc.diag_inertia = moments.cast<float>();
  desc.quat = principal->frame.cast<float>();
  return desc;
}

}  // namespace

std::optional<GeomMassData> computeGeomMassData(const CollisionGeomDesc& geom, float density) {
  const float r = geom.size.x();
  float length = 2.0f * geom.size.y();
  Eigen::Vector3f com = geom.pos;
  Eigen::Quaternionf frame = geom.quat;
  if (geom.has_from_to) {
    const Eigen::Vector3f segment = geom.to_pos - geom.from_pos;
    length = segment.norm();
    com = 0.5f * (geom.from_pos + geom.to_pos);
    if (length > 0.0f) frame = Eigen::Quaternionf::FromTwoVectors(Eigen::Vector3f::UnitZ(), segment);
  }
  float m = 0.0f;
  Eigen::Vector3f moments = Eigen::Vector3f::Zero();
  switch (geom.type) {
    case CollisionGeomDesc::SPHERE:
      m = density * kFourThirdsPi * r * r * r;
      moments.setConstant(0.4f * m * r * r);
      break;
    case CollisionGeomDesc::BOX: {
      const float a = geom.size.x(), b = geom.size.y(), c = geom.size.z();
      m = density * 8.0f * a * b * c;
      moments = {m * (b * b + c * c) / 3.0f, m * (a * a + c * c) / 3.0f, m * (a * a + b * b) / 3.0f};
      break;
    }
    case CollisionGeomDesc::CYLINDER: {
      m = density * kPi * r * r * length;
      const float side = m * (3.0f * r * r + length * length) / 12.0f;
      moments = {side, side, m * r * r / 2.0f};
      break;
    }
    case CollisionGeomDesc::CAPSULE: {
      // The cylinder and two hemispheres moved out to its ends, as MuJoCo
      // compiles a capsule.
      const float cylinder = density * kPi * r * r * length;
      const float ends = density * kFourThirdsPi * r * r * r;
      m = cylinder + ends;
      const float side = cylinder * (3.0f * r * r + length * length) / 12.0f + 0.4f * ends * r * r +
                         ends * length * (3.0f * r + 2.0f * length) / 8.0f;
      moments = {side, side, cylinder * r * r / 2.0f + 0.4f * ends * r * r};
      break;
    }
    case CollisionGeomDesc::CONVEX_MESH:
      return std::nullopt;
  }
  const Eigen::Matrix3f R = normalizedOrSelf(frame).toRotationMatrix();
  GeomMassData data;
  data.mass = m;
  data.com = com;
  data.inertia = R * moments.asDiagonal() * R.transpose();
  return data;
}

GeomMassData ellipsoidMassData(const CollisionGeomDesc& ellipsoid, float density) {
  const Eigen::Vector3f& r = ellipsoid.size;
  const float m = density * kFourThirdsPi * r.x() * r.y() * r.z();
  const Eigen::Vector3f sq = r.cwiseProduct(r);
  const Eigen::Vector3f moments = 0.2f * m * Eigen::Vector3f(sq.y() + sq.z(), sq.x() + sq.z(), sq.x() + sq.y());
  const Eigen::Matrix3f R = normalizedOrSelf(ellipsoid.quat).toRotationMatrix();
  return GeomMassData{m, ellipsoid.pos, R * moments.asDiagonal() * R.transpose()};
}

void addGeomMass(ParseState& state, const Attributes& a, const std::string& bodyName, const MassAtDensity& atDensity,
                 MassList* masses) {
  if (masses == nullptr) return;
  const int group = a.integer("group").value_or(0);
  if (group < state.compiler.inertiaGroupMin || group > state.compiler.inertiaGroupMax) return;
  const std::optional<float> density = a.number("density");
  const std::optional<float> mass = a.number("mass");
  const float rho = density && (!mass || *density > 0.0f) ? *density : 1000.0f;
  if (mass ? !(*mass > 0.0f) : !(rho > 0.0f)) return;  // the file takes it out
  std::optional<GeomMassData> data = atDensity(rho);
  if (!data) return;
  const auto drop = [&](const std::string& why) {
    state.warn(fmt::format("{} adds no mass to body '{}': {}", describeElement(a.own()), bodyName, why));
  };
  if (mass) {
    if (!(data->mass > 0.0f) || !std::isfinite(data->mass)) {
      return drop(fmt::format("it has no finite volume to carry its mass of {} kg", *mass));
    }
    data->inertia *= *mass / data->mass;
    data->mass = *mass;
  }
  // A shape of zero size weighs nothing; that is no loss.
  if (data->mass == 0.0f) return;
  if (!std::isfinite(data->mass)) return drop("its mass is beyond single precision (above 3.4e38 kg)");
  if (!data->inertia.allFinite() || !data->com.allFinite()) {
    return drop(fmt::format("its mass of {:.6g} kg has moments of inertia beyond single precision", data->mass));
  }
  masses->push_back(*data);
}

const Detail::MeshMass& meshMassOf(LoadedMesh& loaded, Detail::MeshInertia mode) {
  std::optional<Detail::MeshMass>& cached = loaded.masses[static_cast<size_t>(mode)];
  if (!cached) cached = Detail::meshMassOf(loaded.weighed(mode), mode);
  return *cached;
}

std::optional<GeomMassData> meshMassData(ParseState& state, const CollisionGeomDesc& desc, const MeshAssetInfo& asset,
                                         LoadedMesh& loaded, const char* mesh, const std::string& fullPath,
                                         const std::string& bodyName, float density) {
  const Detail::MeshMass& solid = meshMassOf(loaded, asset.inertia);
  if (!solid.problem.empty()) {
    state.warn(fmt::format("mesh geom '{}' on body '{}': mesh '{}' ('{}'): {}{}", desc.name, bodyName, mesh, fullPath,
                           solid.problem, solid.usable ? "" : "; the geom adds no mass"));
  }
  if (!solid.usable) return std::nullopt;
  // In double until the end: a mass or moments beyond single precision
  // come out infinite, which addGeomMass reports, rather than rounded away
  // on the way.
  const Eigen::Matrix3d R = normalizedOrSelf(desc.quat).toRotationMatrix().cast<double>();
  const Eigen::Matrix3d inertia = density * (R * solid.inertia.cast<double>() * R.transpose());
  return GeomMassData{static_cast<float>(density * solid.measure),
                      desc.pos + (R * solid.centre.cast<double>()).cast<float>(), inertia.cast<float>()};
}

void importInertial(ParseState& state, const XMLElement* body, int bodyIndex, const std::string& bodyName,
                    bool moves, const MassList& masses) {
  auto& inertials = state.result.articulation.inertials;
  const XMLElement* inertial = body->FirstChildElement("inertial");
  // Under inertiafromgeom="true" geoms that weigh anything override it, as in
  // MuJoCo; geoms that weigh nothing leave it.
  if (inertial && state.compiler.inertiaFromGeom == Compiler::InertiaFromGeom::TRUE && !masses.empty()) {
    bool diagonalised = true;
    (void)fullInertiaOf(inertial, diagonalised);  // overridden, but MuJoCo still refuses a bad one
  } else if (inertial) {
    state.givenInertials[static_cast<size_t>(bodyIndex)] = inertial;
    bool momentsGiven = false;
    InertialDesc desc = givenInertial(state, inertial, bodyName, momentsGiven);
    if (!momentsGiven && (!moves || state.compiler.boundInertia > 0.0f)) {
      // MuJoCo's moments where the file gives none: nothing divides by them
      // on a body that does not move, and the compiler's bound raises them
      // on one that does.
      desc.diag_inertia.setZero();
    } else if (!momentsGiven) {
      state.warn(fmt::format("{} gives body '{}' no diaginertia or fullinertia: MuJoCo's moments of 0, which it "
                             "refuses for a body that moves; it is given moments of {:g} kg·m²",
                             describeElement(inertial), bodyName, desc.diag_inertia.x()));
    }
    inertials.insert_or_assign(bodyIndex, bounded(state.compiler, desc));
    return;
  }
  if (masses.empty()) {
    // No mass of its own, as in MuJoCo (which bounds it like any body):
    // welded to its parent it adds nothing. One that moves with nothing
    // welded to it that weighs is given a mass once every body is read
    // (massOfMasslessMovingBodies).
    InertialDesc desc;
    desc.mass = 0.0f;
    desc.diag_inertia.setZero();
    inertials.insert_or_assign(bodyIndex, bounded(state.compiler, desc));
    return;
  }
  const InertialDesc desc = bounded(state.compiler, summedInertial(masses, bodyName));
  // MuJoCo's minimum is in the file's units (kg, kg·m²).
  const float leastMoment = desc.diag_inertia.minCoeff() / (state.scale * state.scale);
  if (moves && (desc.mass < kMuJoCoMinimum || leastMoment < kMuJoCoMinimum)) {
    state.warn(fmt::format("body '{}' weighs {:.6g} kg with a least principal moment of {:.6g} kg·m² from its geoms, "
                           "below MuJoCo's minimum of {:g} for a body that moves (MuJoCo refuses the model); they are "
                           "kept",
                           bodyName, desc.mass, leastMoment, kMuJoCoMinimum));
  }
  inertials.insert_or_assign(bodyIndex, desc);
}

void scaleToTotalMass(ParseState& state, const HX::Animation::Detail::MJCFBodyWalk& walk) {
  const std::vector<std::string>& bodyNames = walk.tree.names;
  const float wanted = state.compiler.totalMass;
  if (!(wanted > 0.0f)) return;
  auto& inertials = state.result.articulation.inertials;
  double total = 0.0;
  for (const auto& [body, inertial] : inertials) total += inertial.mass;
  if (!(total > 0.0)) {
    // Nothing to scale, as in MuJoCo, which refuses the massless bodies
    // when one of them moves.
    for (size_t body = 0; body < walk.bodies.size(); ++body) {
      const XMLElement* joint = walk.bodies[body]->FirstChildElement("joint");
      if (joint == nullptr) joint = walk.bodies[body]->FirstChildElement("freejoint");
      if (joint == nullptr) continue;
      throw FileRefusal(fmt::format("{} has settotalmass=\"{:g}\", but the model's bodies weigh nothing, and body '{}' "
                                    "moves on {}: MuJoCo refuses a body that moves without mass",
                                    state.compiler.totalMassElement, state.compiler.totalMass, bodyNames[body],
                                    describeElement(joint)));
    }
    return;
  }
  const double factor = wanted / total;
  // In body order, so that a refusal names the first body that overflows.
  for (size_t body = 0; body < bodyNames.size(); ++body) {
    const auto it = inertials.find(static_cast<int>(body));
    if (it == inertials.end()) continue;
    const double mass = factor * it->second.mass;
    const Eigen::Vector3d moments = factor * it->second.diag_inertia.cast<double>();
    if (!fitsFloat(mass) || !fitsFloat(moments)) {
      throw FileRefusal(fmt::format("body '{}' scaled by the compiler's settotalmass {:g} (by {:g}) weighs {:g} kg "
                                    "with principal moments ({:g} {:g} {:g}): beyond single precision (above {:g})",
                                    bodyNames[body], wanted, factor, mass, moments.x(), moments.y(), moments.z(),
                                    FLT_MAX));
    }
    it->second.mass = static_cast<float>(mass);
    it->second.diag_inertia = moments.cast<float>();
  }
}

void massOfMasslessMovingBodies(ParseState& state, const HX::Animation::Detail::MJCFBodyWalk& walk) {
  auto& inertials = state.result.articulation.inertials;
  const auto inertialOf = [&](size_t body) -> const InertialDesc* {
    const auto it = inertials.find(static_cast<int>(body));
    return it == inertials.end() ? nullptr : &it->second;
  };
  const size_t n = walk.bodies.size();
  const auto ownJoint = [&](size_t body) -> const XMLElement* {
    const XMLElement* joint = walk.bodies[body]->FirstChildElement("joint");
    return joint ? joint : walk.bodies[body]->FirstChildElement("freejoint");
  };
  // The mass welded to each body (children without joints of their own,
  // and theirs), summed from the leaves up: the tree lists parents before
  // children.
  std::vector<double> weldedBelow(n, 0.0);
  for (size_t i = n; i-- > 0;) {
    const int parent = walk.tree.parents[i];
    if (parent < 0 || ownJoint(i) != nullptr) continue;
    const InertialDesc* own = inertialOf(i);
    weldedBelow[static_cast<size_t>(parent)] += weldedBelow[i] + (own ? own->mass : 0.0);
  }
  const InertialDesc given;  // the description's default mass and moments
  for (size_t i = 0; i < n; ++i) {
    const XMLElement* joint = ownJoint(i);
    if (joint == nullptr || weldedBelow[i] > 0.0) continue;
    const InertialDesc* own = inertialOf(i);
    if (const XMLElement* inertial = state.givenInertials.empty() ? nullptr : state.givenInertials[i]) {
      // MuJoCo's minimum is in the file's units (kg, kg·m²).
      const float leastMoment = own->diag_inertia.minCoeff() / (state.scale * state.scale);
      if (own->mass >= kMuJoCoMinimum && leastMoment >= kMuJoCoMinimum) continue;
      const char* attribute = own->mass < kMuJoCoMinimum                       ? "mass"
                              : !Detail::isBlankText(inertial->Attribute("fullinertia")) ? "fullinertia"
                                                                                         : "diaginertia";
      refuseAttribute(inertial, attribute,
                      fmt::format("a mass and principal moments of at least {:g}, MuJoCo's least for a body that "
                                  "moves: body '{}' moves on {} with nothing welded to it that weighs",
                                  kMuJoCoMinimum, walk.tree.names[i], describeElement(joint)));
    }
    if ((own && own->mass > 0.0f) || walk.bodies[i]->FirstChildElement("inertial")) continue;
    const std::vector<std::string> holders = unexpandedMassHolders(walk.bodies[i]);
    const std::string why =
        holders.empty()
            ? std::string("(no <inertial>, no geom that gives it mass, nothing welded to it that weighs), which MuJoCo "
                          "refuses")
            : fmt::format("here only because what would give it mass lies in {}, which the importer does not expand",
                          fmt::join(holders, ", "));
    state.warn(fmt::format("body '{}' moves on {} but weighs nothing {}; it is given {:g} kg with principal moments of "
                           "{:g} kg·m² at its origin",
                           walk.tree.names[i], describeElement(joint), why, given.mass, given.diag_inertia.x()));
    inertials.insert_or_assign(static_cast<int>(i), bounded(state.compiler, given));
  }
}

}  // namespace HX::Asset::Mjcf
