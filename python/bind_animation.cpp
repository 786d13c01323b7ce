// The animation submodule: joint-space coordinates and motions, skinning,
// skeleton trees, motions, full-body IK, poses and the articulation visual.
#include <algorithm>
#include <cstring>
#include <optional>

#include <pybind11/stl.h>

#include "animation/articulation_motion.h"
#include "animation/articulation_motion_mapper.h"
#include "animation/full_body_ik.h"
#include "animation/skeleton_motion.h"
#include "animation/skeleton_state.h"
#include "animation/skeleton_tree.h"
#include "animation/skinning.h"
#include "bridge/articulation_visual_bridge.h"
#include "bridge/skeletal_visual_bridge.h"
#include "foundation/glm_utils.h"
#include "physics/finite_values.h"
#include "python/animation_arrays.h"
#include "python/bind_units.h"
#include "python/fast_function.h"
#include "python/lifetimes.h"
#include "scene/scene_backend.h"

namespace HX::Python {

namespace {

using namespace HX::Animation;
using TreePtr = std::shared_ptr<SkeletonTree>;

// Engine trees are shared read-only; Python holds them through a mutable
// pointer type only because pybind11 holders name the registered class.
TreePtr pyTree(const std::shared_ptr<const SkeletonTree>& tree) { return std::const_pointer_cast<SkeletonTree>(tree); }

// Index checks of the per-joint accessors the engine leaves unchecked.
size_t checkedIndex(int index, size_t count, const char* what) {
  // The sign is tested before the cast, because a negative int turned into size_t becomes a huge
  // number and the error would no longer rest on a clear rule. Negative indices do not count from
  // the end as in Python lists: with count 3, indices 0 to 2 pass, while 3 and -1 both raise
  // IndexError. With count 0 no index passes.
  if (index < 0 || static_cast<size_t>(index) >= count)
    throw py::index_error(std::string(what) + " index " + std::to_string(index) + " out of range [0, " +
                          std::to_string(count) + ")");
  return static_cast<size_t>(index);
}

// The cast builds a new Python list of floats through pybind11/stl.h, so editing the list leaves
// the C++ vector as it was.
py::list floatList(const std::vector<float>& values) { return py::cast(values); }

// A class declared by declareAnimationNames, to which methods are added.
template <typename T, typename... Extra>
py::class_<T, Extra...> classOf(py::module_& scope, const char* name) {
  // The name must already be in the module, or attr() raises AttributeError. Extra must repeat the
  // holder used in the declaration, as TreePtr does for SkeletonTree, because constructors added
  // through this handle build the object with that holder type.
  return scope.attr(name).cast<py::class_<T, Extra...>>();
}

// Every name of the submodule in its registration order: the classes first
// (so each signature names Python classes, whichever class it mentions) and
// placeholders for the module functions, which their definitions replace in
// place.
void declareAnimationNames(py::module_& animation) {
  // A Python dict keeps a key's position when its value is replaced, so a None stored now reserves
  // the place that the real function takes later. None is also the one non-function value that
  // pybind11 accepts under a public name being defined: it reads it as no earlier overload, where
  // another object would make def fail.
  const auto placeholders = [&](std::initializer_list<const char*> names) {
    for (const char* name : names) animation.attr(name) = py::none();
  };
  // The enum is completed on the spot, since its values mention no class that is still to be
  // registered.
  py::enum_<ArticulationCoordinateType>(animation, "ArticulationCoordinateType")
      .value("FIXED", ArticulationCoordinateType::FIXED)
      .value("REVOLUTE", ArticulationCoordinateType::REVOLUTE)
      .value("PRISMATIC", ArticulationCoordinateType::PRISMATIC)
      .value("SPHERICAL", ArticulationCoordinateType::SPHERICAL)
      .value("FREE", ArticulationCoordinateType::FREE);
  py::class_<ArticulationCoordinateBlock>(animation, "ArticulationCoordinateBlock");
  py::class_<ArticulationCoordinateLayout>(animation, "ArticulationCoordinateLayout");
  py::class_<ArticulationMappingResult>(animation, "ArticulationMappingResult");
  py::class_<ArticulationMotionMappingResult>(animation, "ArticulationMotionMappingResult");
  py::class_<ArticulationMotionMapper>(animation, "ArticulationMotionMapper");
  py::class_<ArticulationMotion>(animation, "ArticulationMotion");
  placeholders({"cpu_skin", "compute_skinning_matrices", "compute_skinning_matrices_into"});
  // The shared_ptr holder lets a tree be owned by Python and by C++ motions and poses at once. A
  // tree handed out by pyTree therefore stays valid after the motion or pose it came from is gone.
  py::class_<SkeletonTree, TreePtr>(animation, "SkeletonTree", "Read-only skeleton hierarchy with local bind transforms.");
  py::class_<SkeletonMotion>(animation, "SkeletonMotion",
                             "Sampled skeleton animation clip with root motion and local rotations.");
  placeholders({"solve_full_body_ik_batch", "solve_full_body_ik"});
  py::class_<Transform>(animation, "Transform", "Forward-kinematics transform result.");
  py::class_<SkeletonState>(animation, "SkeletonState",
                            "Pose state for a SkeletonTree, stored as root translation and rotations.");
  py::class_<Bridge::ArticulationVisualBridge>(animation, "ArticulationVisual",
                                               "Viewer-side articulated rigid-link visual object.",
                                               collectableTies());
  py::class_<Bridge::ArticulationVisualBridgeAsset>(
      animation, "ArticulationVisualAsset",
      "Reusable articulated rigid-link visual asset that can instantiate scene prims.");
  // Members come with bind_skeletal_visual, once App exists.
  py::class_<Bridge::SkeletalVisualConfig>(animation, "SkeletalVisualConfig",
                                           "Style settings for SkeletalVisual line/joint rendering.");
  py::class_<Bridge::SkeletalVisualBridge>(animation, "SkeletalVisual",
                                           "Instanced line/point renderer for skeleton poses and motion clips.",
                                           collectableTies());
}

// Adds the members of the coordinate and motion classes declared earlier. Results that are plain
// float vectors leave as fresh lists, motion samples leave as arrays, and objects nested in
// another object leave as references tied to their owner.
void bindArticulationCoordinates(py::module_& animation) {
  using Block = ArticulationCoordinateBlock;
  // Everything here is read-only, because the offsets and sizes describe where a block sits in the
  // q and qd vectors and must stay in step with the layout that computed them. The axis and the
  // reference pose are converted by toGlm on each read.
  classOf<Block>(animation, "ArticulationCoordinateBlock")
      .def_readonly("body_index", &Block::bodyIndex)
      .def_readonly("parent_body_index", &Block::parentBodyIndex)
      .def_readonly("joint_index_in_body", &Block::jointIndexInBody)
      .def_readonly("body_name", &Block::bodyName)
      .def_readonly("joint_name", &Block::jointName)
      .def_readonly("type", &Block::type)
      .def_property_readonly("axis", [](const Block& b) { return toGlm(b.axis); })
      .def_property_readonly("reference_translation", [](const Block& b) { return toGlm(b.referenceTranslation); })
      .def_property_readonly("reference_rotation", [](const Block& b) { return toGlm(b.referenceRotation); })
      .def_readonly("lower_limit", &Block::lowerLimit)
      .def_readonly("upper_limit", &Block::upperLimit)
      .def_readonly("q_offset", &Block::qOffset)
      .def_readonly("q_size", &Block::qSize)
      .def_readonly("qd_offset", &Block::qdOffset)
      .def_readonly("qd_size", &Block::qdSize);

  using Layout = ArticulationCoordinateLayout;
  // from_data names ArticulationDesc, registered by bind_articulation_desc,
  // which adds it there.
  classOf<Layout>(animation, "ArticulationCoordinateLayout")
      .def_property_readonly("nq", &Layout::nq)
      .def_property_readonly("nv", &Layout::nv)
      .def_property_readonly("has_free_root", &Layout::hasFreeRoot)
      .def_property_readonly("traversal_order", &Layout::traversalOrder)
      .def_property_readonly("model_signature", &Layout::modelSignature)
      .def_property_readonly(
          "blocks",
          [](py::object self) {
            // The list is new on each read, but its elements point at the layout's own blocks
            // rather than at copies. Passing self as the parent makes each block keep the layout
            // alive, so a block stays usable after Python drops its last direct reference to the
            // layout. This is why the getter takes a py::object: a plain C++ reference would give
            // no parent to tie to.
            py::list blocks;
            for (const Block& b : self.cast<const Layout&>().blocks())
              blocks.append(py::cast(&b, py::return_value_policy::reference_internal, self));
            return blocks;  // blocks() is an accessor, not a member: no referenceList
          });

  classOf<ArticulationMappingResult>(animation, "ArticulationMappingResult")
      .def_property_readonly("q", [](const ArticulationMappingResult& r) { return floatList(r.q); })
      .def_property_readonly("residual_angles",
                             [](const ArticulationMappingResult& r) { return floatList(r.residualAngles); });
  // The motion is a member of the mapping result and is handed out by reference, so reading it
  // copies no samples. With reference_internal, holding the motion keeps the whole result object
  // alive.
  classOf<ArticulationMotionMappingResult>(animation, "ArticulationMotionMappingResult")
      .def_property_readonly(
          "motion", [](ArticulationMotionMappingResult& r) -> ArticulationMotion& { return r.motion; },
          py::return_value_policy::reference_internal)
      .def_property_readonly("residual_angles",
                             [](const ArticulationMotionMappingResult& r) { return floatList(r.residualAngles); });

  using Mapper = ArticulationMotionMapper;
  // The mapper converts in both directions, for a single pose and for a whole motion. Clamping to
  // joint limits is offered only on the way to articulation coordinates and is off unless the
  // caller asks for it.
  classOf<Mapper>(animation, "ArticulationMotionMapper")
      .def(py::init<Layout>(), py::arg("layout"))
      .def("to_articulation_coordinates", &Mapper::toArticulationCoordinates, py::arg("state"),
           py::arg("clamp_to_limits") = false)
      .def(
          "to_skeleton_state",
          [](const Mapper& mapper, const FloatArray& q) {
            // One pose is one flat row, so an array of shape [1, nq] is refused rather than
            // flattened. The rank test also makes the shape(0) below the full element count.
            if (q.ndim() != 1) throw py::value_error("q expected shape [layout.nq]");
            // Reading the buffer as one run from data() relies on FloatArray being C-contiguous
            // float32; with strides in between, the range would pick up the wrong elements. The
            // vector is a copy, so the mapper does not depend on the NumPy array.
            return mapper.toSkeletonState(std::vector<float>(q.data(), q.data() + q.shape(0)));
          },
          py::arg("q"))
      .def("to_articulation_motion", &Mapper::toArticulationMotion, py::arg("motion"),
           py::arg("clamp_to_limits") = false)
      .def("to_skeleton_motion", &Mapper::toSkeletonMotion, py::arg("motion"))
      .def_property_readonly("layout", &Mapper::layout, py::return_value_policy::reference_internal);

  // Motions built from arrays are checked against the layout first, so the flat buffers handed to
  // the constructor hold exactly frames times nq and frames times nv values.
  classOf<ArticulationMotion>(animation, "ArticulationMotion")
      .def_static(
          "from_arrays",
          [](const Layout& layout, const FloatArray& q, const FloatArray& qd, float fps, const std::string& name) {
            // The rank is tested first and the condition stops there when it fails, so shape(1) is
            // not asked of an array without a second axis. The frame count is set by this array,
            // and qd is measured against it below.
            if (q.ndim() != 2 || q.shape(1) != layout.nq()) throw py::value_error("q expected shape [frames, layout.nq]");
            // The widths of q and qd are checked against separate numbers because a block can have
            // a different size in each. For a layout with nq 8 and nv 7, 120 frames need q of
            // shape [120, 8] and qd of shape [120, 7].
            if (qd.ndim() != 2 || qd.shape(0) != q.shape(0) || qd.shape(1) != layout.nv())
              throw py::value_error("qd expected shape [frames, layout.nv]");
            // Both arrays are copied in row order, frame after frame, so later edits to the NumPy
            // inputs do not reach the motion. In the example of 120 frames with nq 8 and nv 7, the
            // vectors hold 960 and 840 floats.
            return ArticulationMotion(layout, static_cast<int>(q.shape(0)), fps, name,
                                      std::vector<float>(q.data(), q.data() + q.size()),
                                      std::vector<float>(qd.data(), qd.data() + qd.size()));
          },
          py::arg("layout"), py::arg("q"), py::arg("qd"), py::arg("fps"), py::arg("motion_name") = "Motion")
      .def("num_frames", &ArticulationMotion::numFrames)
      .def("fps", &ArticulationMotion::fps)
      .def("duration", &ArticulationMotion::duration)
      .def("motion_name", &ArticulationMotion::motionName)
      .def_property_readonly("layout", &ArticulationMotion::layout, py::return_value_policy::reference_internal)
      .def_property_readonly("q",
                             [](py::object self) {
                               // The flag chooses the samples: false gives q here and true gives
                               // qd in the next getter. The Python object travels along with the
                               // C++ reference, so the getter must take self as an object.
                               return articulationMotionArray(self.cast<ArticulationMotion&>(), false, self);
                             })
      .def_property_readonly("qd", [](py::object self) {
        return articulationMotionArray(self.cast<ArticulationMotion&>(), true, self);
      });
}

// Flat views of the skinning inputs, straight over the (already float32 or
// int32, C-contiguous) NumPy buffers; the matrices stay row-major.
SkinningArrays skinningPalette(const IntArray& nodeIndices, const FloatArray& inverseBinds, const FloatArray& globals) {
  // Checks and gathers the inputs common to all three skinning functions. The result only borrows
  // pointers into the NumPy buffers, so the three arrays must outlive it; each caller holds them
  // as arguments for the whole call. The vertex fields are not filled here, and cpu_skin adds them
  // itself.
  if (nodeIndices.ndim() != 1) throw py::value_error("skin_bone_node_indices expected shape [N]");
  const auto inverse = mat4ArrayView(inverseBinds, "inverse_bind_matrices");
  const auto global = mat4ArrayView(globals, "skeleton_global_matrices");
  // Three counts are recorded separately because each comes from its own array: indices per slot,
  // inverse bind matrices, and skeleton globals. The slot count is that of the inverse binds, and
  // it fixes the size of the output palette. The number of globals is the skeleton's and may well
  // differ from it.
  SkinningArrays flat;
  flat.boneNodeIndices = nodeIndices.data();
  flat.boneNodeCount = static_cast<size_t>(nodeIndices.shape(0));
  flat.inverseBindMatrices = inverse.data;
  flat.slotCount = inverse.count;
  flat.globalMatrices = global.data;
  flat.globalCount = global.count;
  // In a C-ordered [N, 4, 4] array, element [r][c] of a matrix is float 4 * r + c, so the x
  // translation at [0][3] is float 3. The flag passes this order on to the engine, which saves a
  // transposed copy here.
  flat.rowMajor = true;
  return flat;
}

// Treats both ranges as half-open, so ranges that merely touch do not overlap. Take 128 bytes at
// offset 0: a second range starting at offset 128 fails the last comparison, while one starting at
// 64 passes both and counts as shared. An empty range overlaps nothing, whatever its pointer is.
bool overlaps(const void* a, size_t aBytes, const void* b, size_t bBytes) {
  const auto* x = static_cast<const char*>(a);
  const auto* y = static_cast<const char*>(b);
  return aBytes > 0 && bBytes > 0 && x < y + bBytes && y < x + aBytes;
}

// Fills `output` (float32 [N, 4, 4], writable) with the palette and returns it.
FloatArray skinningMatricesInto(const IntArray& nodeIndices, const FloatArray& inverseBinds, const FloatArray& globals,
                                FloatArray output) {
  // The palette comes first because its slot count is what the output is measured against.
  const SkinningArrays flat = skinningPalette(nodeIndices, inverseBinds, globals);
  // The rank and both matrix axes are tested before the first dimension, so the size comparison
  // that follows can read shape(0) and the total is known to be 16 floats per slot.
  if (output.ndim() != 3 || output.shape(1) != 4 || output.shape(2) != 4)
    throw py::value_error("output expected shape [N, 4, 4]");
  if (static_cast<size_t>(output.shape(0)) != flat.slotCount)
    throw py::value_error("output first dimension mismatch");
  // mutable_data() would also raise on a read-only array, but with a general message; testing here
  // lets the error name the argument. It has to come before the pointer is taken.
  if (!output.writeable()) throw py::value_error("output must be writable");
  float* out = output.mutable_data();
  // Four bytes times 16 floats for each slot: 50 slots take 3200 bytes. The same figure serves for
  // the inverse binds, since the slot count is their count, while the globals and the indices are
  // measured by their own counts.
  const size_t bytes = 16 * sizeof(float) * flat.slotCount;
  // The whole output range is compared with each of the three inputs. This catches the same array
  // passed twice as well as partly shared slices of one larger buffer, which comparing start
  // pointers alone would miss.
  if (overlaps(out, bytes, flat.inverseBindMatrices, bytes) ||
      overlaps(out, bytes, flat.globalMatrices, 16 * sizeof(float) * flat.globalCount) ||
      overlaps(out, bytes, flat.boneNodeIndices, sizeof(int32_t) * flat.boneNodeCount)) {
    // An output sharing memory with an input would feed slots already written into later ones.
    std::vector<float> palette(16 * flat.slotCount);
    // All slots are computed while the inputs are still untouched, and only then copied over the
    // output. The temporary buffer is the price of the overlapping case alone; the other branch
    // writes straight into the caller's memory.
    Skinning::computeSkinningMatricesInto(flat, palette.data());
    std::copy(palette.begin(), palette.end(), out);
  } else {
    Skinning::computeSkinningMatricesInto(flat, out);
  }
  // This is the handle that was passed in, so the caller gets the output array itself back and not
  // a second copy of the palette.
  return output;
}

// The call with arrays that need no conversion (C-contiguous int32 indices
// and float32 matrices), without the dispatcher; anything else, and every
// failure, goes to the bound function.
PyObject* skinningMatricesIntoFast(PyObject* const* args, Py_ssize_t nargs) {
  // check_ looks at the element type and the memory order without converting anything, so an array
  // that would need a conversion is left to the slower route. Returning null with no Python error
  // set is the sign to take that route, and it also covers any call that does not bring exactly
  // four arguments.
  if (nargs != 4 || !IntArray::check_(args[0]) || !FloatArray::check_(args[1]) || !FloatArray::check_(args[2]) ||
      !FloatArray::check_(args[3]))
    return nullptr;
  try {
    // The arguments are borrowed from the caller, so reinterpret_borrow takes a reference of its
    // own for each, which the temporary handles drop again. release() gives up the result's
    // reference without dropping it, and the caller then owns it.
    return skinningMatricesInto(py::reinterpret_borrow<IntArray>(args[0]), py::reinterpret_borrow<FloatArray>(args[1]),
                                py::reinterpret_borrow<FloatArray>(args[2]), py::reinterpret_borrow<FloatArray>(args[3]))
        .release()
        .ptr();
  } catch (...) {
    // The exception is dropped on purpose: the bound function repeats the same checks on the same
    // arguments and raises the error in its proper Python form. For a read-only output, this call
    // returns null and the second one raises ValueError. Any pending Python error must be cleared,
    // or the fallback would start with an error already set.
    PyErr_Clear();
    return nullptr;
  }
}

// These definitions replace the None placeholders under the same names. All three functions go
// through skinningPalette, so the palette inputs obey the same shape rules wherever they are used.
void bindSkinning(py::module_& animation) {
  animation.def(
      "cpu_skin",
      [](const FloatArray& bindPositions, const FloatArray& bindNormals, const IntArray& boneIndices,
         const FloatArray& boneWeights, const IntArray& nodeIndices, const FloatArray& inverseBinds,
         const FloatArray& globals) {
        // The views carry a pointer and a count and copy nothing. They stay valid because the
        // argument handles hold the arrays until the lambda returns.
        const auto positions = vec3ArrayView(bindPositions, "bind_positions");
        const auto normals = vec3ArrayView(bindNormals, "bind_normals");
        // Each vertex has exactly four bone indices, to pair with the four weights in its row of
        // skin_bone_weights. The flat pointer passed on has no row width of its own, so a
        // different second dimension would shift every vertex after the first.
        if (boneIndices.ndim() != 2 || boneIndices.shape(1) != 4)
          throw py::value_error("skin_bone_indices expected shape [N, 4]");
        const auto weights = vec4ArrayView(boneWeights, "skin_bone_weights");
        // Not const, unlike in the other two functions, because the vertex half of the structure
        // is filled in below.
        SkinningArrays flat = skinningPalette(nodeIndices, inverseBinds, globals);
        // A cast, not &data->x: an empty array's view has a null pointer.
        flat.bindPositions = reinterpret_cast<const float*>(positions.data);
        flat.bindNormals = reinterpret_cast<const float*>(normals.data);
        flat.boneIndices = boneIndices.data();
        flat.boneWeights = reinterpret_cast<const float*>(weights.data);
        // Positions, normals, indices and weights each bring their own count, and all four go to
        // the engine along with the pointers.
        flat.vertexCount = positions.count;
        flat.normalCount = normals.count;
        flat.indexCount = static_cast<size_t>(boneIndices.shape(0));
        flat.weightCount = weights.count;
        // Both outputs take their row count from the positions, so 100 vertices give two arrays of
        // shape [100, 3]. The signed type is needed because the braced shape does not accept a
        // narrowing from size_t.
        const auto n = static_cast<py::ssize_t>(positions.count);
        py::array_t<float> outPositions({n, py::ssize_t{3}});
        py::array_t<float> outNormals({n, py::ssize_t{3}});
        // Nothing here releases the interpreter lock, unlike in the IK solves. The inputs are
        // views into NumPy memory rather than copies, so releasing it would let another Python
        // thread change them in the middle of the computation.
        Skinning::cpuSkinInto(flat, outPositions.mutable_data(), outNormals.mutable_data());
        py::dict result;
        result["positions"] = std::move(outPositions);
        result["normals"] = std::move(outNormals);
        return result;
      },
      py::arg("bind_positions"), py::arg("bind_normals"), py::arg("skin_bone_indices"), py::arg("skin_bone_weights"),
      py::arg("skin_bone_node_indices"), py::arg("inverse_bind_matrices"), py::arg("skeleton_global_matrices"),
      "CPU-skin bind-space positions and normals with current bone matrices.");
  animation.def(
      "compute_skinning_matrices",
      [](const IntArray& nodeIndices, const FloatArray& inverseBinds, const FloatArray& globals) {
        const SkinningArrays flat = skinningPalette(nodeIndices, inverseBinds, globals);
        // The result is freshly allocated and cannot share memory with an input, so the overlap
        // test of the variant with an output argument is not needed.
        py::array_t<float> result({static_cast<py::ssize_t>(flat.slotCount), py::ssize_t{4}, py::ssize_t{4}});
        Skinning::computeSkinningMatricesInto(flat, result.mutable_data());
        return result;
      },
      py::arg("skin_bone_node_indices"), py::arg("inverse_bind_matrices"), py::arg("skeleton_global_matrices"),
      "Compute skinning matrices from skeleton globals and inverse binds.");
  animation.def("compute_skinning_matrices_into", &skinningMatricesInto, py::arg("skin_bone_node_indices"),
                py::arg("inverse_bind_matrices"), py::arg("skeleton_global_matrices"), py::arg("output"),
                "Compute skinning matrices into an existing output array.");
  // Comes after the definition under the same name, which is the function the fast path relies on
  // for conversions, keyword arguments and errors.
  defFastPath<&skinningMatricesIntoFast>(animation, "compute_skinning_matrices_into");
}

// Adds the constructor and the readers of the skeleton tree. No setter is offered, which matters
// because pyTree hands Python trees that engine objects hold as const.
void bindSkeletonTree(py::module_& animation) {
  classOf<SkeletonTree, TreePtr>(animation, "SkeletonTree")
      .def(py::init([](std::vector<std::string> names, std::vector<int> parents, const FloatArray& translations,
                       const FloatArray& rotations) {
             // The translations are only read, while the rotations are kept non-const so that they
             // can be moved into the tree below.
             const auto t = eigenVec3ArrayFromPy(translations, "local_translations");
             auto r = eigenQuatWxyzArray(rotations, "local_rotations_wxyz");
             // All lengths are compared with the number of names before anything is moved, so a
             // failed call leaves no half-built tree. The per-joint vectors are indexed side by
             // side later, and one shorter vector would break that.
             if (t.size() != names.size() || r.size() != names.size() || parents.size() != names.size())
               throw py::value_error(
                   "names, parents, local_translations, and local_rotations must have the same joint count");
             // The size is saved before names is given away, so it does not depend on when the
             // constructor empties the vector. The last argument then holds one zero for each
             // joint.
             const size_t count = names.size();
             return std::make_shared<SkeletonTree>(std::move(names), std::move(parents), t, std::move(r),
                                                   std::vector<int>(count, 0));
           }),
           py::arg("names"), py::arg("parents"), py::arg("local_translations"), py::arg("local_rotations_wxyz"),
           "Create a skeleton from NumPy translations and WXYZ bind rotations.")
      .def("num_joints", &SkeletonTree::numJoints, "Return the number of joints/nodes.")
      .def("node_name", &SkeletonTree::nodeName, py::arg("index"), "Return a joint name by index.")
      .def("parent_index", &SkeletonTree::parentIndex, py::arg("index"),
           "Return a joint's parent index, or -1 for the root.")
      .def(
          "local_translation",
          [](const SkeletonTree& t, int i) {
            // localTranslations is a public vector read directly, and operator[] does not check
            // its index, so the check has to happen here. The vector's own size is the bound.
            return toGlm(t.localTranslations[checkedIndex(i, t.localTranslations.size(), "local_translation")]);
          },
          py::arg("index"), "Return local bind translation for a joint.")
      .def(
          "local_rotation",
          [](const SkeletonTree& t, int i) {
            return toGlm(t.localRotations[checkedIndex(i, t.localRotations.size(), "local_rotation")]);
          },
          py::arg("index"), "Return local bind rotation for a joint.")
      .def("node_names", &SkeletonTree::nodeNames, "Return all joint names.")
      .def("parent_indices", &SkeletonTree::parentIndices, "Return parent index for each joint.")
      .def("print", &SkeletonTree::print, "Print the skeleton hierarchy for debugging.");
}

// Most of the derived quantities share two output shapes, so two small adapters wrap the member
// functions instead of one lambda for each. The remaining methods either go straight to the engine
// or reshape one of its flat vectors.
void bindSkeletonMotion(py::module_& animation) {
  using Motion = SkeletonMotion;
  using V3 = std::vector<Eigen::Vector3f> (Motion::*)() const;
  // Derived per-joint quantities: all [F, J, 3].
  const auto perJoint = [](V3 fn) {
    // The member pointer is captured by value, since the bound function lives on long after this
    // function has returned. The engine gives one flat vector of frames times joints entries: 10
    // frames of 24 joints come as 240 vectors and leave as an array of shape [10, 24, 3].
    return [fn](const Motion& m) { return motionVec3Array((m.*fn)(), m.numFrames(), m.numJoints()); };
  };
  // Root quantities have one vector per frame, so the length of the vector already gives the first
  // dimension and no joint count is needed.
  const auto perRoot = [](V3 fn) { return [fn](const Motion& m) { return floatArrayFromVec3Vector((m.*fn)()); }; };
  classOf<Motion>(animation, "SkeletonMotion")
      .def_static(
          "from_arrays",
          [](const SkeletonTree& tree, const FloatArray& roots, const FloatArray& rotations, float fps,
             const std::string& name, const std::optional<FloatArray>& deviations) {
            // The root translations are checked first because they set the frame count to which
            // the other arrays are compared.
            if (roots.ndim() != 2 || roots.shape(1) != 3)
              throw py::value_error("root_translations expected shape [frames, 3]");
            // The joint count comes from the tree, so rotations made for another skeleton are
            // refused here, before the flat copy loses its shape. The rank test stands first to
            // keep the later shape() calls within the array's axes.
            if (rotations.ndim() != 3 || rotations.shape(0) != roots.shape(0) ||
                rotations.shape(1) != tree.numJoints() || rotations.shape(2) != 4)
              throw py::value_error("local_rotations_wxyz expected shape [frames, num_joints, 4]");
            // The last two axes are the rows and columns of a 3x4 matrix, so a full 4x4 matrix is
            // refused. Nothing is tested when the argument is None.
            if (deviations && (deviations->ndim() != 4 || deviations->shape(0) != roots.shape(0) ||
                               deviations->shape(1) != tree.numJoints() || deviations->shape(2) != 3 ||
                               deviations->shape(3) != 4))
              throw py::value_error("shape_deviations expected shape [frames, num_joints, 3, 4]");
            // The tree is copied, so the motion holds its own and skeleton_tree does not return
            // the object passed in. The samples are copied too. For 2 frames of 3 joints the
            // vectors hold 6, 24 and 72 floats. Without deviations an empty vector is passed.
            return Motion(std::make_shared<const SkeletonTree>(tree), fps, name,
                          std::vector<float>(roots.data(), roots.data() + roots.size()),
                          std::vector<float>(rotations.data(), rotations.data() + rotations.size()),
                          deviations ? std::vector<float>(deviations->data(), deviations->data() + deviations->size())
                                     : std::vector<float>());
          },
          py::arg("skeleton_tree"), py::arg("root_translations"), py::arg("local_rotations_wxyz"), py::arg("fps"),
          py::arg("motion_name") = "Motion", py::kw_only(), py::arg("shape_deviations") = py::none(),
          "Create a motion from root translations [F, 3] and WXYZ local rotations [F, J, 4], with optional shape "
          "deviations [F, J, 3, 4] that its global matrices apply.")
      .def("num_frames", &Motion::numFrames, "Return the number of sampled frames.")
      .def("num_joints", &Motion::numJoints, "Return the number of joints.")
      .def("fps", &Motion::fps, "Return the clip frame rate in Hz.")
      .def("duration", &Motion::duration, "Return the clip duration in seconds.")
      .def("motion_name", &Motion::motionName, "Return the motion/clip name.")
      .def("node_names", [](const Motion& m) { return m.tree()->nodeNames(); }, "Return skeleton joint names.")
      .def("parent_indices", [](const Motion& m) { return m.tree()->parentIndices(); },
           "Return skeleton parent indices.")
      .def_property_readonly("skeleton_tree", [](const Motion& m) { return pyTree(m.tree()); },
                             "Return the motion's read-only skeleton hierarchy.")
      .def("frame", &Motion::frame, py::arg("frame_index"), "Return a SkeletonState for a frame.")
      .def("sample", &Motion::sample, py::arg("time"), py::arg("loop") = true,
           "Sample a SkeletonState at time in seconds.")
      .def("root_translation", [](const Motion& m, int f) { return toGlm(m.rootTranslation(f)); }, py::arg("frame"),
           "Return root translation for a frame.")
      .def("local_rotation", [](const Motion& m, int f, int j) { return toGlm(m.localRotation(f, j)); },
           py::arg("frame"), py::arg("joint"), "Return local joint rotation for a frame.")
      .def("root_translations_flat", &Motion::rootTranslationsFlat, "Return root translations as a flat float array.")
      .def("local_rotations_wxyz_flat", &Motion::localRotationsWxyzFlat,
           "Return local rotations as a flat WXYZ float array.")
      .def("root_translations",
           [](const Motion& m) { return floatArrayWithShape(m.rootTranslationsFlat(), {m.numFrames(), 3}); },
           "Return root translations as float32 [F, 3].")
      .def("local_rotations_wxyz",
           [](const Motion& m) {
             return floatArrayWithShape(m.localRotationsWxyzFlat(), {m.numFrames(), m.numJoints(), 4});
           },
           "Return WXYZ local rotations as float32 [F, J, 4].")
      .def(
          "shape_deviations",
          [](const Motion& m) -> std::optional<py::array_t<float>> {
            // An empty optional becomes None in Python, so a caller can tell a rigid motion from
            // one whose deviations happen to change nothing.
            if (!m.hasShapeDeviations()) return std::nullopt;
            return floatArrayWithShape(m.shapeDeviationsFlat(), {m.numFrames(), m.numJoints(), 3, 4});
          },
          "Return the per-frame, per-joint 3x4 shape deviations as float32 [F, J, 3, 4], or None for a rigid "
          "motion.")
      .def("global_matrices", &motionGlobalMatrices,
           "Compute global matrices as float32 [F, J, 4, 4]: the rigid transforms times the shape deviations, "
           "what skins deform by.")
      .def("global_positions", perJoint(&Motion::globalPositions),
           "Compute global joint positions as float32 [F, J, 3].")
      .def("global_rotations_wxyz", &motionGlobalRotations,
           "Compute WXYZ global joint rotations as float32 [F, J, 4].")
      .def("root_linear_velocities", perRoot(&Motion::rootLinearVelocities),
           "Compute root linear velocities as float32 [F, 3].")
      .def("root_linear_accelerations", perRoot(&Motion::rootLinearAccelerations),
           "Compute root linear accelerations as float32 [F, 3].")
      .def("global_linear_velocities", perJoint(&Motion::globalLinearVelocities),
           "Compute global joint linear velocities as float32 [F, J, 3].")
      .def("global_angular_velocities", perJoint(&Motion::globalAngularVelocities),
           "Compute global joint angular velocities as float32 [F, J, 3].")
      .def("global_linear_accelerations", perJoint(&Motion::globalLinearAccelerations),
           "Compute global joint linear accelerations as float32 [F, J, 3].")
      .def("global_angular_accelerations", perJoint(&Motion::globalAngularAccelerations),
           "Compute global joint angular accelerations as float32 [F, J, 3].");
}

// The solver settings a caller may change, keyword-only, defaulting to the
// engine's: 6 correction pairs, an absolute gradient tolerance of 1e-9 and a
// pull of 0.01 towards the starting pose. A retarget wants a weaker pull
// (1e-4), a looser tolerance (1e-7) and a longer history (24); see
// examples/retarget_bvh/retargeting.h.
const Animation::FullBodyIKConfig kIKDefaults{};

// Packs the settings into one configuration for both solvers. It starts from a default-built
// object, so a field not named here keeps the engine's own value. The values pass through
// unchecked by this function.
Animation::FullBodyIKConfig ikSettings(int maxIterations, int historySize, double epsilon,
                                       double regularizationWeight) {
  Animation::FullBodyIKConfig c;
  c.maxIterations = maxIterations;
  c.historySize = historySize;
  c.epsilon = epsilon;
  c.regularizationWeight = regularizationWeight;
  return c;
}

// Both bindings take the same steps: check the targets, collect the effector and control arrays
// with ikInputs, copy the input, solve without the lock, then shape the flat results into arrays.
// The steps that touch Python objects all have to stay outside the block where the lock is
// released.
void bindIK(py::module_& animation) {
  // The solves run on copies of the input pose or motion taken before the
  // lock is released, so another Python thread editing the input during a
  // long batch cannot race the workers.
  animation.def(
      "solve_full_body_ik_batch",
      [](const SkeletonMotion& motion, const FloatArray& targets, const IntArray& effectorJoints,
         const FloatArray& effectorOffsets, const IntArray& controlJoints, const FloatArray& controlAxes,
         int maxIterations, int historySize, double epsilon, double regularizationWeight) {
        // The targets need one row of points for each frame of the motion. Only the frame count
        // and the last axis are fixed; the middle axis is the number of effectors, which is passed
        // to ikInputs together with the effector arrays.
        if (targets.ndim() != 3 || targets.shape(0) != motion.numFrames() || targets.shape(2) != 3)
          throw py::value_error("targets expected shape [frames, effectors, 3]");
        const IKInputs in = ikInputs(targets.shape(1), effectorJoints, effectorOffsets, controlJoints, controlAxes,
                                     ikSettings(maxIterations, historySize, epsilon, regularizationWeight));
        // Copied while the lock is held, because the solver must not read the NumPy buffer after
        // the lock is gone. The order stays frame, effector, component: with 4 effectors, the
        // first target of frame 1 starts at float 12.
        const std::vector<float> flatTargets(targets.data(), targets.data() + targets.size());
        const SkeletonMotion snapshot = motion;
        // The optional is declared outside the block so that the result survives it, while emplace
        // builds the result inside, with the lock released. It also spares the result type from
        // needing an empty state.
        std::optional<FullBodyIKBatchResult> solved;
        {
          // The destructor takes the lock back at the end of the block, and does so when the
          // solver throws as well, before the exception is turned into a Python one. Until then no
          // Python object may be created or read, so the solver gets C++ copies only.
          py::gil_scoped_release release;
          solved.emplace(solveFullBodyIKBatch(snapshot, flatTargets, in.effectors, in.controls, in.config));
        }
        // These give the shapes of all the outputs. For 60 frames, 24 joints and 4 effectors,
        // positions become [60, 24, 3], errors [60, 4] and iterations [60].
        const py::ssize_t frames = motion.numFrames(), joints = motion.numJoints(), k = targets.shape(1);
        py::array_t<int32_t> iterations(frames);
        // For an empty motion the vector's data() may be null, and memcpy must not be given a null
        // pointer even for zero bytes. The array is sized by the frame count but the copy by the
        // solver's vector, so the two have to agree: one 32-bit entry for each frame.
        if (frames > 0)
          std::memcpy(iterations.mutable_data(), solved->iterations.data(), sizeof(int32_t) * solved->iterations.size());
        auto positions = floatArrayWithShape(solved->jointPositions, {frames, joints, 3});
        auto errors = floatArrayWithShape(solved->effectorErrors, {frames, k});
        // The motion is moved out last, after the other fields have been copied into arrays, which
        // avoids a second copy of all its samples.
        return py::make_tuple(std::move(solved->motion), positions, errors, iterations);
      },
      py::arg("motion"), py::arg("targets"), py::arg("effector_joints"), py::arg("effector_offsets"),
      py::arg("control_joints"), py::arg("control_axes"), py::arg("max_iterations") = 0, py::kw_only(),
      py::arg("history_size") = kIKDefaults.historySize, py::arg("epsilon") = kIKDefaults.epsilon,
      py::arg("regularization_weight") = kIKDefaults.regularizationWeight,
      "Solve full-body IK for all frames in a motion batch.");
  // The single-pose form drops the frame axis from the targets, the positions and the errors, and
  // takes the same settings and defaults as the batch.
  animation.def(
      "solve_full_body_ik",
      [](const SkeletonState& state, const FloatArray& targets, const IntArray& effectorJoints,
         const FloatArray& effectorOffsets, const IntArray& controlJoints, const FloatArray& controlAxes,
         int maxIterations, int historySize, double epsilon, double regularizationWeight) {
        if (targets.ndim() != 2 || targets.shape(1) != 3)
          throw py::value_error("targets expected shape [effectors, 3]");
        // The effector count is the first axis here, where the batch reads it from the second.
        const IKInputs in = ikInputs(targets.shape(0), effectorJoints, effectorOffsets, controlJoints, controlAxes,
                                     ikSettings(maxIterations, historySize, epsilon, regularizationWeight));
        std::vector<Eigen::Vector3f> targetVectors(static_cast<size_t>(targets.shape(0)));
        // Row i starts at float 3 * i, so target 2 is read from floats 6, 7 and 8. The Map only
        // looks at the buffer; the assignment makes the copy that the solver uses once the lock is
        // released.
        for (size_t i = 0; i < targetVectors.size(); ++i)
          targetVectors[i] = Eigen::Map<const Eigen::Vector3f>(targets.data() + 3 * i);
        const SkeletonState snapshot = state;
        std::optional<FullBodyIKResult> solved;
        {
          // Nothing in this block touches the NumPy arguments or the live state, only the copies
          // made above.
          py::gil_scoped_release release;
          solved.emplace(solveFullBodyIK(snapshot, targetVectors, in.effectors, in.controls, in.config));
        }
        auto positions = floatArrayWithShape(solved->jointPositions, {state.numJoints(), 3});
        auto errors = floatArrayWithShape(solved->effectorErrors, {targets.shape(0)});
        // Here the iteration count is a single value rather than an array. The state is moved out
        // only after positions and errors have been turned into arrays.
        return py::make_tuple(std::move(solved->state), positions, errors, solved->iterations);
      },
      py::arg("state"), py::arg("targets"), py::arg("effector_joints"), py::arg("effector_offsets"),
      py::arg("control_joints"), py::arg("control_axes"), py::arg("max_iterations") = 0, py::kw_only(),
      py::arg("history_size") = kIKDefaults.historySize, py::arg("epsilon") = kIKDefaults.epsilon,
      py::arg("regularization_weight") = kIKDefaults.regularizationWeight,
      "Solve full-body IK for one skeleton state.");
}

// Read-only results, as returned by compute_global_transforms. Each read converts the value for
// Python, so changing what was read does not change the transform.
void bindTransform(py::module_& animation) {
  classOf<Transform>(animation, "Transform")
      .def_property_readonly("rotation", [](const Transform& t) { return toGlm(t.rotation); }, "World or local rotation.")
      .def_property_readonly("translation", [](const Transform& t) { return toGlm(t.translation); },
                             "World or local translation.");
}

// Binds the editable pose. Its rotations and root translation are public fields that the setters
// write directly, so the index checks are made in these bindings.
void bindSkeletonState(py::module_& animation) {
  // Shared by both set_rotation overloads, which differ only in how the quaternion arrives. They
  // capture it by copy because this local is gone by the time Python calls them. The value is
  // stored as given, without being normalized.
  const auto setRotation = [](SkeletonState& s, int i, const Eigen::Quaternionf& q) {
    s.rotations[checkedIndex(i, s.rotations.size(), "rotation")] = q;
  };
  classOf<SkeletonState>(animation, "SkeletonState")
      .def_static(
          "from_rotation_and_root_translation",
          [](const TreePtr& tree, const FloatArray& rotations, const FloatArray& root, bool isLocal) {
            // pybind11 turns None into an empty shared_ptr for this kind of argument instead of
            // refusing it, and the joint count read below would then go through a null pointer.
            if (!tree) throw py::type_error("tree must be a SkeletonTree, not None");
            const auto r = eigenQuatWxyzArray(rotations, "rotations_wxyz");
            // Each joint needs its own rotation, in the tree's joint order. The root translation
            // is a single vector and is checked by its own conversion.
            if (r.size() != static_cast<size_t>(tree->numJoints()))
              throw py::value_error("rotations must have shape [num_joints, 4]");
            // The tree goes in as a shared pointer, so no copy of the hierarchy is made here, in
            // contrast to from_arrays of SkeletonMotion. The last argument says whether the
            // rotations are relative to the parent or already global.
            return SkeletonState::fromRotationAndRootTranslation(tree, r, eigenVec3FromArray(root, "root_translation"),
                                                                 isLocal);
          },
          py::arg("tree"), py::arg("rotations_wxyz"), py::arg("root_translation"), py::arg("is_local") = true,
          "Create a pose from WXYZ rotations and root translation.")
      .def("num_joints", &SkeletonState::numJoints, "Return the number of joints.")
      .def_property_readonly("skeleton_tree", [](const SkeletonState& s) { return pyTree(s.tree); },
                             "Return the state's read-only skeleton hierarchy.")
      .def("is_local", &SkeletonState::isLocal, "Return true if rotations are stored in local space.")
      .def("compute_global_transforms", &SkeletonState::computeGlobalTransforms,
           "Compute global FK transforms for all joints.")
      .def(
          "compute_global_matrices",
          [](const SkeletonState& s) {
            const auto transforms = s.computeGlobalTransforms();
            py::array_t<float> result({static_cast<py::ssize_t>(transforms.size()), py::ssize_t{4}, py::ssize_t{4}});
            for (size_t j = 0; j < transforms.size(); ++j) {
              // The quaternion is a copy, so normalizing it leaves the transform alone. Stored
              // rotations may have any length: one with w 2 and zeros elsewhere becomes w 1, the
              // identity. A zero quaternion has no direction to scale and passes as it is.
              Eigen::Quaternionf q = transforms[j].rotation;
              if (q.squaredNorm() > 0.0f) q.normalize();
              // Each matrix takes 16 floats, so joint 2 is written from float 32 on. Row-major
              // order matches the C-ordered array, as the skinning functions expect of their
              // global matrices.
              writeRigidRowMajor(q, transforms[j].translation, result.mutable_data() + 16 * j);
            }
            return result;
          },
          "Compute global FK matrices for all joints.")
      .def(
          "compute_global_positions",
          [](const SkeletonState& s) {
            // Unlike the matrices, the positions reach Python as a list of vec3 objects and not as
            // one array.
            std::vector<glm::vec3> out;
            for (const auto& p : s.computeGlobalPositions()) out.push_back(toGlm(p));
            return out;
          },
          "Compute global joint positions.")
      .def(
          "rotation",
          [](const SkeletonState& s, int i) { return toGlm(s.rotations[checkedIndex(i, s.rotations.size(), "rotation")]); },
          py::arg("index"), "Return a joint rotation.")
      .def(
          "set_rotation",
          [setRotation](SkeletonState& s, int i, const FloatArray& rotation) {
            // The array is in XYZW order here, while from_rotation_and_root_translation takes
            // WXYZ. The identity is [0, 0, 0, 1] for this method and [1, 0, 0, 0] for that one.
            setRotation(s, i, eigenQuatXyzwFromArray(rotation, "rotation"));
          },
          py::arg("index"), py::arg("rotation"), "Set a joint rotation from an XYZW array.")
      .def(
          "set_rotation", [setRotation](SkeletonState& s, int i, const glm::quat& q) { setRotation(s, i, toEigen(q)); },
          py::arg("index"), py::arg("rotation"), "Set a joint rotation from a quaternion.")
      .def("root_translation", [](const SkeletonState& s) { return toGlm(s.rootTranslation); },
           "Return the root translation.")
      .def(
          "set_root_translation",
          [](SkeletonState& s, const FloatArray& t) { s.rootTranslation = eigenVec3FromArray(t, "root_translation"); },
          py::arg("translation"), "Set the root translation from an array.")
      .def(
          "set_root_translation", [](SkeletonState& s, const glm::vec3& t) { s.rootTranslation = toEigen(t); },
          py::arg("translation"), "Set the root translation from a vec3.")
      .def("print_global_positions", &SkeletonState::printGlobalPositions, "Print global joint positions for debugging.");
}

// Binds the visual that drives scene prims and the asset from which such visuals can be made.
// Loading a visual needs a scene at once; an asset is loaded without one and meets its scene
// later.
void bindArticulationVisual(py::module_& animation) {
  using Bridge::ArticulationVisualBridge;
  using Visual = ArticulationVisualBridge;
  // The visual's prims live in the scene, so a visual keeps its backend's
  // Python object alive; its prims reach Python only as checked references.
  const auto factory = [](auto load) {
    // Wraps a static loader so that Python passes plain values. The loader is captured by copy,
    // since the wrapper outlives this function. Taking the scene by reference makes pybind11
    // refuse None, so the pointer passed on is not null.
    return [load](const std::string& file, Scene::SceneBackend& scene, const std::string& primPath, float scale,
                  const std::string& order, const std::string& meshBase, const std::string& target) {
      // Translated before the loader runs, so an error raised by the conversion comes before any
      // prim has been created.
      const auto system = Utils::coordinateSystemFromString(target);
      return load(file, &scene, primPath, scale, order, meshBase, system);
    };
  };
  // The engine checks both indices (std::out_of_range, IndexError here); a
  // NaN or zero quaternion (ValueError) would poison the poses below it.
  const auto setJointRotation = [](Visual& v, int i, const Eigen::Quaternionf& q) {
    // The check comes before the write, so a refused rotation leaves the pose as it was.
    // coeffs().data() points at the four floats in Eigen's storage order, x, y, z, w.
    Physics::requireRotation(q.coeffs().data(), "rotation");
    v.setJointRotation(i, q);
  };
  // In both loaders keep_alive<0, 2> ties the returned visual (0) to the scene, the second
  // argument of a static method. state() returns the visual's own pose by reference, so edits made
  // through it change the visual, and apply_pose then carries that pose to the prims. skeleton()
  // keeps the visual alive for as long as the tree is held.
  classOf<Visual>(animation, "ArticulationVisual")
      .def_static("from_mjcf", factory(&Visual::fromMJCF), py::arg("mjcf_path"), py::arg("scene"),
                  py::arg("path") = "/robot", py::arg("scale") = 1.0f, py::arg("order") = "DFS",
                  py::arg("mesh_asset_base_path") = "", py::arg("target_coordinate_system") = "z_up_x_forward",
                  py::keep_alive<0, 2>(), "Create an articulation visual and scene prims from an MJCF file.")
      .def_static("from_urdf", factory(&Visual::fromURDF), py::arg("urdf_path"), py::arg("scene"),
                  py::arg("path") = "/robot", py::arg("scale") = 1.0f, py::arg("order") = "DFS",
                  py::arg("mesh_asset_base_path") = "", py::arg("target_coordinate_system") = "z_up_x_forward",
                  py::keep_alive<0, 2>(),
                  "Create an articulation visual and scene prims from a URDF file. The prims are not drawn until "
                  "each of render_prims() is given a renderable (App.add_renderable with a material); the App's "
                  "camera must then look at the robot (get_camera().set_camera_pos / set_target_pos).")
      .def("apply_pose", &Visual::applyPose, "Apply the current skeleton/body state to scene prims.")
      .def(
          "set_joint_rotation",
          [setJointRotation](Visual& v, int i, const FloatArray& r) {
            // The array order is XYZW, as in SkeletonState.set_rotation. Both overloads end in the
            // same checked setter, so neither form can skip the quaternion test.
            setJointRotation(v, i, eigenQuatXyzwFromArray(r, "rotation"));
          },
          py::arg("index"), py::arg("rotation"), "Set a joint rotation from an XYZW array.")
      .def(
          "set_joint_rotation",
          [setJointRotation](Visual& v, int i, const glm::quat& q) { setJointRotation(v, i, toEigen(q)); },
          py::arg("index"), py::arg("rotation"), "Set a joint rotation from a quaternion.")
      .def(
          "set_root_translation",
          [](Visual& v, const FloatArray& t) { v.setRootTranslation(eigenVec3FromArray(t, "root_translation")); },
          py::arg("translation"), "Set the root translation from an array.")
      .def(
          "set_root_translation", [](Visual& v, const glm::vec3& t) { v.setRootTranslation(toEigen(t)); },
          py::arg("translation"), "Set the root translation from a vec3.")
      .def("reset_to_zero_pose", &Visual::resetToZeroPose,
           "Reset all joint rotations and root translation to zero pose.")
      .def("set_pickable", &Visual::setPickable, py::arg("pickable"), "Set whether rendered geometry can be picked.")
      .def("skeleton", [](const Visual& v) { return pyTree(v.fk.tree); }, py::keep_alive<0, 1>(),
           "Return the bridged skeleton tree.")
      .def(
          "state", [](Visual& v) -> SkeletonState& { return v.fk.state; }, py::return_value_policy::reference_internal,
          "Return the mutable current skeleton state.")
      .def(
          "body_prim",
          [](const Visual& v, int index) {
            return primToPy(v.bodyPrim(index));
          },
          py::arg("index"), "Return the scene prim for a body index.")
      .def(
          "body_prims",
          [](const Visual& v) {
            py::list prims;
            for (const Scene::Prim* p : v.bodyPrims()) prims.append(primToPy(p));
            return prims;
          },
          "Return all body scene prims.")
      .def(
          "render_prims",
          [](const Visual& v) {
            // A new list is built on each call, so removing entries from it does not remove prims
            // from the visual.
            py::list prims;
            for (const Scene::Prim* p : v.renderPrims()) prims.append(primToPy(p));
            return prims;
          },
          "Return actual renderable mesh prims.")
      .def("render_prim_body_indices", &Visual::renderPrimBodyIndices, "Return body index for each render prim.")
      .def("num_bodies", &Visual::numBodies, "Return the number of bridged bodies.");

  using Asset = Bridge::ArticulationVisualBridgeAsset;
  // Like the factory above but without scene, path or mesh base, as loading an asset creates
  // nothing in a scene. That is also why the asset loaders need no keep_alive.
  const auto assetFactory = [](auto load) {
    return [load](const std::string& file, float scale, const std::string& order, const std::string& target) {
      const auto system = Utils::coordinateSystemFromString(target);
      return load(file, scale, order, system);
    };
  };
  // from_data names ArticulationDesc: added by bind_articulation_desc.
  classOf<Asset>(animation, "ArticulationVisualAsset")
      .def_static("from_mjcf", assetFactory(&Asset::fromMJCF), py::arg("mjcf_path"), py::arg("scale") = 1.0f,
                  py::arg("order") = "DFS", py::arg("target_coordinate_system") = "z_up_x_forward",
                  "Load reusable bridge asset data from an MJCF file.")
      .def_static("from_urdf", assetFactory(&Asset::fromURDF), py::arg("urdf_path"), py::arg("scale") = 1.0f,
                  py::arg("order") = "DFS", py::arg("target_coordinate_system") = "z_up_x_forward",
                  "Load reusable bridge asset data from a URDF file.")
      .def(
          "define_mesh_assets",
          [](const Asset& a, Scene::SceneBackend& scene, const std::string& base, bool split) {
            // The asset is taken as const, so defining its meshes in one scene does not change it
            // for use in another.
            a.defineMeshAssets(&scene, base, split);
          },
          py::arg("scene"), py::arg("mesh_asset_base_path"), py::arg("split_visual_geoms") = false,
          "Define shared mesh asset prims in a scene.")
      .def(
          "instantiate",
          [](const Asset& a, Scene::SceneBackend& scene, const std::string& path, const std::string& base, bool split) {
            // Here keep_alive<0, 2> again means the scene, but by a different count: in a method
            // self is argument 1, which makes the scene argument 2. Adding a parameter before the
            // scene would tie the visual to the wrong object.
            return a.instantiate(&scene, path, base, split);
          },
          py::arg("scene"), py::arg("path") = "/robot", py::arg("mesh_asset_base_path") = "",
          py::arg("split_visual_geoms") = false, py::keep_alive<0, 2>(),
          "Instantiate this asset into a scene. To draw it, give each of the result's render_prims() a renderable "
          "(App.add_renderable).")
      .def("num_bodies", &Asset::numBodies, "Return the number of bodies in this asset.");
}

}  // namespace

// Creates the submodule and fills it in two passes: first all names, then the members and
// functions behind them.
void bind_animation(py::module_& m) {
  py::module_ animation = m.def_submodule("animation", "Skeleton animation, skinning, and visualization APIs.");
  // Must run before the calls below, because classOf looks up each class by name in the module and
  // fails if it is not there yet.
  declareAnimationNames(animation);
  bindArticulationCoordinates(animation);
  bindSkinning(animation);
  bindSkeletonTree(animation);
  bindSkeletonMotion(animation);
  bindIK(animation);
  bindTransform(animation);
  bindSkeletonState(animation);
  bindArticulationVisual(animation);
}

}  // namespace HX::Python
