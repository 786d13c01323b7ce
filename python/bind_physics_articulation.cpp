// ArticulationConfig, ArticulationTemplate and Articulation. A built
// articulation keeps the PhysicsWorld it was built in alive; per-DOF values
// travel in logical DOF order (get_dof_names), rotations as x, y, z, w.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "asset/articulation_desc.h"
#include "physics/articulation.h"
#include "python/bind_physics.h"

namespace HX::Python {
namespace {

// reset_root's position: a Vec3 or anything that converts to one, but never
// a bare number, which Vec3's implicit conversion would read as (x, 0, 0)
// and put the robot at a place nobody asked for.
struct RootPosition {
  // The initialiser also makes the struct default constructible, which the type caster below needs
  // for its value member.
  glm::vec3 value{0.0f};
};

// A Python number, a NumPy scalar or a 0-dimensional array.
bool isScalarValue(py::handle value) {
  // bool is a subclass of int in Python, so True and False count as numbers here too.
  if (PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr())) return true;
  if (!PyObject_CheckBuffer(value.ptr())) return false;
  Py_buffer view;
  // PyBUF_ND asks for the shape without strides, so an array with gaps between its items refuses
  // the request. That counts as not scalar, which is right because such an array has at least one
  // dimension.
  if (PyObject_GetBuffer(value.ptr(), &view, PyBUF_ND) != 0) {
    PyErr_Clear();
    return false;
  }
  // Read before the release, since the view must not be used after it. NumPy scalars such as
  // np.float32(1) export a buffer with no dimensions and are caught here.
  const bool scalar = view.ndim == 0;
  PyBuffer_Release(&view);
  return scalar;
}

}  // namespace
}  // namespace HX::Python

namespace pybind11::detail {

// Lets reset_root take a RootPosition directly. The specialisation has to be visible before the
// first binding that uses the type, so it stands between the two halves of the file.
template <>
struct type_caster<HX::Python::RootPosition> {
  // Borrows the name of Vec3, so signatures and help texts show the Python class and not this
  // helper.
  PYBIND11_TYPE_CASTER(HX::Python::RootPosition, make_caster<glm::vec3>::name);

  bool load(handle src, bool convert) {
    // Throws instead of returning false. False would mean "try another overload" and end in a
    // general TypeError, while this gives a ValueError that names the argument. "[]" is the shape
    // of a scalar.
    if (HX::Python::isScalarValue(src)) throw value_error("pos expected shape [3], got []");
    make_caster<glm::vec3> vector;
    // The Vec3 caster does the rest, including the implicit conversion when convert is set, so
    // tuples, lists and arrays are read by the rules of Vec3.
    if (!vector.load(src, convert)) return false;
    // Copies the vector out, because the local caster and what it points to do not have to outlive
    // this call.
    value.value = cast_op<const glm::vec3&>(vector);
    return true;
  }
  // Toward Python the wrapper disappears: the caller receives an ordinary Vec3.
  static handle cast(const HX::Python::RootPosition& p, return_value_policy policy, handle parent) {
    return make_caster<glm::vec3>::cast(p.value, policy, parent);
  }
};

}  // namespace pybind11::detail

