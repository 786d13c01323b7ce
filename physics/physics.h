#pragma once
// The physics world and everything it hands out.

#include "physics/collision_filter.h"
#include "physics/collision_material_override.h"
#include "physics/contact_point.h"
#include "physics/convex_cooking.h"
#include "physics/physics_config.h"
#include "physics/physics_material.h"
#include "physics/physics_material_desc.h"
#include "physics/physics_pose.h"
#include "physics/physics_world.h"
#include "physics/rigid_actor.h"
