"""Writes a URDF robot as a UsdPhysics stage with usd-core, as a converter
would: every link a rigid body at its world pose, MassAPI values as the URDF
writes them (a 0 kg link keeps mass 0, a link without <inertial> gets no
MassAPI), box collisions as convex-hull meshes, joints in degrees with drives
whose gains are given per radian on the command line and written per degree.

Runs in the usd-core oracle environment (.venv-usd-oracle), never beside the
engine. Usage: urdf_to_usd.py <robot.urdf> <out.usda> <kp N m/rad> <kd N m s/rad>

Handles the subset the tests write: joint and inertial origins without
rotation, diagonal inertia tensors, axes along x, y or z.
"""

import math
import sys
import xml.etree.ElementTree as ET

from pxr import Gf, Usd, UsdGeom, UsdPhysics

urdf_path, out_path, kp, kd = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
robot = ET.parse(urdf_path).getroot()


def xyz(element, name="xyz"):
    if element is None or element.get(name) is None:
        return Gf.Vec3f(0, 0, 0)
    return Gf.Vec3f(*[float(v) for v in element.get(name).split()])


def check_no_rotation(origin):
    if origin is not None and any(float(v) != 0 for v in origin.get("rpy", "0 0 0").split()):
        sys.exit("rotated origins are not handled")


joints = robot.findall("joint")
parent_of = {j.find("child").get("link"): j for j in joints}
world = {}


def world_position(link):
    if link not in world:
        joint = parent_of.get(link)
        if joint is None:
            world[link] = Gf.Vec3f(0, 0, 0)
        else:
            check_no_rotation(joint.find("origin"))
            world[link] = world_position(joint.find("parent").get("link")) + xyz(joint.find("origin"))
    return world[link]


stage = Usd.Stage.CreateNew(out_path)
UsdGeom.SetStageUpAxis(stage, UsdGeom.Tokens.z)
UsdGeom.SetStageMetersPerUnit(stage, 1.0)
UsdPhysics.SetStageKilogramsPerUnit(stage, 1.0)
root = UsdGeom.Xform.Define(stage, "/Robot")
stage.SetDefaultPrim(root.GetPrim())

for link in robot.findall("link"):
    name = link.get("name")
    body = UsdGeom.Xform.Define(stage, "/Robot/" + name)
    body.AddTranslateOp().Set(Gf.Vec3d(world_position(name)))
    UsdPhysics.RigidBodyAPI.Apply(body.GetPrim())
    inertial = link.find("inertial")
    if inertial is not None:
        check_no_rotation(inertial.find("origin"))
        inertia = inertial.find("inertia")
        if any(float(inertia.get(k, "0")) != 0 for k in ("ixy", "ixz", "iyz")):
            sys.exit("off-diagonal inertia is not handled")
        mass = UsdPhysics.MassAPI.Apply(body.GetPrim())
        mass.CreateMassAttr(float(inertial.find("mass").get("value")))
        mass.CreateCenterOfMassAttr(xyz(inertial.find("origin")))
        mass.CreateDiagonalInertiaAttr(Gf.Vec3f(*[float(inertia.get(k)) for k in ("ixx", "iyy", "izz")]))
        mass.CreatePrincipalAxesAttr(Gf.Quatf(1, 0, 0, 0))
    for i, collision in enumerate(link.findall("collision")):
        check_no_rotation(collision.find("origin"))
        centre = xyz(collision.find("origin"))
        half = xyz(collision.find("geometry/box"), "size") * 0.5
        corners = [centre + Gf.Vec3f(sx * half[0], sy * half[1], sz * half[2])
                   for sz in (-1, 1) for sy in (-1, 1) for sx in (-1, 1)]
        mesh = UsdGeom.Mesh.Define(stage, "/Robot/%s/collision_%d" % (name, i))
        mesh.CreatePointsAttr(corners)
        mesh.CreateFaceVertexCountsAttr([4] * 6)
        mesh.CreateFaceVertexIndicesAttr([0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5])
        UsdPhysics.CollisionAPI.Apply(mesh.GetPrim())
        UsdPhysics.MeshCollisionAPI.Apply(mesh.GetPrim()).CreateApproximationAttr("convexHull")

AXES = {(1, 0, 0): "X", (0, 1, 0): "Y", (0, 0, 1): "Z"}
for joint in joints:
    kind = joint.get("type")
    path = "/Robot/joints/" + joint.get("name")
    if kind == "fixed":
        j = UsdPhysics.FixedJoint.Define(stage, path)
    elif kind == "revolute":
        j = UsdPhysics.RevoluteJoint.Define(stage, path)
        axis = tuple(int(float(v)) for v in joint.find("axis").get("xyz").split())
        j.CreateAxisAttr(AXES[axis])
        limit = joint.find("limit")
        j.CreateLowerLimitAttr(math.degrees(float(limit.get("lower"))))
        j.CreateUpperLimitAttr(math.degrees(float(limit.get("upper"))))
        drive = UsdPhysics.DriveAPI.Apply(j.GetPrim(), "angular")
        drive.CreateTypeAttr("force")
        drive.CreateStiffnessAttr(kp * math.pi / 180.0)
        drive.CreateDampingAttr(kd * math.pi / 180.0)
    else:
        sys.exit("joint type %s is not handled" % kind)
    j.CreateBody0Rel().SetTargets(["/Robot/" + joint.find("parent").get("link")])
    j.CreateBody1Rel().SetTargets(["/Robot/" + joint.find("child").get("link")])
    j.CreateLocalPos0Attr(xyz(joint.find("origin")))

stage.GetRootLayer().Save()