namespace HX::Python {

namespace {

using Physics::CollisionMaterialOverride;

// Gives the repr below a Python float for its {:g} fields. Six significant digits hide the
// widening: 0.1f becomes 0.10000000149 and still prints as 0.1.
py::float_ widened(float v) { return py::float_(static_cast<double>(v)); }

void bindConfig(py::module_& physics) {
  using C = ArticulationConfig;
  // Supplies the keyword defaults, so a changed default in the C++ struct reaches Python without
  // an edit here. The values are converted once, when the class is registered.
  const C d;
  py::class_<C>(physics, "ArticulationConfig", "Articulation construction settings (a Bullet multibody).")
      .def(py::init([](bool fixBase, bool disableSelf, bool aggregate, int posIters, int velIters, uint32_t group,
                       float rootLin, float rootAng, float linkLin, float linkAng, float maxAngVel, float maxDepen,
                       float sleep, float stabilization, bool gyro, float contactOffset, float restOffset,
                       std::vector<CollisionMaterialOverride> overrides, bool ccd) {
             // The parameters arrive by position, so the lambda's list and the py::arg list below
             // must keep the same order. Two swapped neighbours of one type, such as
             // contact_offset and rest_offset, would still compile. Values are stored as given,
             // without a range check.
             C c;
             c.fix_base = fixBase;
             c.disable_self_collision = disableSelf;
             c.use_aggregate = aggregate;
             // The constructor knows this setting by its long name alone; solver_iterations is an
             // attribute for the same field, so writing either one changes both.
             c.solver_position_iteration_count = posIters;
             c.solver_velocity_iteration_count = velIters;
             c.collision_group = group;
             c.root_linear_damping = rootLin;
             c.root_angular_damping = rootAng;
             c.link_linear_damping = linkLin;
             c.link_angular_damping = linkAng;
             c.max_angular_velocity = maxAngVel;
             c.max_depenetration_velocity = maxDepen;
             c.sleep_threshold = sleep;
             c.stabilization_threshold = stabilization;
             c.enable_gyroscopic_forces = gyro;
             c.contact_offset = contactOffset;
             c.rest_offset = restOffset;
             // The parameter is this call's own vector, so it can be moved from.
             c.material_overrides = std::move(overrides);
             c.enable_ccd = ccd;
             return c;
           }),
           py::kw_only(), py::arg("fix_base") = d.fix_base, py::arg("disable_self_collision") = d.disable_self_collision,
           py::arg("use_aggregate") = d.use_aggregate,
           py::arg("solver_position_iteration_count") = d.solver_position_iteration_count,
           py::arg("solver_velocity_iteration_count") = d.solver_velocity_iteration_count,
           py::arg("collision_group") = d.collision_group, py::arg("root_linear_damping") = d.root_linear_damping,
           py::arg("root_angular_damping") = d.root_angular_damping,
           py::arg("link_linear_damping") = d.link_linear_damping,
           py::arg("link_angular_damping") = d.link_angular_damping,
           py::arg("max_angular_velocity") = d.max_angular_velocity,
           py::arg("max_depenetration_velocity") = d.max_depenetration_velocity,
           py::arg("sleep_threshold") = d.sleep_threshold, py::arg("stabilization_threshold") = d.stabilization_threshold,
           py::arg("enable_gyroscopic_forces") = d.enable_gyroscopic_forces, py::arg("contact_offset") = d.contact_offset,
           py::arg("rest_offset") = d.rest_offset, py::arg("material_overrides") = d.material_overrides,
           py::arg("enable_ccd") = d.enable_ccd, "Create articulation configuration from keyword arguments.")
      .def_static("fixed_base", &C::fixedBase, "Create configuration for a fixed-base articulation.")
      .def_static("free_base", &C::freeBase, "Create configuration for a free-base articulation.")
      .def_readwrite("fix_base", &C::fix_base,
                     "Whether the root body is fixed. A description without moving joints whose every link has mass "
                     "0 is built fixed whatever this says (mass 0 means static), and a root with joints of its own "
                     "is jointed to the world whatever this says (with a warning when it is False).")
      .def_readwrite("disable_self_collision", &C::disable_self_collision,
                     "Disable self collision between articulation links.")
      .def_readwrite("use_aggregate", &C::use_aggregate, "Group articulation links into one broadphase aggregate. No effect on this engine (Bullet); a non-default value logs a warning.")
      .def_readwrite("solver_iterations", &C::solver_position_iteration_count,
                     "Compatibility alias for solver_position_iteration_count.")
      .def_readwrite("solver_position_iteration_count", &C::solver_position_iteration_count,
                     "Iterations of the solve of the articulation's island, 1 to 255 (an island of several "
                     "articulations takes the largest of their counts).")
      .def_readwrite("solver_velocity_iteration_count", &C::solver_velocity_iteration_count,
                     "Velocity solver iteration count. No effect on this engine: Bullet's multibody solver has no "
                     "separate velocity pass; a non-default value logs a warning.")
      .def_readwrite("collision_group", &C::collision_group, "Collision group bit used for created actors.")
      .def_readwrite("root_linear_damping", &C::root_linear_damping, "Linear damping for the root link.")
      .def_readwrite("root_angular_damping", &C::root_angular_damping, "Angular damping for the root link.")
      .def_readwrite("link_linear_damping", &C::link_linear_damping, "Linear damping for child links.")
      .def_readwrite("link_angular_damping", &C::link_angular_damping, "Angular damping for child links.")
      .def_readwrite("max_angular_velocity", &C::max_angular_velocity, "Fastest every link but the root turns relative to the root, rad/s (0 or less: 100); the "
                     "root's own turning is not capped.")
      .def_readwrite("max_depenetration_velocity", &C::max_depenetration_velocity,
                     "Maximum depenetration velocity for links (m/s): the fastest push-out of a penetrating "
                     "contact. The world bounds every push-out to 0.5 m/s.")
      .def_readwrite("sleep_threshold", &C::sleep_threshold, "Articulation sleep threshold.")
      .def_readwrite("stabilization_threshold", &C::stabilization_threshold, "Articulation stabilization threshold. No effect on this engine (Bullet); a non-default value logs a warning.")
      .def_readwrite("enable_gyroscopic_forces", &C::enable_gyroscopic_forces,
                     "Enable gyroscopic forces (the w x Iw terms) on articulation links.")
      .def_readwrite("contact_offset", &C::contact_offset, "Contact offset of the link shapes (m), for geometries without a margin.")
      .def_readwrite("rest_offset", &C::rest_offset, "Rest offset of the link shapes (m).")
      // Read as a new list of copies: nothing refers into the vector that a
      // later append or assignment may move.
      .def_property(
          "material_overrides", [](const C& c) { return c.material_overrides; },
          [](C& c, std::vector<CollisionMaterialOverride> v) { c.material_overrides = std::move(v); },
          "Build-time collision material overrides.")
      .def(
          "add_material_override",
          [](py::object self, const CollisionMaterialOverride& o) {
            // Takes and returns the Python object itself, so calls can be chained on the same
            // config. Returning a C& instead would leave it to the return policy whether the
            // caller gets a copy.
            self.cast<C&>().material_overrides.push_back(o);
            return self;
          },
          py::arg("override"), "Append a build-time collision material override. Later overrides win.")
      .def(
          "clear_material_overrides",
          [](py::object self) {
            // Returns the same object too, so clear_material_overrides().add_material_override(o)
            // replaces the list in one expression.
            self.cast<C&>().material_overrides.clear();
            return self;
          },
          "Remove all collision material overrides.")
      .def_readwrite("enable_ccd", &C::enable_ccd,
                     "Enable continuous collision detection on the root link: a root moving farther in one step "
                     "than the sphere inside its shape stops where that sphere first touches something.")
      .def("__repr__", [](const C& c) {
        // Formatting is left to Python's str.format: {!r} prints bools as True or False and the
        // overrides through their own repr. The 19 arguments follow the placeholders by position,
        // so a new field needs both a placeholder and an argument at the same place.
        return py::str(
                   "ArticulationConfig(fix_base={!r}, disable_self_collision={!r}, use_aggregate={!r}, "
                   "solver_position_iteration_count={!r}, solver_velocity_iteration_count={!r}, collision_group={!r}, "
                   "root_linear_damping={:g}, root_angular_damping={:g}, link_linear_damping={:g}, "
                   "link_angular_damping={:g}, max_angular_velocity={:g}, max_depenetration_velocity={:g}, "
                   "sleep_threshold={:g}, stabilization_threshold={:g}, enable_gyroscopic_forces={!r}, "
                   "contact_offset={:g}, rest_offset={:g}, material_overrides={!r}, enable_ccd={!r})")
            .format(c.fix_base, c.disable_self_collision, c.use_aggregate, c.solver_position_iteration_count,
                    c.solver_velocity_iteration_count, c.collision_group, widened(c.root_linear_damping),
                    widened(c.root_angular_damping), widened(c.link_linear_damping), widened(c.link_angular_damping),
                    widened(c.max_angular_velocity), widened(c.max_depenetration_velocity), widened(c.sleep_threshold),
                    widened(c.stabilization_threshold), c.enable_gyroscopic_forces, widened(c.contact_offset),
                    widened(c.rest_offset), py::cast(c.material_overrides), c.enable_ccd);
      });
}

// The shared_ptr holder lets Python and the C++ side own a template together: the same object can
// be passed to build_from_template many times and is handed out again by Articulation.template.
void bindTemplate(py::module_& physics) {
  py::class_<ArticulationTemplate, std::shared_ptr<ArticulationTemplate>>(
      physics, "ArticulationTemplate", "Immutable articulation metadata shared by many simulated instances.")
      .def_static(
          "create",
          [](const Asset::ArticulationDesc& desc, const ArticulationConfig& config) {
            // The config's default value is converted to Python while this method is registered,
            // so ArticulationConfig must already be bound. arg_v supplies the short text for the
            // signature in place of the long repr.
            return ArticulationTemplate::create(desc.skeleton_tree, desc.collision_geoms, desc.joints, desc.inertials,
                                                config);
          },
          py::arg("data"), py::arg_v("config", ArticulationConfig(), "ArticulationConfig()"),
          "Precompute shared skeleton, rest transforms, collision metadata, and DOF metadata.")
      .def("num_links", &ArticulationTemplate::numLinks)
      .def("num_dofs", &ArticulationTemplate::numDofs)
      .def_property_readonly("body_names", &ArticulationTemplate::bodyNames);
}

// ---- released handles ---------------------------------------------------------
// A built articulation that was released from Python, or whose world is gone,
// raises RuntimeError "<method>: the articulation was released or its world
// destroyed" from every method but release(), as released rigid bodies do.
// A handle made by Articulation() and never built stays the empty handle
// whose readers give zero-length arrays. The engine value does not tell the
// two apart after release(), so released handles are remembered here, each
// until its Python object goes (a weak reference's callback forgets it).
std::unordered_map<const Articulation*, py::object>& releasedHandles() {
  // The values are Python weak references. Destroying them with the other statics at process exit
  // could drop references after the interpreter is gone, so the map is left allocated.
  static auto* handles = new std::unordered_map<const Articulation*, py::object>();  // never destroyed: outlives exit
  return *handles;
}

// What an empty handle from Articulation() answers without raising: the
// metadata queries whose empty answers (0, None, {}, []) are true of it.
// Every other method needs a built articulation: reading or driving a robot
// that does not exist would only give empty arrays or do nothing.
bool answersWhenUnbuilt(std::string_view method) {
  // These must match the registered Python names letter for letter. A method renamed without a
  // change here falls under the strict check and starts to raise on empty handles.
  static constexpr std::string_view kAnswers[] = {"num_links",  "num_dofs",      "template",
                                                  "joints",     "get_dof_names", "get_dof_limits",
                                                  "get_local_debug_frames", "get_link_shape_counts"};
  // The search runs once per method, when liveCall wraps it, and not on each call.
  return std::find(std::begin(kAnswers), std::end(kAnswers), method) != std::end(kAnswers);
}

// The check in front of the wrapped methods. The order of the two tests matters: a released handle
// can look like one that was never built, so the record of released handles is consulted first and
// picks the right message.
void requireLive(const Articulation& a, const char* method, bool needsBuilt) {
  // The first link stands for the whole robot: a handle that still lists links, but whose first
  // one is no longer valid, has lost its world.
  const bool worldGone = !a.links.empty() && !a.links.front().isValid();
  // Handles are looked up by address, which works because an entry is removed when its Python
  // object goes.
  if (worldGone || releasedHandles().count(&a))
    throw std::runtime_error(std::string(method) + ": the articulation was released or its world destroyed");
  // A template alone counts as built, even when there are no links. Methods listed in
  // answersWhenUnbuilt pass needsBuilt = false and go on to give their empty answers.
  if (needsBuilt && a.links.empty() && a.articulationTemplate() == nullptr)
    throw std::runtime_error(std::string(method) +
                             ": the articulation is not built; make it with Articulation.build(world, data) or "
                             "Articulation.build_from_template(world, template) first");
}

void release(Articulation& a) {
  // Must be read before the release, after which the handle can no longer be told from an empty
  // one.
  const bool built = !a.links.empty() || a.articulationTemplate() != nullptr;
  a.release();
  // A handle that was never built is not recorded, so it stays an empty handle after release().
  // The second test keeps a repeated release from replacing the weak reference already stored.
  if (!built || releasedHandles().count(&a)) return;
  // With the reference policy pybind11 finds the Python object already registered for this address
  // instead of making a second one. This relies on release being called through that object.
  const py::object self = py::cast(&a, py::return_value_policy::reference);  // the existing Python object
  const Articulation* key = &a;
  // The weak reference itself has to be kept, because its callback runs only while it exists. The
  // callback uses the key as a plain address and does not read through it. Without the erase, a
  // later Articulation allocated at the same address would be reported as released.
  releasedHandles()[key] = py::weakref(self, py::cpp_function([key](py::handle) { releasedHandles().erase(key); }));
}

// ---- robots dropped from Python ------------------------------------------------
// A Python Articulation owns its robot: when its last reference goes, the
// robot leaves its world. Written as PyBullet is (`p.loadURDF(...)` without
// keeping the result), that takes the ground or a table out of the world at
// the next collection, and the world steps on without it. So a robot that
// leaves a world this way is noted for that world, and the world's next
// step() warns, naming it (a RuntimeWarning: shown by default, unlike a
// ResourceWarning). Warning at the step and not at the release keeps quiet
// the common end of a function or test, where a world and its robots go
// together and nothing steps again. Nothing is noted while the interpreter
// finalises.
class DroppedArticulations final : public PhysicsWorldListener {
 public:
  // Dropped robots of each world that has any, by world; entries delete
  // themselves with their world.
  static std::unordered_map<const PhysicsWorld*, DroppedArticulations*>& registry() {
    // Left allocated for the same reason as the map of released handles: robots may still be
    // destroyed while the process shuts down.
    static auto* worlds = new std::unordered_map<const PhysicsWorld*, DroppedArticulations*>();  // outlives exit
    return *worlds;
  }

