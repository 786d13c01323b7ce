"""Scenes shared by the physics tests."""


def standing_solo12(hx, solo12_path):
    """A Z-up world with a ground plane and one awake free-base solo12 in it."""
    p = hx.physics
    world = p.PhysicsWorld(p.PhysicsConfig.z_up())
    world.add_default_ground()
    config = p.ArticulationConfig.free_base()
    config.sleep_threshold = 0.0  # keep it awake for the contact reports
    return world, p.Articulation.build(world, hx.asset.URDFLoader.load(solo12_path), config)
