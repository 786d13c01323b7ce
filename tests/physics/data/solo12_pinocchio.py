"""Writes solo12_pinocchio.txt: pinocchio 4.1.0's dynamics of the corpus solo12
(free flyer) at 20 random states, turned into the engine's generalized
velocity ν (root centre-of-mass linear velocity and angular velocity in world
axes, then joint speeds), for physics_gpu_dynamics_test.

Run from the peer environment (`make bench-peers` makes it):
  build/bench-peers-venv/bin/python tests/physics/data/solo12_pinocchio.py

Pinocchio's free-flyer velocity v is LOCAL (base origin, base axes). With R
the base rotation and c the base link's own COM (base frame), ν = S v where
the root block of S is [[R, -R[c]x], [0, R]]. Then M = S^-T M_pin S^-1,
g = S^-T g_pin and C = S^-T (rnea(q, v, a*) - g_pin) with
a* = (-ω × (v + ω × c), 0, 0): the pinocchio acceleration whose ν-rate is 0.

File: line 1 the joint names in pinocchio's order; then per state one line
each of q (position, quaternion x y z w, joints), ν (18), M (18 × 18 row-major),
g (18), C (18), all in pinocchio's joint order after the 6 root entries.
"""

from pathlib import Path

import numpy as np
import pinocchio as pin

HERE = Path(__file__).resolve().parent
SOLO12 = HERE.parents[3] / "shared/corpus/urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf"


def skew(c):
    return np.array([[0, -c[2], c[1]], [c[2], 0, -c[0]], [-c[1], c[0], 0]])


def main():
    model = pin.buildModelFromUrdf(str(SOLO12), pin.JointModelFreeFlyer())
    model.gravity.linear = np.array([0.0, 0.0, -9.81])
    data = model.createData()
    rng = np.random.default_rng(34)
    names = [model.names[j] for j in range(2, model.njoints)]
    lines = [" ".join(names)]
    c = model.inertias[1].lever
    for _ in range(20):
        rotation = pin.Quaternion(*rng.normal(size=4)).normalized()
        q = np.concatenate([rng.uniform(-1, 1, 3) + [0, 0, 2], rotation.coeffs(), rng.uniform(-0.8, 0.8, model.nq - 7)])
        v = rng.uniform(-1, 1, model.nv)
        R = rotation.toRotationMatrix()
        S = np.eye(model.nv)
        S[:3, :3] = R
        S[:3, 3:6] = -R @ skew(c)
        S[3:6, 3:6] = R
        Sinv = np.linalg.inv(S)
        m_pin = pin.crba(model, data, q)
        m_pin = np.triu(m_pin) + np.triu(m_pin, 1).T
        g_pin = pin.computeGeneralizedGravity(model, data, q)
        w, lin = v[3:6], v[:3]
        a_star = np.zeros(model.nv)
        a_star[:3] = -np.cross(w, lin + np.cross(w, c))
        c_pin = pin.rnea(model, data, q, v, a_star) - g_pin
        mass = Sinv.T @ m_pin @ Sinv
        for row in (q, S @ v, mass.reshape(-1), Sinv.T @ g_pin, Sinv.T @ c_pin):
            lines.append(" ".join(f"{x:.17g}" for x in row))
    (HERE / "solo12_pinocchio.txt").write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