  static void note(PhysicsWorld& world, std::string rootName) {
    // operator[] creates a null entry for a world seen for the first time, and the reference lets
    // the code below fill it in place.
    DroppedArticulations*& entry = registry()[&world];
    if (entry == nullptr) {
      // One listener serves all dropped robots of a world, so it is added to the world just once.
      // The raw pointer is owned by the object itself, which is deleted in onWorldDestroyed.
      entry = new DroppedArticulations();
      world.addListener(entry);
    }
    entry->names_.push_back(std::move(rootName));
  }

  // The warnings of the robots dropped since the last step; raises what a
  // warning filter turns them into. A raised warning says one robot: the ones
  // not yet said stay noted, first in line for the next step, so a filter
  // that raises reports every robot, one step at a time.
  static void warn(const PhysicsWorld& world) {
    // find, not operator[], so that stepping a world that has lost no robot does not add an entry
    // for it.
    const auto it = registry().find(&world);
    if (it == registry().end() || it->second->names_.empty()) return;
    std::vector<std::string>& names = it->second->names_;
    while (!names.empty()) {
      // The text is built before the erase below, which destroys the name it is made from.
      const std::string message =
          "Articulation with root link '" + replacedUtf8(names.front()) +
          "' left its PhysicsWorld when its last Python reference went, and is no longer simulated; keep the "
          "Articulation that build() returns for as long as it should stay, or call release() to remove it";
      // Removed before the warning is issued, so a raised warning counts as said. With A, B and C
      // dropped and a filter that raises, the next three steps report A, B and C in turn; with an
      // ordinary filter one step reports all three.
      names.erase(names.begin());
      // A negative result means the filter turned the warning into an exception, which is already
      // set and is passed on from here.
      if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) < 0) throw py::error_already_set();
    }
  }

