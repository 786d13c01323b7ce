"""The animation and asset submodules register their names in a fixed order."""
import pytest

ANIMATION = ["ArticulationCoordinateType", "ArticulationCoordinateBlock", "ArticulationCoordinateLayout",
             "ArticulationMappingResult", "ArticulationMotionMappingResult", "ArticulationMotionMapper",
             "ArticulationMotion", "cpu_skin", "compute_skinning_matrices", "compute_skinning_matrices_into",
             "SkeletonTree", "SkeletonMotion", "solve_full_body_ik_batch", "solve_full_body_ik", "Transform",
             "SkeletonState", "ArticulationVisual", "ArticulationVisualAsset", "SkeletalVisualConfig", "SkeletalVisual"]
ASSET = ["ObjMaterialInfo", "ObjMeshSubsetInfo", "ObjMeshInfo", "load_obj", "load_obj_with_materials", "load_stl",
         "load_heightmap_terrain", "height_field_to_mesh", "ImportDiagnostics", "MJCFImportResult", "MJCFLoader",
         "URDFImportResult", "URDFLoader", "BVHImportResult", "BVHLoader", "FBXAnimationClipInfo", "FBXMaterialInfo",
         "FBXMeshMetadata", "FBXMeshInfo", "FBXSkinClusterInfo", "FBXSkinnedMeshInfo", "FBXCharacterData",
         "FBXImportResult", "FBXLoader", "FBXDebug", "USDMeshInfo", "USDImportResult", "USDArticulationImportResult",
         "USDLoader", "SiteDescType", "CollisionGeomDescType", "JointDesc", "SiteDesc", "InertialDesc",
         "VisualGeomDesc", "CollisionGeomDesc", "ArticulationDesc"]


@pytest.mark.parametrize("module, names", [("animation", ANIMATION), ("asset", ASSET)])
def test_order(hx, module, names):
    registered = [n for n in vars(getattr(hx, module)) if not n.startswith("__")]
    assert registered == names


def test_docstrings(hx):
    assert hx.animation.__doc__ == "Skeleton animation, skinning, and visualization APIs."
    assert hx.asset.__doc__ == "Asset importers and loader result types."
    assert hx.asset.FBXDebug.__doc__ == "FBX debug and importer inspection helpers."
    assert [n for n in vars(hx.asset.FBXDebug) if not n.startswith("__")] == ["load_skin_cluster_infos"]

