#pragma once
// Robots the demo's tests write: small MJCF and URDF files of boxes in
// saturated colours (red above, blue below), whose sizes the tests know.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"

namespace HX::Test::RobotFixtures {

// A 1.9 m figure of boxes, like a humanoid: the root body (free) at `pos`
// turned by `quat` (w x y z) carries the red torso and head above it; two
// blue legs hinged at it reach 1.1 m down to their feet. At pos "0 0 1.1"
// the file stands it on the ground. What shows is what collides.
inline std::string tallFigure(const char* pos, const char* quat) {
  std::string geoms;
  const auto geom = [&geoms](const char* type, const char* at, const char* size, const char* rgba) {
    geoms += std::string("<geom class=\"visual\" type=\"") + type + "\" pos=\"" + at + "\" size=\"" + size +
             "\" rgba=\"" + rgba + "\"/><geom type=\"" + type + "\" pos=\"" + at + "\" size=\"" + size + "\"/>\n";
  };
  const auto leg = [&](const char* name, const char* at) {
    geoms += std::string("<body name=\"") + name + "\" pos=\"" + at + "\"><joint type=\"hinge\" axis=\"0 1 0\"/>\n";
    geom("box", "0 0 -0.525", "0.05 0.05 0.525", "0.1 0.2 0.9 1");
    geom("box", "0.05 0 -1.075", "0.1 0.06 0.025", "0.1 0.2 0.9 1");
    geoms += "</body>\n";
  };
  geom("box", "0 0 0.3", "0.1 0.15 0.3", "0.9 0.1 0.1 1");
  geom("sphere", "0 0 0.7", "0.1", "0.9 0.1 0.1 1");
  leg("left_leg", "0 0.08 0");
  leg("right_leg", "0 -0.08 0");
  return std::string("<mujoco model=\"tall\"><default><default class=\"visual\"><geom contype=\"0\" "
                     "conaffinity=\"0\" group=\"2\"/></default></default><worldbody>\n<body name=\"pelvis\" pos=\"") +
         pos + "\" quat=\"" + quat + "\"><freejoint/>\n" + geoms + "</body></worldbody></mujoco>\n";
}

// A 2.4 m bar lying across the view (along y), 0.3 m up in the file: wider,
// for its height, than any image it is shown in.
inline const char* const kWideBar = R"(<mujoco model="bar"><worldbody><body name="bar" pos="0 0 0.3"><freejoint/>
<geom type="box" size="0.1 1.2 0.05" rgba="0.9 0.1 0.1 1" contype="0" conaffinity="0"/>
<geom type="box" size="0.1 1.2 0.05"/></body></worldbody></mujoco>
)";

// A URDF body (root at the origin) with one leg hinged 5 cm below it: the
// leg shows 0.4 m long, down to 0.45 m below the root, and collides 0.5 m
// long, down to 0.55 m.
inline const char* const kUrdfLeg = R"(<robot name="leg">
<material name="red"><color rgba="0.9 0.1 0.1 1"/></material>
<link name="base">
<inertial><mass value="2"/><inertia ixx="0.02" iyy="0.02" izz="0.02" ixy="0" ixz="0" iyz="0"/></inertial>
<visual><geometry><box size="0.3 0.2 0.1"/></geometry><material name="red"/></visual>
<collision><geometry><box size="0.3 0.2 0.1"/></geometry></collision></link>
<link name="leg">
<inertial><mass value="0.5"/><inertia ixx="0.01" iyy="0.01" izz="0.001" ixy="0" ixz="0" iyz="0"/></inertial>
<visual><origin xyz="0 0 -0.2"/><geometry><box size="0.05 0.05 0.4"/></geometry><material name="red"/></visual>
<collision><origin xyz="0 0 -0.25"/><geometry><box size="0.05 0.05 0.5"/></geometry></collision></link>
<joint name="hip" type="revolute"><parent link="base"/><child link="leg"/><origin xyz="0 0 -0.05"/>
<axis xyz="0 1 0"/><limit lower="-1" upper="1" effort="10" velocity="10"/></joint>
</robot>
)";

// Robots jointed to the world (the root's own joints join it to the world),
// red at the root and blue beyond, each colour shown and colliding:
// a cart-pole whose file holds its cart 1 m up on a slide along x, its pole
// hinged on it, 0.6 m up;
inline const char* const kCartPole = R"(<mujoco model="cartpole"><worldbody>
<body name="cart" pos="0 0 1"><joint name="slider" type="slide" axis="1 0 0"/>
<geom type="box" size="0.2 0.1 0.05" rgba="0.9 0.1 0.1 1"/>
<body name="pole"><joint name="hinge" axis="0 1 0"/>
<geom type="capsule" fromto="0 0 0.06 0 0 0.6" size="0.03" rgba="0.1 0.2 0.9 1"/></body>
</body></worldbody></mujoco>
)";