  void onWorldDestroyed(PhysicsWorld& world) override {
    // The entry goes first: a new world could be allocated at the same address and would otherwise
    // find a pointer to the deleted listener.
    registry().erase(&world);
    // Ends the object's life, so no member may be touched after this line.
    delete this;
  }

 private:
  // Private so that objects come from note() on the heap; onWorldDestroyed deletes them, which
  // would be wrong for a local or static one.
  DroppedArticulations() = default;
  std::vector<std::string> names_;
};

// The holder's deleter: notes a robot still in a world before destroying it.
struct ArticulationDeleter {
  // Runs when the last Python reference goes. It is noexcept because it is called from a
  // destructor, so nothing thrown while taking the note may leave it.
  void operator()(Articulation* a) const noexcept {
    if (a == nullptr) return;
    // A handle without a world has nothing to announce. The finalising test keeps quiet the robots
    // that are still alive when Python exits.
    if (PhysicsWorld* world = a->world(); world != nullptr && !_Py_IsFinalizing()) {
      try {
        // The name is copied into the note before the robot is destroyed. The first body name is
        // taken as the root; a robot without names is noted with an empty one.
        DroppedArticulations::note(*world, a->bodyNames().empty() ? std::string() : a->bodyNames().front());
      } catch (...) {  // out of memory: the robot still goes, unannounced
      }
    }
    delete a;
  }
};
using ArticulationHolder = std::unique_ptr<Articulation, ArticulationDeleter>;

// `f` with the live check of `method` first; `f` takes the articulation first.
template <class F, class R, class Self, class... A>
auto liveCall(const char* method, F f, R (F::*)(Self, A...) const) {
  // Returns a callable with the same parameter and return types as f, so pybind11 still writes
  // true signatures and converts arguments as before. The method pointer is kept, not copied, so
  // the name must be a string that lives on, such as a literal.
  return [method, f, needsBuilt = !answersWhenUnbuilt(method)](Self a, A... args) -> R {
    // Runs after pybind11 has converted the arguments, so an argument of the wrong type is refused
    // before a released handle is.
    requireLive(a, method, needsBuilt);
    return f(a, std::forward<A>(args)...);
  };
}
// Finds the parameter types from the lambda's call operator. That needs a single, const
// operator(), so generic and mutable lambdas cannot be registered this way.
template <class F>
auto liveCall(const char* method, F f) {
  return liveCall(method, std::move(f), &F::operator());
}
// Member functions are wrapped in a lambda with an explicit Articulation parameter, so they take
// the same path as lambdas. The overload after this one does the same for const members.
template <class R, class... A>
auto liveCall(const char* method, R (Articulation::*m)(A...)) {
  return liveCall(method, [m](Articulation& a, A... args) -> R { return (a.*m)(std::forward<A>(args)...); });
}
template <class R, class... A>
auto liveCall(const char* method, R (Articulation::*m)(A...) const) {
  return liveCall(method, [m](const Articulation& a, A... args) -> R { return (a.*m)(std::forward<A>(args)...); });
}

