"""Writes solo12_pinocchio.txt: pinocchio 4.1.0's dynamics of the corpus solo12
(free flyer) at 20 random states, turned into the engine's generalized
velocity ν (root centre-of-mass linear velocity and angular velocity in world
axes, then joint speeds), for physics_gpu_dynamics_test.

Run from the peer environment (`make bench-peers` makes it):
  build/bench-peers-venv/bin/python tests/physics_gpu/data/solo12_pinocchio.py

Pinocchio's free-flyer velocity v is LOCAL (base origin, base axes). With R
the base rotation and c the base link's own COM (base frame), ν = S v where
the root block of S is [[R, -R[c]x], [0, R]]. Then M = S^-T M_pin S^-1,
g = S^-T g_pin and C = S^-T (rnea(q, v, a*) - g_pin) with
a* = (-ω × (v + ω × c), 0, 0): the pinocchio acceleration whose ν-rate is 0.

Jacobians are taken at each URDF link's own centre of mass (its <inertial>
origin; pinocchio merges fixed links into their parent's body, so a frame is
added there), LOCAL_WORLD_ALIGNED, linear rows first: J = J_pin S^-1. The
centroidal map about the whole COM: A = A_pin S^-1, bias = A_pin a* + dA_pin v.

File: line 1 the joint names in pinocchio's order, line 2 the link names; then
per state one line each of q (position, quaternion x y z w, joints), ν (18),
M (18 × 18 row-major), g (18), C (18), J (6 rows × 18 per link, link order
of line 2), A (6 × 18), bias (6); columns in pinocchio's joint order after
the 6 root entries.
"""

import xml.etree.ElementTree as ET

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
    links = []
    for link in ET.parse(SOLO12).getroot().iter("link"):
        origin = link.find("inertial/origin")
        if link.find("inertial") is None:
            continue
        com = np.array([float(x) for x in origin.get("xyz").split()]) if origin is not None else np.zeros(3)
        body = model.frames[model.getFrameId(link.get("name"))]
        placement = body.placement * pin.SE3(np.eye(3), com)
        links.append((link.get("name"), model.addFrame(pin.Frame(link.get("name") + "_com", body.parentJoint,
                                                                     placement, pin.FrameType.OP_FRAME))))
    data = model.createData()
    lines = [" ".join(names), " ".join(name for name, _ in links)]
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
        pin.computeJointJacobians(model, data, q)
        pin.updateFramePlacements(model, data)
        jacobians = np.vstack([pin.getFrameJacobian(model, data, f, pin.LOCAL_WORLD_ALIGNED) @ Sinv for _, f in links])
        a_pin = pin.computeCentroidalMap(model, data, q).copy()
        da_pin = pin.computeCentroidalMapTimeVariation(model, data, q, v).copy()
        centroidal = a_pin @ Sinv
        bias = a_pin @ a_star + da_pin @ v
        for row in (q, S @ v, mass.reshape(-1), Sinv.T @ g_pin, Sinv.T @ c_pin, jacobians.reshape(-1),
                    centroidal.reshape(-1), bias):
            lines.append(" ".join(f"{x:.17g}" for x in row))
    (HERE / "solo12_pinocchio.txt").write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
