// Test-only extension `_halvex_testing`: the module core's array helpers with
// their pointers and counts, scripted runs of the C++ physics API that the
// Python tests replay through the bindings and compare value for value, and
// the live counts of the module under test.
#include <dlfcn.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "animation/full_body_ik.h"
#include "animation/skeleton_motion.h"
#include "animation/skinning.h"
#include "app/app.h"
#include "asset/bvh_loader.h"
#include "asset/urdf/urdf_loader.h"
#include "bridge/skin_visual_bridge.h"
#include "physics/articulation.h"
#include "physics_gpu/physics_gpu_system.h"
#include "physics/physics_world.h"
#include "python/animation_arrays.h"
#include "python/array_helpers.h"
#include "python/lifetimes.h"
#include "render/material.h"
#include "scene/prim.h"
#include "render/renderable_types.h"
#include "app/app.h"
#include "app/debug_draw.h"
#include "render/renderer.h"
#include "render/scene_render_system.h"
#include "scene/native_scene.h"
#include "scene/render_component.h"

namespace py = pybind11;
using namespace HX::Python;

namespace {

// A prim reached without the handle check, over a scene of this module's own
// (its attribute tokens are this module's).
struct UncheckedPrim {
  HX::Scene::Prim* prim;
};
struct UncheckedScene {
  HX::Scene::NativeScene scene;
  py::list prims;
};

template <class F>
double secondsPerRun(int repeat, F&& run) {
  double best = 1e30;
  for (int r = 0; r < repeat; ++r) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

template <typename View>
py::tuple viewInfo(const View& view) {
  return py::make_tuple(reinterpret_cast<uintptr_t>(view.data), view.count);
}

HX::Asset::ArticulationDesc loadSolo12(const std::string& urdf) {
  return HX::Asset::URDFLoader::load(urdf, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
}

// A free-base solo12 that never sleeps, drives with gains 50 / 1.
HX::Articulation drivenSolo12(HX::PhysicsWorld& world, const HX::Asset::ArticulationDesc& desc, uint32_t group) {
  HX::ArticulationConfig config = HX::ArticulationConfig::freeBase();
  config.collision_group = group;
  config.sleep_threshold = 0.0f;
  HX::Articulation robot = HX::Articulation::build(world, desc.skeleton_tree, desc.collision_geoms, desc.joints,
                                                   desc.inertials, config);
  const size_t n = static_cast<size_t>(robot.numDofs());
  robot.setKPs(std::vector<float>(n, 50.0f));
  robot.setKDs(std::vector<float>(n, 1.0f));
  return robot;
}

// The Python test's script, step for step: a free-base solo12 on the ground
// of a Z-up world, gains 50 / 1, a target that moves every step; the states
// after each step, flattened per step.
std::vector<std::vector<float>> solo12Script(const std::string& urdf, int steps) {
  HX::PhysicsWorld world(HX::PhysicsConfig::zUp());
  world.addDefaultGround();
  HX::Articulation robot = drivenSolo12(world, loadSolo12(urdf), 0);
  const size_t n = static_cast<size_t>(robot.numDofs());
  robot.resetRoot({glm::vec3(0.0f, 0.0f, 0.3f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f)});
  std::vector<std::vector<float>> states;
  for (int s = 0; s < steps; ++s) {
    std::vector<float> targets(n);
    for (size_t d = 0; d < n; ++d) targets[d] = 0.01f * static_cast<float>(s) * (d % 2 ? 1.0f : -1.0f);
    robot.setDriveTargets(targets);
    world.step();
    std::vector<float> state;
    for (const auto& part : {robot.getRootPositionFlat(), robot.getRootRotationFlat(), robot.getLinkPositionsFlat(),
                             robot.getDofPositions(), robot.getDofVelocities()})
      state.insert(state.end(), part.begin(), part.end());
    states.push_back(std::move(state));
  }
  return states;
}

// The crouch of the batched tests: hips 0, thighs 0.8 front / -0.8 hind,
// knees -1.6 front / 1.6 hind.
std::vector<float> crouch(const std::vector<std::string>& names) {
  std::vector<float> q;
  for (const std::string& name : names) {
    const bool front = name[0] == 'F';
    q.push_back(name.find("HAA") != std::string::npos   ? 0.0f
                : name.find("HFE") != std::string::npos ? (front ? 0.8f : -0.8f)
                                                        : (front ? -1.6f : 1.6f));
  }
  return q;
}

// The batched Python test's loop: `robots` crouched free-base solo12 in a
// row of four per line and three boxes, a host PhysicsGpuSystem; per step the
// targets crouch + 0.1 sin(0.05 s) written into the target view, one apply,
// a world step, joint positions and link poses fetched. Per step: the joint
// position buffer, then the link data buffer.
std::vector<std::vector<float>> solo12BatchedScript(const std::string& urdf, int robots, int steps) {
  HX::PhysicsWorld world(HX::PhysicsConfig::zUp());
  world.addDefaultGround();
  const HX::Asset::ArticulationDesc desc = loadSolo12(urdf);
  std::vector<HX::Articulation> built;
  for (int i = 0; i < robots; ++i) {
    HX::Articulation a = drivenSolo12(world, desc, static_cast<uint32_t>(i + 1));
    const size_t n = static_cast<size_t>(a.numDofs());
    a.setDofState(crouch(a.getDofNames()), std::vector<float>(n, 0.0f));
    a.resetRoot({glm::vec3(static_cast<float>(i % 4), static_cast<float>(i / 4), 0.3f), glm::quat(1, 0, 0, 0)});
    built.push_back(std::move(a));
  }
  for (int b = 0; b < 3; ++b)
    world.createDynamicBox(glm::vec3(0.1f), glm::vec3(static_cast<float>(b), -2.0f, 0.1f), glm::quat(1, 0, 0, 0), 1.0f);
  HX::PhysicsGpuSystem system(&world, {-1, 1024, 4096});
  system.init();
  const std::vector<float> base = crouch(built[0].getDofNames());
  const std::vector<int> columns = built[0].getDofGpuIndices();
  const size_t dofs = system.articulationMaxDofs();
  std::vector<std::vector<float>> states;
  for (int s = 0; s < steps; ++s) {
    const float offset = static_cast<float>(0.1 * std::sin(0.05 * s));
    float* targets = static_cast<float*>(system.views().articulation_target_joint_positions.data);
    for (size_t r = 0; r < system.articulationCount(); ++r)
      for (size_t d = 0; d < base.size(); ++d) targets[r * dofs + static_cast<size_t>(columns[d])] = base[d] + offset;
    system.applyArticulationTargetJointPositions();
    world.step();
    system.fetchArticulationJointPositions();
    system.fetchArticulationLinkPose();
    std::vector<float> state;
    for (const HX::Sim::GpuArrayView* v :
         {&system.articulationJointPositions(), &system.articulationLinkData()}) {
      const float* data = static_cast<const float*>(v->data);
      state.insert(state.end(), data, data + v->numel());
    }
    states.push_back(std::move(state));
  }
  return states;
}

// This extension links its own copy of the engine: the module under test's
// counters are read through the C function that module exports.
py::dict physicsLiveCounts(const py::module_& halvex) {
  // The importable module is a loader; the engine lives in the bindings
  // library beside it.
  std::string path = halvex.attr("__file__").cast<std::string>();
  path = path.substr(0, path.find_last_of('/') + 1) + "_halvex.impl.so";
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) throw std::runtime_error("physics_live_counts: " + path + " is not loaded");
  using Counts = void (*)(int64_t*);
  const auto counts = reinterpret_cast<Counts>(dlsym(handle, "halvex_physics_live_counts"));
  dlclose(handle);
  if (!counts) throw std::runtime_error("physics_live_counts: " + path + " exports no live counts");
  int64_t out[3] = {};
  counts(out);
  py::dict d;
  d["worlds"] = out[0];
  d["actor_records"] = out[1];
  d["articulations"] = out[2];
  return d;
}

}  // namespace

// Best wall time in seconds of `repeat` runs of `body`: the C++ peers of the
// Python animation and asset benchmark, run on the same data in-process.
template <typename Body>
double bestSeconds(int repeat, Body body) {
  double best = 1e30;
  for (int r = 0; r < repeat; ++r) {
    const auto start = std::chrono::steady_clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void bindCppPeers(py::module_& m) {
  using namespace HX::Animation;
  m.def("cpp_motion_global_matrices", [](const std::string& bvh, int repeat) {
    const SkeletonMotion source = HX::Asset::BVHLoader::loadMotion(bvh, 1.0f, false);
    return bestSeconds(repeat, [&] {
      SkeletonMotion motion(std::make_shared<const SkeletonTree>(*source.tree()), source.fps(), "Motion",
                            source.rootTranslationsFlat(), source.localRotationsWxyzFlat());
      volatile size_t sink = motion.globalTransforms().size();
      (void)sink;
    });
  });
  // The same motion's global transforms as row-major 4 x 4 matrices, the
  // output global_matrices gives, written the way C++ code would with Eigen.
  m.def("cpp_motion_global_matrix_arrays", [](const std::string& bvh, int repeat) {
    const SkeletonMotion source = HX::Asset::BVHLoader::loadMotion(bvh, 1.0f, false);
    return bestSeconds(repeat, [&] {
      SkeletonMotion motion(std::make_shared<const SkeletonTree>(*source.tree()), source.fps(), "Motion",
                            source.rootTranslationsFlat(), source.localRotationsWxyzFlat());
      const std::vector<Transform> globals = motion.globalTransforms();
      std::vector<float> matrices(16 * globals.size());
      for (size_t i = 0; i < globals.size(); ++i)
        Eigen::Map<Eigen::Matrix<float, 4, 4, Eigen::RowMajor>>(matrices.data() + 16 * i) =
            (Eigen::Translation3f(globals[i].translation) * globals[i].rotation).matrix();
      volatile float sink = matrices.back();
      (void)sink;
    });
  });
  m.def("cpp_skinning_matrices", [](int bones, int repeat) {
    std::vector<int> nodes(bones);
    for (int i = 0; i < bones; ++i) nodes[i] = i;
    const std::vector<Eigen::Matrix4f> inverse(bones, Eigen::Matrix4f::Identity());
    const std::vector<Eigen::Matrix4f> globals(bones, Eigen::Matrix4f::Identity());
    std::vector<Eigen::Matrix4f> out;
    return bestSeconds(repeat, [&] { Skinning::computeSkinningMatricesInto(nodes, inverse, globals, out); });
  });
  m.def("cpp_cpu_skin", [](int vertices, int repeat) {
    std::vector<Eigen::Vector3f> positions(vertices, Eigen::Vector3f(1, 2, 3)), normals(vertices, Eigen::Vector3f(0, 0, 1));
    std::vector<Eigen::Vector4i> indices(vertices, Eigen::Vector4i(0, 1, -1, -1));
    std::vector<Eigen::Vector4f> weights(vertices, Eigen::Vector4f(0.5f, 0.5f, 0, 0));
    const std::vector<int32_t> nodes{0, 1};
    const std::vector<Eigen::Matrix4f> inverse(2, Eigen::Matrix4f::Identity()), globals(2, Eigen::Matrix4f::Identity());
    CPUSkinningInput input{&positions, &normals, &indices, &weights, &nodes, &inverse, &globals};
    return bestSeconds(repeat, [&] { volatile size_t n = Skinning::cpuSkin(input).positions.size(); (void)n; });
  });
  // The solve of solve_full_body_ik_batch alone, on inputs built once by the
  // bindings' own reader.
  m.def("cpp_ik_batch", [](const SkeletonMotion& motion, const FloatArray& targets, const IntArray& effectorJoints,
                           const FloatArray& effectorOffsets, const IntArray& controlJoints,
                           const FloatArray& controlAxes, int repeat) {
    const HX::Python::IKInputs in =
        HX::Python::ikInputs(targets.shape(1), effectorJoints, effectorOffsets, controlJoints, controlAxes, {});
    const std::vector<float> flat(targets.data(), targets.data() + targets.size());
    py::gil_scoped_release release;
    return bestSeconds(repeat, [&] {
      HX::Animation::solveFullBodyIKBatch(motion, flat, in.effectors, in.controls, in.config);
    });
  });
  m.def("cpp_bvh_parse", [](const std::string& path, int repeat) {
    return bestSeconds(repeat, [&] { HX::Asset::BVHLoader::parse(path, 1.0f, false); });
  });
  m.def("cpp_urdf_parse", [](const std::string& path, int repeat) {
    return bestSeconds(repeat, [&] {
      HX::Asset::URDFLoader::parse(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
    });
  });
}

// A copy of a view (and so a share of its owner) that the engine holds past
// the Python call, then drops on a thread Python never saw, as a worker or
// a renderer's thread would.
HX::Sim::GpuArrayView heldView;

PYBIND11_MODULE(_halvex_testing, m) {
  bindCppPeers(m);
  m.def("hold_view", [](const HX::Sim::GpuArrayView& view) { heldView = view; });
  m.def("release_held_view_on_a_thread", [] {
    py::gil_scoped_release release;
    std::thread([] { heldView = HX::Sim::GpuArrayView{}; }).join();
  });
  m.def("solo12_batched_script", &solo12BatchedScript);
  // A unit cube mesh prim with a Phong material at `path`; returns
  // (prim, handle). The material lives as long as the process.
  m.def("add_cube", [](HX::App& app, const std::string& path) {
    static HX::PhongMaterial material;
    HX::App::MeshPrimDesc desc;
    desc.material = &material;
    desc.path = path;
    desc.meshData = HX::Scene::Prim::createCubeData(1.0f);
    const HX::App::MeshPrimResult result = app.addMeshPrim(std::move(desc));
    return py::make_tuple(primToPy(result.prim), result.handle);
  });
  // A SkinVisual of an FBX file with a Phong material of the process's (the
  // way from_fbx makes one, for builds whose Material class is not bound).
  m.def(
      "skin_visual",
      [](HX::App& app, const std::string& fbx, float scale) {
        static HX::PhongMaterial material;
        return std::make_unique<HX::Bridge::SkinVisualBridge>(
            HX::Bridge::SkinVisualBridge::fromFBX(&app, &material, fbx, "/fbx_character", -1, -1.0f, scale, true));
      },
      py::arg("app"), py::arg("fbx"), py::arg("scale") = 0.01f, py::keep_alive<0, 1>());
  // An instance's model matrix, row by row, or None.
  m.def("instance_transform", [](const HX::App& app, uint32_t handle, int instance) -> py::object {
    glm::mat4 matrix;
    if (!app.getRenderableInstanceTransform(handle, instance, matrix)) return py::none();
    py::list rows;
    for (int r = 0; r < 4; ++r) rows.append(py::make_tuple(matrix[0][r], matrix[1][r], matrix[2][r], matrix[3][r]));
    return rows;
  });
  // The display settings an App's setters wrote into its renderer.
  m.def("renderer_settings", [](HX::App& app) {
    const HX::Renderer& r = app.getRenderer();
    const HX::BackgroundSettings& g = r.backgroundSettings;
    auto vec4 = [](const glm::vec4& v) { return py::make_tuple(v.x, v.y, v.z, v.w); };
    py::dict d;
    d["gamma"] = r.gamma;
    d["tone_map_mode"] = static_cast<int>(r.toneMapMode);
    d["exposure"] = r.exposure;
    d["bloom"] = py::make_tuple(r.bloom.enabled, r.bloom.threshold, r.bloom.intensity, r.bloom.iterations,
                                r.bloom.downsample);
    d["ground"] = py::make_tuple(vec4(g.checkerA), vec4(g.checkerB), g.showGrid, vec4(g.gridColor), g.groundShading,
                                 g.metallic, g.roughness, g.gridScale, g.lineWidth, g.gridEmission);
    d["background"] = vec4(g.backgroundColor);
    return d;
  });
  m.def("vec3_view", [](const FloatArray& a, const char* name) { return viewInfo(vec3ArrayView(a, name)); });
  m.def("vec4_view", [](const FloatArray& a, const char* name) { return viewInfo(vec4ArrayView(a, name)); });
  m.def("mat4_view", [](const FloatArray& a, const char* name) { return viewInfo(mat4ArrayView(a, name)); });
  m.def("float_vector_view", [](const FloatArray& a, const char* name) { return viewInfo(floatVectorView(a, name)); });
  m.def("mat4_row_major_first_columns", [](const FloatArray& a) {
    std::vector<std::vector<float>> columns;
    for (const glm::mat4& mat : mat4RowMajorArray(a, "matrices")) columns.push_back({mat[0][0], mat[0][1], mat[0][2], mat[0][3]});
    return columns;
  });
  m.def("fixed_float_array3", [](const py::object& o, const char* name) -> py::object {
    const auto values = fixedFloatArray<3>(o, name);
    if (!values) return py::none();
    return py::make_tuple((*values)[0], (*values)[1], (*values)[2]);
  });
  m.def("vec3_from_sequence", [](const py::sequence& s) {
    const glm::vec3 v = vec3FromSequence(s, "vec3");
    return py::make_tuple(v.x, v.y, v.z);
  });
  m.def("quat_from_xyzw_sequence", [](const py::sequence& s) {
    const glm::quat q = quatFromXYZWSequence(s, "quat");
    return py::make_tuple(q.x, q.y, q.z, q.w);
  });
  m.def("float_array_from_vector", [](const std::vector<float>& v) { return floatArrayFromVector(v); });
  m.def("solo12_script", &solo12Script, py::arg("urdf"), py::arg("steps"));
  m.def("physics_live_counts", &physicsLiveCounts, py::arg("module"));
  // Peers of the scene and rendering benchmark: the same engine calls in C++.
  py::class_<UncheckedPrim>(m, "UncheckedPrim")
      .def("get_local_translation", [](const UncheckedPrim& p) { return p.prim->getLocalTranslation(); })
      .def("set_attribute_float",
           [](const UncheckedPrim& p, const std::string& name, float v) { p.prim->setAttribute<float>(name, v); })
      .def("get_render_component", [](const UncheckedPrim& p) { return p.prim->getRenderComponent(); });
  py::class_<UncheckedScene>(m, "UncheckedScene").def_readonly("prims", &UncheckedScene::prims);
  m.def("unchecked_scene", [](int count) {
    auto holder = std::make_unique<UncheckedScene>();
    for (int i = 0; i < count; ++i) {
      HX::Scene::Prim* prim = holder->scene.definePrim("/p" + std::to_string(i), HX::Scene::PrimType::MESH);
      prim->addRenderComponent();
      holder->prims.append(py::cast(UncheckedPrim{prim}));
    }
    return holder;
  });
  // Seconds per pass over `count` prims for each of the three calls.
  m.def("cpp_prim_calls", [](int count, int repeat) {
    HX::Scene::NativeScene scene;
    std::vector<HX::Scene::Prim*> prims;
    for (int i = 0; i < count; ++i) {
      prims.push_back(scene.definePrim("/p" + std::to_string(i), HX::Scene::PrimType::MESH));
      prims.back()->addRenderComponent();
    }
    float sink = 0.0f;
    const double get = secondsPerRun(repeat, [&] {
      for (auto* p : prims) sink += p->getLocalTranslation().x;
    });
    const double set = secondsPerRun(repeat, [&] {
      for (auto* p : prims) p->setAttribute<float>("weight", 1.0f);
    });
    const double visible = secondsPerRun(repeat, [&] {
      for (auto* p : prims) sink += p->getRenderComponent()->isVisible() ? 1.0f : 0.0f;
    });
    return py::make_tuple(get, set, visible, sink);
  });
  m.def("cpp_mesh_from_arrays", [](const FloatArray& vertices, const py::array_t<int32_t>& indices, int repeat) {
    const auto points = vec3ArrayView(vertices, "vertices");
    const int32_t* index = indices.data();
    const auto count = static_cast<size_t>(indices.size());
    return secondsPerRun(repeat, [&] {
      HX::Scene::MeshData mesh;
      mesh.positions.assign(points.data, points.data + points.count);
      mesh.indices.reserve(count);
      for (size_t i = 0; i < count; ++i) mesh.indices.push_back(static_cast<uint32_t>(index[i]));
      mesh.fillMissingAttributes();
    });
  });
  // The renderer's and render system's own calls on the App that Python made,
  // on the matrices a C++ caller already holds: the same float32 or float64
  // buffer, read in place as the bindings read it.
  m.def("cpp_renderable_transforms", [](py::object renderer, uint32_t handle, const MatrixArray& t, int repeat) {
    auto* r = renderer.cast<HX::Renderer*>();
    const HX::InstanceMatrices view = instanceMatrixView(t, "transforms");
    return secondsPerRun(repeat, [&] { r->updateRenderableTransforms(handle, view, nullptr); });
  });
  m.def("cpp_update_instances", [](py::object system, std::shared_ptr<HX::Scene::RenderComponent> c,
                                   const MatrixArray& t, int repeat) {
    auto* s = system.cast<HX::Scene::SceneRenderSystem*>();
    const HX::InstanceMatrices view = instanceMatrixView(t, "transforms");
    return secondsPerRun(repeat, [&] { s->updateInstances(*c, view, nullptr); });
  });
  m.def("cpp_update_lines", [](py::object app, std::shared_ptr<HX::Scene::RenderComponent> c, const FloatArray& starts,
                               const FloatArray& ends, int repeat) {
    auto* a = app.cast<HX::App*>();
    return secondsPerRun(repeat, [&] {
      HX::Scene::DebugDraw::updateLines(a, *c, vec3Array(starts, "starts"), vec3Array(ends, "ends"), {});
    });
  });
  // A pick result as the renderer makes them, for the RayPickResult class.
  m.def("ray_pick_result", [](float x, float y, float z) {
    HX::RayPickResult r;
    r.hit = true;
    r.handle = 7;
    r.instance_index = 2;
    r.distance = 1.5f;
    r.position = {x, y, z};
    return r;
  });
}