// The Articulation class whose methods all check the handle first.
class ArticulationClass : public py::class_<Articulation, ArticulationHolder> {
 public:
  using Base = py::class_<Articulation, ArticulationHolder>;
  using Base::Base;
  // Hides the base class's def, so a method registered through this class gets the check without
  // asking for it. It returns ArticulationClass& to keep the next link of a chain on this version
  // as well.
  template <class F, class... Extra>
  ArticulationClass& def(const char* name, F f, const Extra&... extra) {
    Base::def(name, liveCall(name, std::move(f)), extra...);
    return *this;
  }
  // Constructors go straight to the base: there is no finished articulation to check yet.
  template <class... Args, class... Extra>
  ArticulationClass& def(py::detail::initimpl::constructor<Args...>&& init, const Extra&... extra) {
    Base::def(std::move(init), extra...);
    return *this;
  }
  // A property getter is checked in the same way, with the property's name in the message.
  template <class F, class... Extra>
  ArticulationClass& defProperty(const char* name, F f, const Extra&... extra) {
    Base::def_property_readonly(name, liveCall(name, std::move(f)), extra...);
    return *this;
  }
};

// A link index the articulation has; IndexError otherwise (the engine would
// drop the force silently).
void requireLink(const Articulation& a, int link) {
  // With 5 links the indices 0 to 4 pass, while 5 and -1 raise; negative indices do not count from
  // the end as in Python lists.
  if (link < 0 || link >= a.numLinks())
    throw py::index_error("link_index " + std::to_string(link) + " is out of range for " +
                          std::to_string(a.numLinks()) + " links");
}

// Per-DOF setter registered twice under one name: the array form (read
// through the one-dimensional view) first, then the sequence form.
template <typename Class, typename Setter>
void defDofSetter(Class& cls, const char* method, const char* param, Setter setter, const char* doc) {
  // pybind11 tries overloads in the order of registration, so the array form must stay first. Both
  // go through the class's own def and carry the live check.
  cls.def(
      method,
      [setter, param](Articulation& a, const FloatArray& values) {
        // param names the argument in the view's errors. The values are then copied, because the
        // setters take a std::vector.
        const auto view = floatVectorView(values, param);
        (a.*setter)(std::vector<float>(view.data, view.data + view.count));
      },
      py::arg(param), doc);
  // The vector goes to the setter as it came; its length is not compared with the number of DOFs
  // here.
  cls.def(
      method, [setter](Articulation& a, const std::vector<float>& values) { (a.*setter)(values); }, py::arg(param),
      doc);
}

// The shared end of reset_root and both forms of set_root_state. The pointer must give four floats
// in x, y, z, w order; the callers have checked that. {0, 0, 0, 1} becomes the identity.
void setRootState(Articulation& a, const glm::vec3& pos, const float* xyzw, const glm::vec3& lin,
                  const glm::vec3& ang) {
  a.setRootState({pos, glm::quat(xyzw[3], xyzw[0], xyzw[1], xyzw[2])}, lin, ang);  // glm takes w first
}

// Reads three items without a check, so callers must have compared the size with 3 first.
glm::vec3 vec3From(const std::vector<float>& v) { return {v[0], v[1], v[2]}; }

// Seven Python floats: the position, then the rotation as x, y, z, w. The identity pose is [0, 0,
// 0, 0, 0, 0, 1].
py::list poseList(const PhysicsPose& pose) {
  const auto& p = pose.position;
  const auto& q = pose.rotation;
  py::list values;
  for (float v : {p.x, p.y, p.z, q.x, q.y, q.z, q.w}) values.append(static_cast<double>(v));
  return values;
}

