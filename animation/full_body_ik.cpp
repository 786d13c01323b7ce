#include "animation/full_body_ik.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

#include <Eigen/Geometry>
#include <LBFGS.h>  // LBFGS++: header-only, kept out of the public header
#include <fmt/format.h>

#include "animation/quaternion_wxyz.h"
#include "foundation/cpu_count.h"

namespace HX::Animation {

namespace {

using Eigen::Matrix3d;
using Eigen::Quaterniond;
using Eigen::Vector3d;
using Eigen::VectorXd;

// One control axis; axis i of the list owns variable 3 + i.
struct AxisControl {
  int32_t joint = 0;
  Eigen::Vector3f axis = Eigen::Vector3f::Zero();  // as given, not normalised
};

// Everything one call's workers share: built on the calling thread, read-only
// while frames are solved, except that each frame's output slots are written
// by the one worker that took the frame.
struct Problem {
  const SkeletonTree* tree = nullptr;
  int frames = 0, joints = 0, effectors = 0, axisCount = 0;
  std::vector<Vector3d> bindTranslations;  // per joint, relative to the parent
  std::vector<int32_t> effectorJoints;
  std::vector<Vector3d> effectorOffsets;
  std::vector<AxisControl> axes;
  std::vector<Vector3d> unitAxes;     // per axis, normalised in double
  std::vector<int32_t> controlStart;  // per control plus a final entry A
  std::vector<int32_t> controlEnd;    // per axis: one past its control's last axis
  std::vector<uint8_t> ancestry;      // A x K: axis joint is effector joint or one of its ancestors
  LBFGSpp::LBFGSParam<double> param;
  double weight = 0.0;
  const float* targets = nullptr;  // F x K x 3
  // Working copies of the motion, overwritten frame by frame with the solution.
  std::vector<float> rootTranslations;  // F x 3
  std::vector<float> rotationsWxyz;     // F x J x 4
  float* jointPositions = nullptr;      // F x J x 3
  float* effectorErrors = nullptr;      // F x K
  int32_t* iterations = nullptr;        // F
};

// Forward-kinematics results of one evaluation.
struct Workspace {
  std::vector<Matrix3d> local, global;  // per joint
  std::vector<Vector3d> position;       // per joint, world
  std::vector<Vector3d> effector;       // per effector, world
  std::vector<Matrix3d> axisRotation;   // per axis, Rot(a_i, x[3 + i])
};

// One worker's buffers, allocated once and reused for every frame it solves.
struct FrameBuffers {
  explicit FrameBuffers(const Problem& p)
      : base(static_cast<size_t>(p.joints)),
        x0(3 + p.axisCount),
        x(3 + p.axisCount),
        targets(static_cast<size_t>(p.effectors)) {
    const auto j = static_cast<size_t>(p.joints);
    work.local.resize(j);
    work.global.resize(j);
    work.position.resize(j);
    work.effector.resize(static_cast<size_t>(p.effectors));
    work.axisRotation.resize(static_cast<size_t>(p.axisCount));
  }
  std::vector<Matrix3d> base;  // B_j: the part of each joint's rotation the controls leave
  VectorXd x0;                 // start and regularisation target
  VectorXd x;
  std::vector<Vector3d> targets;
  Workspace work;
};

Matrix3d rotation(const Vector3d& unitAxis, double angle) {
  return Eigen::AngleAxisd(angle, unitAxis).toRotationMatrix();
}

// Objective value at x; fills the workspace and, when `gradient` is given,
// the gradient (resized to x and zeroed first). Allocates nothing.
double evaluate(const Problem& p, const FrameBuffers& frame, const VectorXd& x, VectorXd* gradient, Workspace& ws) {
  const std::vector<int>& parents = p.tree->parents;
  for (int j = 0; j < p.joints; ++j) ws.local[j] = frame.base[j];
  for (int i = 0; i < p.axisCount; ++i) {
    ws.axisRotation[i] = rotation(p.unitAxes[i], x[3 + i]);
    Matrix3d& l = ws.local[p.axes[i].joint];
    l = ws.axisRotation[i] * l;
  }
  ws.global[0] = ws.local[0];
  ws.position[0] = x.head<3>();
  for (int j = 1; j < p.joints; ++j) {
    const int parent = parents[j];
    ws.global[j] = ws.global[parent] * ws.local[j];
    ws.position[j] = ws.global[parent] * p.bindTranslations[j] + ws.position[parent];
  }
  double value = 0.0;
  for (int k = 0; k < p.effectors; ++k) {
    const int j = p.effectorJoints[k];
    ws.effector[k] = ws.global[j] * p.effectorOffsets[k] + ws.position[j];
    value += 0.5 * (ws.effector[k] - frame.targets[k]).squaredNorm();
  }
  double pull = 0.0;
  for (Eigen::Index n = 0; n < x.size(); ++n) pull += (x[n] - frame.x0[n]) * (x[n] - frame.x0[n]);
  value += p.weight * pull;
  if (!gradient) return value;

  VectorXd& g = *gradient;
  g.resize(x.size());
  g.setZero();
  for (int k = 0; k < p.effectors; ++k) g.head<3>() += ws.effector[k] - frame.targets[k];
  // Walk each control's axes from the last: `outer` is the product of the
  // rotations of the axes after i in its control, last one leftmost.
  Matrix3d outer = Matrix3d::Identity();
  for (int i = p.axisCount - 1; i >= 0; --i) {
    if (i + 1 == p.controlEnd[i]) {
      outer.setIdentity();
    } else {
      outer = outer * ws.axisRotation[i + 1];
    }
    const int j = p.axes[i].joint;
    const int parent = parents[j];
    Vector3d omega = outer * p.unitAxes[i];
    if (parent >= 0) omega = ws.global[parent] * omega;
    const double length = omega.norm();
    if (length > 0.0) omega /= length;
    const uint8_t* below = p.ancestry.data() + static_cast<size_t>(i) * static_cast<size_t>(p.effectors);
    double d = 0.0;
    for (int k = 0; k < p.effectors; ++k) {
      if (!below[k]) continue;
      d += omega.cross(ws.effector[k] - ws.position[j]).dot(ws.effector[k] - frame.targets[k]);
    }
    g[3 + i] += d;
  }
  for (Eigen::Index n = 0; n < x.size(); ++n) g[n] += 2.0 * p.weight * (x[n] - frame.x0[n]);
  return value;
}

// LBFGS++'s view of one frame's objective.
struct Objective {
  const Problem& problem;
  const FrameBuffers& frame;
  Workspace& work;
  double operator()(const VectorXd& x, VectorXd& gradient) { return evaluate(problem, frame, x, &gradient, work); }
};

// Base rotations, x0 and targets of frame f.
void startFrame(const Problem& p, int f, FrameBuffers& b) {
  const auto J = static_cast<size_t>(p.joints);
  for (size_t j = 0; j < J; ++j) {
    const float* r = p.rotationsWxyz.data() + (static_cast<size_t>(f) * J + j) * 4;
    Quaterniond q(r[0], r[1], r[2], r[3]);
    if (q.squaredNorm() > 0.0) q.coeffs() /= q.norm();
    b.base[j] = q.toRotationMatrix();
  }
  b.x0.setZero();
  for (int c = 0; c < 3; ++c) b.x0[c] = p.rootTranslations[static_cast<size_t>(f) * 3 + c];

  for (size_t c = 0; c + 1 < p.controlStart.size(); ++c) {
    const int s = p.controlStart[c];
    const int n = p.controlStart[c + 1] - s;
    Matrix3d& base = b.base[p.axes[s].joint];
    if (n == 3) {
      Matrix3d a;
      for (int i = 0; i < 3; ++i) a.col(i) = p.unitAxes[s + i];
      if (std::abs(a.determinant() - 1.0) < 1e-5) {  // right-handed orthonormal
        const Matrix3d m = a.transpose() * base * a;
        const double t2 = std::atan2(m(1, 0), m(0, 0));
        const double t1 = std::atan2(-m(2, 0), std::hypot(m(2, 1), m(2, 2)));
        const double t0 = std::atan2(std::sin(t2) * m(0, 2) - std::cos(t2) * m(1, 2),
                                     std::cos(t2) * m(1, 1) - std::sin(t2) * m(0, 1));
        b.x0[3 + s] = t0;
        b.x0[4 + s] = t1;
        b.x0[5 + s] = t2;
        base.setIdentity();
      }
    } else if (n == 1) {
      const Vector3d& a = p.unitAxes[s];
      Quaterniond q(base);
      q.normalize();
      const double twist = 2.0 * std::atan2(q.vec().dot(a), q.w());
      b.x0[3 + s] = twist;
      base = rotation(a, -twist) * base;
    }
    // Two axes start at 0 with the whole rotation left in the base.
  }

  const float* t = p.targets + static_cast<size_t>(f) * static_cast<size_t>(p.effectors) * 3;
  for (int k = 0; k < p.effectors; ++k) b.targets[k] = Vector3d(t[3 * k], t[3 * k + 1], t[3 * k + 2]);
}

void solveFrame(Problem& p, int f, FrameBuffers& b) {
  startFrame(p, f, b);
  b.x = b.x0;
  Objective objective{p, b, b.work};
  LBFGSpp::LBFGSSolver<double, LBFGSpp::LineSearchBacktracking> solver(p.param);
  double value = 0.0;
  int32_t iterations = 0;
  try {
    iterations = solver.minimize(objective, b.x, value);
  } catch (const std::runtime_error&) {
    // The line search gave up; x holds the last point it tried.
    iterations = -1;
  }

  Workspace& ws = b.work;
  evaluate(p, b, b.x, nullptr, ws);
  const auto J = static_cast<size_t>(p.joints);
  const auto K = static_cast<size_t>(p.effectors);
  const auto frame = static_cast<size_t>(f);
  for (size_t c = 0; c < 3; ++c)
    p.rootTranslations[frame * 3 + c] = static_cast<float>(b.x[static_cast<Eigen::Index>(c)]);
  for (size_t j = 0; j < J; ++j) {
    Quaterniond q(ws.local[j]);
    if (q.squaredNorm() > 0.0) q.coeffs() /= q.norm();
    writeQuatWxyz(q.cast<float>(), p.rotationsWxyz.data() + (frame * J + j) * 4);
    float* position = p.jointPositions + (frame * J + j) * 3;
    for (int c = 0; c < 3; ++c) position[c] = static_cast<float>(ws.position[j][c]);
  }
  for (size_t k = 0; k < K; ++k) {
    p.effectorErrors[frame * K + k] = static_cast<float>((ws.effector[k] - b.targets[k]).norm());
  }
  p.iterations[f] = iterations;
}

bool validConfig(const FullBodyIKConfig& c) {
  auto finiteAtLeast = [](double v, double lo) { return std::isfinite(v) && v >= lo; };
  return c.maxIterations >= 0 && c.historySize > 0 && c.maxLineSearch > 0 && std::isfinite(c.epsilon) &&
         c.epsilon > 0.0 && finiteAtLeast(c.epsilonRel, 0.0) && finiteAtLeast(c.regularizationWeight, 0.0) &&
         c.numThreads > 0;
}

// Checks the call and builds its shared data (validation order as documented
// in the header: targets, config, effectors, controls, then the tree's root).
void prepare(Problem& p, const SkeletonMotion& motion, const std::vector<float>& targets,
             const std::vector<IKEffector>& effectors, const std::vector<IKJointControl>& controls,
             const FullBodyIKConfig& config) {
  const SkeletonTree& tree = *motion.tree();
  p.tree = &tree;
  p.frames = motion.numFrames();
  p.joints = tree.numJoints();
  p.effectors = static_cast<int>(effectors.size());
  const auto F = static_cast<size_t>(p.frames);
  const auto K = effectors.size();
  if (K < 1 || targets.size() != F * K * 3) throw std::invalid_argument("Invalid full-body IK target dimensions");
  if (!validConfig(config)) throw std::invalid_argument("Invalid full-body IK solver config");
  for (const IKEffector& e : effectors) {
    if (e.joint < 0 || e.joint >= p.joints) throw std::out_of_range("IK effector joint is out of range");
  }
  // A NaN target or offset poisons the objective silently: the solve would
  // "succeed" with a pose of NaN. Named by frame and effector so the caller
  // finds it. (An infinite target already fails inside the minimiser.)
  for (size_t k = 0; k < K; ++k) {
    if (effectors[k].offset.hasNaN()) throw std::invalid_argument(fmt::format("IK effector {} offset is NaN", k));
  }
  for (size_t i = 0; i < targets.size(); ++i) {
    if (std::isnan(targets[i]))
      throw std::invalid_argument(fmt::format("IK target of frame {}, effector {} is NaN", i / (3 * K), (i / 3) % K));
  }
  std::vector<uint8_t> controlled(static_cast<size_t>(p.joints), 0);
  p.controlStart.push_back(0);
  for (const IKJointControl& c : controls) {
    if (c.joint < 0 || c.joint >= p.joints) throw std::out_of_range("IK control joint is out of range");
    if (controlled[c.joint]) throw std::invalid_argument("IK control joint appears more than once");
    controlled[c.joint] = 1;
    if (c.axes.empty() || c.axes.size() > 3) throw std::invalid_argument("IK joint control requires one to three axes");
    for (const Eigen::Vector3f& axis : c.axes) {
      const Vector3d a = axis.cast<double>();
      if (!a.allFinite() || a.squaredNorm() < 1e-12) throw std::invalid_argument("Invalid IK control axis");
      p.axes.push_back({c.joint, axis});
      p.unitAxes.push_back(a.normalized());
    }
    p.controlStart.push_back(static_cast<int32_t>(p.axes.size()));
  }
  // The forward pass reads every non-root joint's parent matrix: joint 0 must
  // be the only root (parents before children the tree guarantees).
  for (int j = 1; j < p.joints; ++j) {
    if (tree.parents[j] < 0) {
      throw std::invalid_argument(fmt::format(
          "Full-body IK requires joint 0 to be the only root, but joint {} ('{}') has no parent", j, tree.names[j]));
    }
  }

  p.axisCount = static_cast<int>(p.axes.size());
  for (size_t c = 0; c + 1 < p.controlStart.size(); ++c) {
    for (int32_t i = p.controlStart[c]; i < p.controlStart[c + 1]; ++i) p.controlEnd.push_back(p.controlStart[c + 1]);
  }
  p.ancestry.assign(static_cast<size_t>(p.axisCount) * K, 0);
  for (int i = 0; i < p.axisCount; ++i) {
    for (size_t k = 0; k < K; ++k) {
      for (int j = effectors[k].joint; j >= 0; j = tree.parents[j]) {
        if (j == p.axes[i].joint) {
          p.ancestry[static_cast<size_t>(i) * K + k] = 1;
          break;
        }
      }
    }
  }
  for (const IKEffector& e : effectors) {
    p.effectorJoints.push_back(e.joint);
    p.effectorOffsets.push_back(e.offset.cast<double>());
  }
  for (const Eigen::Vector3f& t : tree.localTranslations) p.bindTranslations.push_back(t.cast<double>());

  p.param.m = config.historySize;
  p.param.epsilon = config.epsilon;
  p.param.epsilon_rel = config.epsilonRel;
  p.param.past = 0;
  p.param.delta = 0.0;
  p.param.max_iterations = config.maxIterations;
  p.param.linesearch = LBFGSpp::LBFGS_LINESEARCH_BACKTRACKING_WOLFE;
  p.param.max_linesearch = config.maxLineSearch;
  p.param.min_step = 1e-20;
  p.param.max_step = 1e20;
  p.param.ftol = 1e-4;
  p.param.wolfe = 0.9;
  p.weight = config.regularizationWeight;
  p.targets = targets.data();
  p.rootTranslations = motion.rootTranslationsFlat();
  p.rotationsWxyz = motion.localRotationsWxyzFlat();
}

// What one worker ended with: the frame it failed on (INT_MAX before its
// first frame) and the exception, if any.
struct WorkerOutcome {
  int frame = INT_MAX;
  std::exception_ptr error;
};

// Solves every frame: `threadCount` workers (0: on the calling thread only)
// take frame indices from one counter until they run out. Every started
// worker is joined before this returns or throws; a worker that cannot be
// started leaves its share to the calling thread. Rethrows the failure of the
// lowest frame, which is deterministic: frames are taken in increasing order,
// so every frame below a failed one has been attempted.
void solveFrames(Problem& p, int threadCount, const detail::IKWorkerStarter& startWorker) {
  std::atomic<int> nextFrame{0};
  std::vector<WorkerOutcome> outcomes(static_cast<size_t>(threadCount) + 1);
  auto work = [&p, &nextFrame, &outcomes](size_t slot) {
    int frame = INT_MAX;
    try {
      FrameBuffers buffers(p);
      for (;;) {
        frame = nextFrame.fetch_add(1, std::memory_order_relaxed);
        if (frame >= p.frames) return;
        solveFrame(p, frame, buffers);
      }
    } catch (...) {
      outcomes[slot] = {frame, std::current_exception()};
    }
  };

  if (threadCount == 0) {
    if (p.frames > 0) work(0);
  } else {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(threadCount));
    struct JoinAll {
      std::vector<std::thread>& threads;
      ~JoinAll() {
        for (std::thread& t : threads) {
          if (t.joinable()) t.join();
        }
      }
    } joinAll{threads};
    for (int t = 0; t < threadCount; ++t) {
      std::thread started;
      try {
        started = startWorker([&work, t] { work(static_cast<size_t>(t)); });
      } catch (...) {
        break;  // e.g. std::system_error: no more threads to be had
      }
      if (!started.joinable()) break;
      threads.push_back(std::move(started));
    }
    if (threads.size() < static_cast<size_t>(threadCount)) work(static_cast<size_t>(threadCount));
  }  // all joined here

