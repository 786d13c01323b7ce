// PhysicsGpuSystem's articulation dynamics queries: the engine's own
// arithmetic (ArticulationDynamics) per articulation row into the dynamics
// buffers, created zeroed on first use.

#include <stdexcept>

#include "physics/articulation_sim.h"
#include "physics_gpu/physics_gpu_system.h"

namespace HX {

using Sim::SimDType;

namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// The quantities, numbered as the compute types of the dynamics interface.
enum Quantity { JACOBIANS = 1, MASS = 2, CORIOLIS = 3, GRAVITY = 4, COM_WORLD = 5, COM_ROOT = 6 };

}  // namespace

// Models are made on first use, for all rows at once, and kept. The returned reference points into
// dynamics_, so it holds only until that vector is assigned again.
ArticulationDynamics& PhysicsGpuSystem::dynamics(uint32_t row) {
  if (dynamics_.size() != articulationCount_) {
    dynamics_.assign(articulationCount_, ArticulationDynamics{});
    for (uint32_t a = 0; a < articulationCount_; ++a) dynamics_[a].build(articulation(a));
  }
  ArticulationDynamics& d = dynamics_[row];
  // Does nothing while the articulation's state version is unchanged, so several queries between
  // two steps share one pass over the tree.
  d.update(articulation(row));
  return d;
}

// Shared path of the six single-quantity queries: `columns` is the float count of one
// articulation's row, and `quantity` picks the reader that fills it.
void PhysicsGpuSystem::computeDynamics(Buffer& buffer, Sim::GpuArrayView& view, uint32_t columns, int quantity,
                                       const char* what) {
  checkRows();
  if (articulationCount_ == 0 || columns == 0) return;
  // Runs over all rows before anything is allocated or written, so a row refused here leaves the
  // buffer and the view's version as they were.
  for (uint32_t a = 0; a < articulationCount_; ++a) articulation(a);  // every row still live
  // Allocated once and then reused. The zeros matter: the matrix readers write only entries that
  // can be non-zero, and a robot smaller than the widest one never touches its padding.
  if (!buffer) {
    buffer = allocate(uint64_t(articulationCount_) * columns * 4);
    setView(view, buffer, SimDType::FLOAT32, {int64_t(articulationCount_), int64_t(columns)}, what);
  }
  // Matrices use the widest robot's column count as stride. With G = 10, a robot of 8 columns has
  // M(i, j) at 10 * i + j, so columns 8 and 9 and the last two rows stay zero.
  const uint32_t G = articulationMaxGeneralizedDofs();
  for (uint32_t a = 0; a < articulationCount_; ++a) {
    const ArticulationDynamics& d = dynamics(a);
    float* row = buffer.f() + size_t(a) * columns;
    switch (quantity) {
      case JACOBIANS: d.jacobians(row, G); break;
      case MASS: d.massMatrix(row, G); break;
      case CORIOLIS: d.coriolisForces(row); break;
      case GRAVITY: d.gravityForces(row); break;
      case COM_WORLD: d.comWorld(row); break;
      case COM_ROOT: d.comRoot(row); break;
    }
  }
  ++view.version;
}

void PhysicsGpuSystem::computeArticulationDenseJacobians() {
  // Six rows of G floats per link: G = 8 and 3 links give 144 floats per robot. A fixed root has
  // no rows, so such a robot's blocks start at its next link and the tail stays zero.
  computeDynamics(denseJacobians_, views_.articulation_dense_jacobians,
                  articulationMaxGeneralizedDofs() * maxLinks_ * 6, JACOBIANS, "articulation dense Jacobians");
}
void PhysicsGpuSystem::computeArticulationMassMatrices() {
  const uint32_t G = articulationMaxGeneralizedDofs();
  computeDynamics(massMatrices_, views_.articulation_mass_matrices, G * G, MASS, "articulation mass matrices");
}
void PhysicsGpuSystem::computeArticulationGravityForces() {
  computeDynamics(gravityForces_, views_.articulation_gravity_forces, articulationMaxGeneralizedDofs(), GRAVITY,
                  "articulation gravity forces");
}
void PhysicsGpuSystem::computeArticulationCoriolisForces() {
  computeDynamics(coriolisForces_, views_.articulation_coriolis_forces, articulationMaxGeneralizedDofs(), CORIOLIS,
                  "articulation Coriolis forces");
}
void PhysicsGpuSystem::computeArticulationComWorld() {
  computeDynamics(comWorld_, views_.articulation_com_world, 3, COM_WORLD, "articulation COM world");
}
void PhysicsGpuSystem::computeArticulationComRoot() {
  computeDynamics(comRoot_, views_.articulation_com_root, 3, COM_ROOT, "articulation COM root");
}

void PhysicsGpuSystem::computeArticulationCentroidalMomentum() {
  checkRows();
  if (articulationCount_ == 0) return;
  // One fixed-base robot refuses the whole batch, before any allocation or write.
  for (const ArticulationGpuMetadata& m : metadata_)
    if (m.fixed_base) fail("centroidal momentum requires floating-base articulations");
  for (uint32_t a = 0; a < articulationCount_; ++a) articulation(a);
  const uint64_t A = articulationCount_, G = articulationMaxGeneralizedDofs();
  // Workspace: A·G·G mass matrices, A·G Coriolis forces, A·6·G centroidal
  // matrices, A·6 bias forces; the first two are inputs, not exposed.
  const uint64_t matrices = A * G * G + A * G, bias = A * G * (G + 7);
  if (!centroidal_) {
    // For A = 2, G = 8: masses take floats 0 to 127, Coriolis forces 128 to 143, centroidal
    // matrices 144 to 239, bias forces 240 to 251.
    centroidal_ = allocate((A * G * (G + 7) + 6 * A) * 4);  // zeroed: never exposed uninitialised
    setView(views_.articulation_centroidal_momentum_matrices, centroidal_, SimDType::FLOAT32,
            {int64_t(A), int64_t(6 * G)}, "physics_articulation_centroidal_momentum_matrices");
    // Both views share this one allocation, so each data pointer is moved to its own section.
    views_.articulation_centroidal_momentum_matrices.data = centroidal_.f() + matrices;
    setView(views_.articulation_centroidal_bias_forces, centroidal_, SimDType::FLOAT32, {int64_t(A), 6},
            "physics_articulation_centroidal_bias_forces");
    views_.articulation_centroidal_bias_forces.data = centroidal_.f() + bias;
  }
  float* w = centroidal_.f();
  for (uint32_t a = 0; a < articulationCount_; ++a) {
    const ArticulationDynamics& d = dynamics(a);
    d.massMatrix(w + a * G * G, uint32_t(G));
    d.coriolisForces(w + A * G * G + a * G);
    d.centroidal(w + matrices + a * 6 * G, uint32_t(G), w + bias + a * 6);
  }
  ++views_.articulation_centroidal_momentum_matrices.version;
  ++views_.articulation_centroidal_bias_forces.version;
}

}  // namespace HX