void bindArticulationClass(py::module_& physics) {
  constexpr const char* kRootStateExpects =
      "set_root_state expects pos[3], rot_xyzw[4], linear_velocity[3], angular_velocity[3]";
  ArticulationClass cls(physics, "Articulation", "Simulated articulation (a Bullet multibody) built from an articulation description.");
  cls.def(py::init<>(), "Create an empty articulation handle.");
  // def_static is the base class's and returns the base, so a .def chained onto it would skip the
  // live check. That is why this chain ends after the static methods and the next one starts again
  // from cls.
  cls.def_static(
          "build",
          [](PhysicsWorld& world, const Asset::ArticulationDesc& desc, const ArticulationConfig& config) {
            // keep_alive<0, 1> ties the first argument, the world, to the returned object, so the
            // world cannot be collected while Python still holds the articulation.
            return Articulation::build(world, desc.skeleton_tree, desc.collision_geoms, desc.joints, desc.inertials,
                                       config);
          },
          py::arg("physics"), py::arg("data"), py::arg_v("config", ArticulationConfig(), "ArticulationConfig()"),
          py::keep_alive<0, 1>(),
          "Build an articulation in a PhysicsWorld from an articulation description. The returned object owns the "
          "robot: keep it for as long as the robot should stay in the world (when its last reference goes the robot "
          "leaves the world, and the world's next step() warns); call release() to remove it on purpose. A "
          "description without moving joints whose every link has mass 0 (a table, a tray, the ground) is built "
          "static, with a fixed base, and a warning.")
      .def_static(
          "build_from_template",
          [](PhysicsWorld& world, std::shared_ptr<ArticulationTemplate> templ, const ArticulationConfig& config) {
            // The articulation takes a share of the template, so the template needs no keep_alive;
            // the world does, as in build.
            return Articulation::build(world, std::move(templ), config);
          },
          py::arg("physics"), py::arg("template"), py::arg_v("config", ArticulationConfig(), "ArticulationConfig()"),
          py::keep_alive<0, 1>(),
          "Build one simulated articulation from shared immutable metadata. As for build(), the returned object "
          "owns the robot: keep it, or call release() to remove the robot on purpose.");
  // Starts again from the derived class. defProperty and def return ArticulationClass&, so the
  // rest of this chain is checked.
  cls.defProperty("template", &Articulation::articulationTemplate,
                  "Shared immutable template used to build this instance.")
      .def("num_links", &Articulation::numLinks, "Return the number of links.")
      .def(
          "get_link_shape_counts",
          [](const Articulation& a) {
            // A slot without a live link counts 0 instead of being skipped, so position i of the
            // result always belongs to link i.
            std::vector<uint32_t> counts;
            counts.reserve(a.links.size());
            for (const RigidActor& link : a.links) counts.push_back(link && link.isValid() ? link.getNbShapes() : 0u);
            return counts;
          },
          "Return the number of collision shapes attached to each link.")
      .def("set_armatures", &Articulation::setArmatures, py::arg("values"), "Set per-DOF armature in get_dof_names order.")
      .def(
          "set_armature",
          [](Articulation& a, double value) {
            // Written as !(value >= 0) so that NaN is refused as well. The upper bound stops
            // infinity and doubles such as 1e39, which do not fit the float they are cast to
            // below.
            if (!(value >= 0.0) || value > std::numeric_limits<float>::max())
              throw py::value_error("armature must be finite and nonnegative");
            // Every movable axis is one logical DOF here, so the uniform value
            // is the per-DOF vector; empty handles have nothing to set.
            if (a.numDofs() > 0) a.setArmatures(std::vector<float>(a.numDofs(), static_cast<float>(value)));
          },
          py::arg("value"), "Set uniform armature on movable articulation axes.")
      .def(
          "get_local_debug_frames",
          [](const Articulation& a) {
            // One dict per link slot. "body_index" and "com" are present in each; "joint" is added
            // where an inbound joint exists, so readers have to test for that key.
            py::list frames;
            for (size_t i = 0; i < a.links.size(); ++i) {
              py::dict frame;
              frame["body_index"] = i;
              const RigidActor& link = a.links[i];
              // A slot without a live link reads zeros, as the array getters do.
              PhysicsPose com{glm::vec3(0.0f), glm::quat(0.0f, 0.0f, 0.0f, 0.0f)};
              // The link is opened again as a dynamic body, because the centre of mass pose is
              // read through RigidDynamic.
              if (link && link.isValid()) com = RigidDynamic(link.recordPtr()).getCMassLocalPose();
              frame["com"] = poseList(com);
              // The inbound joint sits at the child link's origin; its frame's
              // x axis is the first joint axis. The root has one only when it
              // is jointed to the world.
              const auto& templ = a.articulationTemplate();
              // The template can be absent on an empty handle, and its frame list may be shorter
              // than the links, so both are tested before the index is used.
              if (templ && i < templ->jointFrames.size() && (i > 0 || templ->joints.count(0)))
                frame["joint"] = poseList({glm::vec3(0.0f), templ->jointFrames[i]});
              frames.append(frame);
            }
            return frames;
          },
          "Return body-local COM and inbound joint frames in public body order.")
      .def("num_dofs", &Articulation::numDofs, "Return the number of controllable DOFs.")
;
  // Idempotent, released or not.
  cls.ArticulationClass::Base::def("release", &release, "Release the underlying Bullet multibody.");

  // Registers a getter of flat values as a method that returns a NumPy array. cls is captured by
  // reference for use during registration only; the stored lambda holds just the member pointer.
  const auto defFlat = [&cls](const char* name, std::vector<float> (Articulation::*getter)() const, const char* doc) {
    cls.def(name, [getter](const Articulation& a) { return floatArrayFromVector((a.*getter)()); }, doc);
  };
  defFlat("get_root_position", &Articulation::getRootPositionFlat, "Return root position as [x, y, z].");
  defFlat("get_root_rotation", &Articulation::getRootRotationFlat, "Return root rotation as XYZW quaternion.");
  defFlat("get_root_linear_velocity", &Articulation::getRootLinearVelocityFlat, "Return root linear velocity.");
  defFlat("get_root_angular_velocity", &Articulation::getRootAngularVelocityFlat, "Return root angular velocity.");
  defFlat("get_link_positions", &Articulation::getLinkPositionsFlat, "Return flat per-link positions.");
  defFlat("get_link_rotations", &Articulation::getLinkRotationsFlat, "Return flat per-link XYZW rotations.");
  defFlat("get_link_linear_velocities", &Articulation::getLinkLinearVelocitiesFlat,
          "Return flat per-link linear velocities.");
  defFlat("get_link_angular_velocities", &Articulation::getLinkAngularVelocitiesFlat,
          "Return flat per-link angular velocities.");
  cls.def("get_link_indices", &Articulation::getLinkIndices, "Return the simulator's low-level link indices in visual link order.");
  defFlat("get_dof_positions", &Articulation::getDofPositions, "Return DOF positions.");
  defFlat("get_dof_velocities", &Articulation::getDofVelocities, "Return DOF velocities.");
  defFlat("get_dof_forces", &Articulation::getDofForces, "Return measured/applied DOF forces.");
  cls.def("get_dof_names", &Articulation::getDofNames, "Return DOF names.")
      .def("get_dof_gpu_indices", &Articulation::getDofGpuIndices, "Return logical DOF -> batched-state (GPU view) DOF column indices.")
      .def(
          "get_dof_limits",
          [](const Articulation& a) {
            // The result has one row per DOF, with the lower limit first. An empty handle gives
            // shape (0, 2), so column indexing still works on it.
            const auto limits = a.getDofLimits();
            py::array_t<float> result({static_cast<py::ssize_t>(limits.size()), py::ssize_t{2}});
            // Each element is taken as two adjacent floats, so 7 DOFs copy 7 * 2 * 4 = 56 bytes.
            // The test avoids a memcpy from the null pointer that an empty vector may return.
            if (!limits.empty()) std::memcpy(result.mutable_data(), limits.data(), limits.size() * 2 * sizeof(float));
            return result;
          },
          "Return DOF lower/upper limits.");
  defFlat("get_dof_effort_limits", &Articulation::getDofEffortLimits, "Return imported DOF effort limits.");
  defFlat("get_link_masses", &Articulation::getLinkMasses, "Return per-link masses.");
  cls.def("calc_mass", &Articulation::calcMass, "Return total articulation mass.");

  using Targets = void (Articulation::*)(const std::vector<float>&);
  using GainTargets = void (Articulation::*)(const std::vector<float>&, float, float);
  // setDriveTargets is overloaded in C++, and the cast picks the form with gains; a plain member
  // pointer would be ambiguous.
  const auto gainTargets = static_cast<GainTargets>(&Articulation::setDriveTargets);
  // Four registrations share this name: array and sequence, each with and without gains. kp and kd
  // have no defaults here, so the number of arguments separates the two pairs, and within a pair
  // the array form comes first.
  cls.def(
      "set_drive_targets",
      [gainTargets](Articulation& a, const FloatArray& targets, float kp, float kd) {
        const auto view = floatVectorView(targets, "targets");
        std::vector<float> copy(view.data, view.data + view.count);
        (a.*gainTargets)(copy, kp, kd);
      },
      py::arg("targets"), py::arg("kp"), py::arg("kd"), "Set position drive targets with uniform PD gains.");
  cls.def(
      "set_drive_targets",
      [gainTargets](Articulation& a, const std::vector<float>& targets, float kp, float kd) {
        (a.*gainTargets)(targets, kp, kd);
      },
      py::arg("targets"), py::arg("kp"), py::arg("kd"));
  // The form without gains passes the targets alone and leaves out kp and kd.
  const auto targets = static_cast<Targets>(&Articulation::setDriveTargets);
  cls.def(
      "set_drive_targets",
      [targets](Articulation& a, const FloatArray& values) {
        const auto view = floatVectorView(values, "targets");
        std::vector<float> copy(view.data, view.data + view.count);
        (a.*targets)(copy);
      },
      py::arg("targets"), "Set position drive targets.");
  cls.def(
      "set_drive_targets",
      [targets](Articulation& a, const std::vector<float>& values) {
        (a.*targets)(values);
      },
      py::arg("targets"));
  // These setters have no form with extra arguments, so the helper can register both of their
  // overloads.
  defDofSetter(cls, "set_drive_velocity_targets", "targets", &Articulation::setDriveVelocityTargets,
               "Set velocity drive targets.");
  defDofSetter(cls, "set_kps", "kps", &Articulation::setKPs, "Set per-DOF proportional gains.");
  defDofSetter(cls, "set_kds", "kds", &Articulation::setKDs, "Set per-DOF derivative gains.");
  defDofSetter(cls, "set_effort_limits", "effort_limits", &Articulation::setEffortLimits, "Set per-DOF effort limits.");
  defDofSetter(cls, "set_joint_forces", "forces", &Articulation::setJointForces, "Apply per-DOF joint forces.");

  cls.def("set_collision_material", &Articulation::setCollisionMaterial, py::arg("physics"), py::arg("material"),
          "Replace all collision shape materials on this articulation at runtime. Returns the number of updated "
          "shapes.")
      .def("set_collision_material_overrides", &Articulation::setCollisionMaterialOverrides, py::arg("physics"),
           py::arg("material_overrides"),
           "Apply named/indexed collision material overrides at runtime. Returns the number of updated shapes.")
      .def(
          "add_link_force",
          [](Articulation& a, int link, const FloatArray& force) {
            // The view counts the vectors in the array: shape [3] is one, shape [2, 3] is two. Two
            // forces for one link are refused, and the first is not applied by itself.
            const auto f = vec3ArrayView(force, "force");
            if (!single(f)) throw py::value_error(givenShapes("add_link_force expects force[3]", {{"force", shapeText(force)}}));
            // Checked after the shape and before the engine call, so a refused call leaves the
            // articulation unchanged.
            requireLink(a, link);
            a.addLinkForce(link, f[0]);
          },
          py::arg("link_index"), py::arg("force"), "Apply a world-space force to a link.")
      .def(
          "add_link_force",
          [](Articulation& a, int link, const std::vector<float>& force) {
            // The size has to be checked before vec3From reads three items. The sequence form
            // raises RuntimeError where the array form raises ValueError, so callers that catch
            // one type should know which form they use.
            if (force.size() != 3)
              throw std::runtime_error(givenShapes("add_link_force expects force[3]", {{"force", lengthText(force.size())}}));
            requireLink(a, link);
            a.addLinkForce(link, vec3From(force));
          },
          py::arg("link_index"), py::arg("force"), "Apply a world-space force to a link.")
      .def(
          "add_link_force_at_position",
          [](Articulation& a, int link, const FloatArray& force, const FloatArray& position) {
            const auto f = vec3ArrayView(force, "force");
            const auto p = vec3ArrayView(position, "position");
            // Both arrays must hold a single vector. The message shows both shapes, so the caller
            // sees which one was wrong.
            if (!single(f, p))
              throw py::value_error(givenShapes("add_link_force_at_position expects force[3] and position[3]",
                                                {{"force", shapeText(force)}, {"position", shapeText(position)}}));
            requireLink(a, link);
            a.addLinkForceAtPosition(link, f[0], p[0]);
          },
          py::arg("link_index"), py::arg("force"), py::arg("position"),
          "Apply a force to a link at a world-space position.")
      .def(
          "add_link_force_at_position",
          [](Articulation& a, int link, const std::vector<float>& force, const std::vector<float>& position) {
            // Either wrong length refuses the call, and the lengths of both appear in the message.
            if (force.size() != 3 || position.size() != 3)
              throw std::runtime_error(givenShapes("add_link_force_at_position expects force[3] and position[3]",
                                                   {{"force", lengthText(force.size())},
                                                    {"position", lengthText(position.size())}}));
            requireLink(a, link);
            a.addLinkForceAtPosition(link, vec3From(force), vec3From(position));
          },
          py::arg("link_index"), py::arg("force"), py::arg("position"),
          "Apply a force to a link at a world-space position.")
      .def("get_kps", &Articulation::getKPs, "Return per-DOF proportional gains.")
      .def("get_kds", &Articulation::getKDs, "Return per-DOF derivative gains.")
      .def("get_effort_limits", [](const Articulation& a) { return floatArrayFromVector(a.getEffortLimits()); },
           "Return current per-DOF effort limits.")
      // `rot` takes a Quat only: the Quat conversion reads a 4-sequence as
      // w, x, y, z, which would silently misread this API's x, y, z, w lists.
      .def(
          "reset_root",
          [](Articulation& a, const RootPosition& pos, const glm::quat& rot) {
            // Put into the order setRootState expects, which turns it back into w first for glm.
            // The array is filled by member name, so it does not depend on how glm stores a
            // quaternion.
            const float xyzw[4] = {rot.x, rot.y, rot.z, rot.w};
            // Both velocities are set to zero, so the root is at rest after a reset. reset_root()
            // without arguments puts it at the origin, unrotated.
            setRootState(a, pos.value, xyzw, glm::vec3(0.0f), glm::vec3(0.0f));
          },
          py::arg("pos") = glm::vec3(0.0f), py::arg("rot").noconvert() = glm::quat(1.0f, 0.0f, 0.0f, 0.0f),
          "Reset root pose.")
      .def(
          "set_root_state",
          [](Articulation& a, const FloatArray& pos, const FloatArray& rot, const FloatArray& lin,
             const FloatArray& ang) {
            const auto p = vec3ArrayView(pos, "pos");
            // Reads the rotation as a plain four-vector, so its x, y, z, w are the quaternion's in
            // that order and the Quat conversion, which takes w first, is not involved.
            const auto q = vec4ArrayView(rot, "rot_xyzw");
            const auto l = vec3ArrayView(lin, "linear_velocity");
            const auto w = vec3ArrayView(ang, "angular_velocity");
            // All four views must hold exactly one vector, so batched state for several robots is
            // refused as a whole before anything is set.
            if (!single(p, q, l, w))
              throw py::value_error(
                  givenShapes("set_root_state expects single pos[3], rot_xyzw[4], linear_velocity[3], angular_velocity[3]",
                              {{"pos", shapeText(pos)}, {"rot_xyzw", shapeText(rot)}, {"linear_velocity", shapeText(lin)},
                               {"angular_velocity", shapeText(ang)}}));
            // The address of x serves as the start of the four floats that setRootState reads.
            setRootState(a, p[0], &q[0].x, l[0], w[0]);
          },
          py::arg("pos"), py::arg("rot_xyzw"), py::arg("linear_velocity"), py::arg("angular_velocity"),
          "Set root pose and velocities from numpy arrays.")
      .def(
          "set_root_state",
          [kRootStateExpects](Articulation& a, const std::vector<float>& pos, const std::vector<float>& rot,
                              const std::vector<float>& lin, const std::vector<float>& ang) {
            // Guards the indexing in vec3From and setRootState. The velocities have defaults in
            // this form and none in the array form, so a call with just pos and rot_xyzw can match
            // this overload alone.
            if (pos.size() != 3 || rot.size() != 4 || lin.size() != 3 || ang.size() != 3)
              throw std::runtime_error(givenShapes(kRootStateExpects, {{"pos", lengthText(pos.size())},
                                                                       {"rot_xyzw", lengthText(rot.size())},
                                                                       {"linear_velocity", lengthText(lin.size())},
                                                                       {"angular_velocity", lengthText(ang.size())}}));
            setRootState(a, vec3From(pos), rot.data(), vec3From(lin), vec3From(ang));
          },
          py::arg("pos"), py::arg("rot_xyzw"), py::arg("linear_velocity") = std::vector<float>{0.0f, 0.0f, 0.0f},
          py::arg("angular_velocity") = std::vector<float>{0.0f, 0.0f, 0.0f},
          "Set root pose and velocities from Python sequences.")
      .def(
          "set_dof_state",
          [](Articulation& a, const FloatArray& positions, const FloatArray& velocities) {
            // The velocities are read first, so when both arrays are refused, the error names
            // them. Both are copied before the state is set, so a refusal changes nothing.
            const auto v = floatVectorView(velocities, "velocities");
            std::vector<float> vel(v.data, v.data + v.count);
            const auto p = floatVectorView(positions, "positions");
            std::vector<float> pos(p.data, p.data + p.count);
            a.setDofState(pos, vel);
          },
          py::arg("positions"), py::arg("velocities"), "Set DOF positions and velocities from numpy arrays.")
      .def(
          "set_dof_state",
          [](Articulation& a, const std::vector<float>& positions, const std::vector<float>& velocities) {
            // The lengths are not compared here, neither with each other nor with the number of
            // DOFs; the vectors go to the engine as given.
            a.setDofState(positions, velocities);
          },
          py::arg("positions"), py::arg("velocities"), "Set DOF positions and velocities.")
      .def(
          "joints",
          [](const Articulation& a) {
            py::dict result;
            // joints is one of the methods that answer on an empty handle, so the missing template
            // is handled here and gives {}.
            if (!a.articulationTemplate()) return result;
            // The keys are body indices as Python ints. A body without an entry in the map has no
            // key, so look it up with get().
            for (const auto& [body, joints] : a.joints()) result[py::int_(body)] = py::cast(joints);
            return result;
          },
          "Return imported joint metadata keyed by body index.");
}

}  // namespace

// For the other physics binding units, whose functions take an articulation as an argument and so
// do not pass through ArticulationClass. The method name is used as given in the message.
void requireBuiltArticulation(const Articulation& a, const char* method) { requireLive(a, method, true); }

// DroppedArticulations is private to this file; this function is the way in for the world's
// step().
void warnDroppedArticulations(const PhysicsWorld& world) { DroppedArticulations::warn(world); }

void bindArticulation(py::module_& physics) {
  // The order is needed: the defaults of create() and build() are ArticulationConfig objects made
  // during registration, and the Articulation signatures name ArticulationTemplate.
  bindConfig(physics);
  bindTemplate(physics);
  bindArticulationClass(physics);
}

}  // namespace HX::Python