  const WorkerOutcome* first = nullptr;
  for (const WorkerOutcome& o : outcomes) {
    if (o.error && (!first || o.frame < first->frame)) first = &o;
  }
  if (first) std::rethrow_exception(first->error);
}

// Validation, preparation, the frames (on workers when `parallel`), result.
FullBodyIKBatchResult solveFullBodyIKBatchImpl(const SkeletonMotion& motion, const std::vector<float>& targets,
                                               const std::vector<IKEffector>& effectors,
                                               const std::vector<IKJointControl>& controls,
                                               const FullBodyIKConfig& config, bool parallel,
                                               const detail::IKWorkerStarter& startWorker) {
  Problem p;
  prepare(p, motion, targets, effectors, controls, config);
  const auto F = static_cast<size_t>(p.frames);
  std::vector<float> jointPositions(F * static_cast<size_t>(p.joints) * 3, 0.0f);
  std::vector<float> effectorErrors(F * static_cast<size_t>(p.effectors), 0.0f);
  std::vector<int32_t> iterations(F, 0);
  p.jointPositions = jointPositions.data();
  p.effectorErrors = effectorErrors.data();
  p.iterations = iterations.data();

  solveFrames(p, parallel ? fullBodyIKBatchWorkers(config, p.frames) : 0, startWorker);

  return {SkeletonMotion(motion.tree(), motion.fps(), motion.motionName(), std::move(p.rootTranslations),
                         std::move(p.rotationsWxyz)),
          std::move(jointPositions), std::move(effectorErrors), std::move(iterations)};
}

std::thread startThread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

int fullBodyIKBatchWorkers(const FullBodyIKConfig& config, int frames) {
  if (frames <= 0) return 0;
  // The CPUs this process may run on, not the machine's hardware threads:
  // under taskset or a cpuset more workers would only take turns.
  return std::max(std::min({config.numThreads, usableCpuCount(), frames}), 1);
}

namespace detail {
FullBodyIKBatchResult solveFullBodyIKBatch(const SkeletonMotion& motion, const std::vector<float>& targets,
                                           const std::vector<IKEffector>& effectors,
                                           const std::vector<IKJointControl>& controls, const FullBodyIKConfig& config,
                                           const IKWorkerStarter& startWorker) {
  return solveFullBodyIKBatchImpl(motion, targets, effectors, controls, config, true, startWorker);
}

FullBodyIKStart fullBodyIKStart(const SkeletonMotion& motion, int frame, const std::vector<IKJointControl>& controls) {
  if (frame < 0 || frame >= motion.numFrames()) throw std::out_of_range("Full-body IK start frame out of range");
  // One effector on the root stands in for the caller's; it does not shape the start.
  const std::vector<float> targets(static_cast<size_t>(motion.numFrames()) * 3, 0.0f);
  Problem p;
  prepare(p, motion, targets, {IKEffector{}}, controls, FullBodyIKConfig{});
  FrameBuffers buffers(p);
  startFrame(p, frame, buffers);
  return {std::vector<double>(buffers.x0.data(), buffers.x0.data() + buffers.x0.size()), buffers.base};
}
}  // namespace detail

FullBodyIKBatchResult solveFullBodyIKBatch(const SkeletonMotion& motion, const std::vector<float>& targets,
                                           const std::vector<IKEffector>& effectors,
                                           const std::vector<IKJointControl>& controls,
                                           const FullBodyIKConfig& config) {
  return solveFullBodyIKBatchImpl(motion, targets, effectors, controls, config, true, startThread);
}

FullBodyIKResult solveFullBodyIK(const SkeletonState& state, const std::vector<Eigen::Vector3f>& targets,
                                 const std::vector<IKEffector>& effectors, const std::vector<IKJointControl>& controls,
                                 const FullBodyIKConfig& config) {
  if (!state.isLocal()) throw std::invalid_argument("Full-body IK requires local rotations");
  std::vector<float> rotations;
  rotations.reserve(state.rotations.size() * 4);
  for (const Eigen::Quaternionf& r : state.rotations) {
    Eigen::Quaternionf q = r;
    if (q.squaredNorm() > 0.0f) q.coeffs() /= q.norm();
    rotations.insert(rotations.end(), {q.w(), q.x(), q.y(), q.z()});
  }
  const Eigen::Vector3f& root = state.rootTranslation;
  SkeletonMotion motion(state.tree, 1.0f, "IK Frame", {root.x(), root.y(), root.z()}, std::move(rotations));
  std::vector<float> flatTargets;
  flatTargets.reserve(targets.size() * 3);
  for (const Eigen::Vector3f& t : targets) flatTargets.insert(flatTargets.end(), {t.x(), t.y(), t.z()});

  FullBodyIKBatchResult batch =
      solveFullBodyIKBatchImpl(motion, flatTargets, effectors, controls, config, false, startThread);
  return {batch.motion.frame(0), std::move(batch.jointPositions), std::move(batch.effectorErrors), batch.iterations[0]};
}

}  // namespace HX::Animation