// a two-link arm turning about z on the file's floor, its capsules of radius
// 2 cm reaching 2 cm below z = 0;
inline const char* const kFloorArm = R"(<mujoco model="arm"><worldbody>
<body name="upper" pos="0 0 0"><joint name="shoulder" axis="0 0 1"/>
<geom type="capsule" fromto="0 0 0 0.3 0 0" size="0.02" rgba="0.9 0.1 0.1 1"/>
<body name="lower" pos="0.3 0 0"><joint name="elbow" axis="0 0 1"/>
<geom type="capsule" fromto="0.03 0 0 0.3 0 0" size="0.02" rgba="0.1 0.2 0.9 1"/></body>
</body></worldbody></mujoco>
)";

// and a planar hopper whose file holds its torso 0.8 m up on slides x and z
// and a hinge y, its leg hinged below reaching 0.5 m down to a foot 0.25 m
// above the ground.
inline const char* const kPlanarHopper = R"(<mujoco model="hopper"><worldbody>
<body name="torso" pos="0 0 0.8"><joint name="rootx" type="slide" axis="1 0 0"/>
<joint name="rootz" type="slide" axis="0 0 1"/><joint name="rooty" axis="0 1 0"/>
<geom type="box" size="0.15 0.1 0.05" rgba="0.9 0.1 0.1 1"/>
<body name="leg" pos="0 0 -0.05"><joint name="hip" axis="0 1 0"/>
<geom type="box" pos="0 0 -0.25" size="0.04 0.04 0.25" rgba="0.1 0.2 0.9 1"/>
<geom type="box" pos="0.05 0 -0.475" size="0.12 0.06 0.025" rgba="0.1 0.2 0.9 1"/></body>
</body></worldbody></mujoco>
)";

// A UsdPhysics robot (Z up, metres): a base whose tetrahedral hull stands on
// its 0.2 m triangle 0.2 m below the base's origin, and a short arm 0.3 m
// above it on a hinge about y. What shows is what collides.
inline const char* const kUsdArm = R"(#usda 1.0
(
    defaultPrim = "Robot"
    upAxis = "Z"
    metersPerUnit = 1
    kilogramsPerUnit = 1
)
def Xform "Robot" {
    def Xform "Base" (prepend apiSchemas = ["PhysicsRigidBodyAPI", "PhysicsMassAPI"]) {
        float physics:mass = 2
        def Mesh "BaseHull" (prepend apiSchemas = ["PhysicsCollisionAPI", "PhysicsMeshCollisionAPI"]) {
            uniform token physics:approximation = "convexHull"
            int[] faceVertexCounts = [3, 3, 3, 3]
            int[] faceVertexIndices = [0, 2, 1, 0, 1, 3, 1, 2, 3, 2, 0, 3]
            point3f[] points = [(-0.1, -0.1, -0.2), (0.1, -0.1, -0.2), (0, 0.1, -0.2), (0, 0, 0)]
        }
    }
    def Xform "Arm" (prepend apiSchemas = ["PhysicsRigidBodyAPI", "PhysicsMassAPI"]) {
        double3 xformOp:translate = (0, 0, 0.3)
        uniform token[] xformOpOrder = ["xformOp:translate"]
        float physics:mass = 0.2
        def Mesh "ArmHull" (prepend apiSchemas = ["PhysicsCollisionAPI", "PhysicsMeshCollisionAPI"]) {
            uniform token physics:approximation = "convexHull"
            int[] faceVertexCounts = [3, 3, 3, 3]
            int[] faceVertexIndices = [0, 2, 1, 0, 1, 3, 1, 2, 3, 2, 0, 3]
            point3f[] points = [(-0.02, -0.02, 0), (0.02, -0.02, 0), (0, 0.02, 0), (0, 0, 0.1)]
        }
    }
    def PhysicsRevoluteJoint "Hinge" {
        rel physics:body0 = </Robot/Base>
        rel physics:body1 = </Robot/Arm>
        uniform token physics:axis = "Y"
        point3f physics:localPos0 = (0, 0, 0.3)
        float physics:lowerLimit = -30
        float physics:upperLimit = 30
    }
}
)";

// The fixtures' red and blue, lit or in shade; the demo's ground, sky and
// shadows are greys and pale greens. `p` is one RGB pixel.
inline bool isFixtureRed(const uint8_t* p) { return p[0] > 80 && p[0] > 2 * p[1] && p[0] > 2 * p[2]; }
inline bool isFixtureBlue(const uint8_t* p) { return p[2] > 80 && p[2] > 1.6 * p[0] && p[2] > 1.3 * p[1]; }

// Writes `text` to `name` in `dir`; its path.
inline std::filesystem::path writeRobot(const HX::Test::TempDir& dir, const std::string& name,
                                        const std::string& text) {
  const std::filesystem::path path = dir.path() / name;
  std::ofstream(path) << text;
  return path;
}

}  // namespace HX::Test::RobotFixtures
