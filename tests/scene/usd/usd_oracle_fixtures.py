"""Writes the USD tests' reference files and usd-core's answers about them.

Run by the usd-core oracle environment (.venv-usd-oracle) at test time, never
beside the engine: usage `usd_oracle_fixtures.py <output folder>`. For every
stage file it writes `<file>.answers`, one fact per line:

  traverse <path> <type>                   default traversal, in order
  proxies <path>                           traversal with instance proxies
  all <path> <specifier> <type> <active>   every composed prim
  schemas <path> <api schema>...
  value <path> <attribute> <kind> <text>   composed value or fallback
  authored <path> <attribute> <0|1>
  isa <path> <schema> <0|1>
  xform <path> <16 numbers, row-major>     local-to-world transform
  asset <path> <attribute> <resolved path>   anchored to its layer
  anchored <path> <attribute> <path>       the asset path anchored to the layer
                                           that authored it, resolved or not
  udim <path> <attribute> <tile>:<resolved path>...   a UDIM path's tiles
  targets <path> <property> <path>...
  meta <field> <value>
  bound <path> <material>                  ComputeBoundMaterial, when bound
  surface <material> <shader>              universal surface source
  worldbox <mesh path> <6 numbers>         world-space min and max of points
  bodybox <mesh path> <6 numbers>          the same in its rigid body's frame
  physics <path> <attribute> <numbers or token>   UsdPhysics value or fallback
  placed <path> <16 numbers, row-major>    every mesh where it is drawn (below)
  placedbox <path> <6 numbers>             its points' world-space min and max
  placedbound <path> <material>            the material bound to its mesh prim
  arraylength <instancer> <attribute> <length> <instances>   a per-instance
                                           array of another length than protoIndices

"placed" lists the meshes of a traversal with instance proxies, none below a
PointInstancer, with each instancer's placements where it stands: per
instance (ComputeInstanceTransformsAtTime, mask applied), the meshes of its
prototype (instance proxies entered) and its nested instancers' placements,
named "<instancer>[<instance index>]/<prototype name><path below it>".
"""

import os
import shutil
import subprocess
import sys

from pxr import Gf, Sdf, Usd, UsdGeom, UsdLux, UsdPhysics, UsdShade, UsdUtils, Vt

OUT = sys.argv[1]
FORMATS = ("usda", "usdc", "usdz")
SCHEMAS = ("Imageable", "Xformable", "Boundable", "Gprim", "PointBased", "Mesh", "Sphere", "Cube", "Xform",
           "GeomSubset", "NodeGraph", "Material", "Shader")
PHYSICS = ("physics:rigidBodyEnabled", "physics:kinematicEnabled", "physics:collisionEnabled",
           "physics:approximation", "physics:mass", "physics:centerOfMass", "physics:principalAxes",
           "physics:diagonalInertia", "physics:jointEnabled", "physics:localPos0", "physics:localPos1",
           "physics:localRot0", "physics:localRot1", "physics:axis", "physics:lowerLimit", "physics:upperLimit",
           "drive:angular:physics:type", "drive:angular:physics:maxForce", "drive:angular:physics:stiffness",
           "physxJoint:armature")
VALUES = ("radius", "size", "purpose", "visibility", "doubleSided", "orientation", "subdivisionScheme",
          "height", "axis", "width", "length", "label", "weight", "count")


def text(v):
    if isinstance(v, float):
        return "%.17g" % v
    if isinstance(v, bool):
        return "1" if v else "0"
    return str(v)


def write_answers(path):
    stage = Usd.Stage.Open(path, Usd.Stage.LoadAll)
    lines = []
    for p in stage.Traverse():
        lines.append("traverse %s %s" % (p.GetPath(), p.GetTypeName() or "-"))
    for p in Usd.PrimRange.Stage(stage, Usd.TraverseInstanceProxies()):
        lines.append("proxies %s" % p.GetPath())
    for p in Usd.PrimRange.Stage(stage, Usd.PrimAllPrimsPredicate):
        lines.append("all %s %s %s %d" % (p.GetPath(), str(p.GetSpecifier()).split(".")[-1].replace("Specifier", "").lower(),
                                           p.GetTypeName() or "-", p.IsActive()))
        schemas = p.GetPrimTypeInfo().GetAppliedAPISchemas()
        lines.append("schemas %s %s" % (p.GetPath(), " ".join(schemas)))
        for name in VALUES:
            attr = p.GetAttribute(name)
            if not attr:
                continue
            lines.append("authored %s %s %d" % (p.GetPath(), name, attr.HasAuthoredValue()))
            v = attr.Get()
            if v is None:
                continue
            kind = {float: "double", bool: "bool", int: "int"}.get(type(v), "token")
            if attr.GetTypeName() == Sdf.ValueTypeNames.Float:
                kind = "float"
            lines.append("value %s %s %s %s" % (p.GetPath(), name, kind, text(v)))
        for schema in SCHEMAS:
            lines.append("isa %s %s %d" % (p.GetPath(), schema, p.IsA(Usd.SchemaRegistry.GetTypeFromSchemaTypeName(schema))))
        if p.IsA(UsdGeom.Xformable) and not p.IsInstanceProxy():
            m = UsdGeom.XformCache().GetLocalToWorldTransform(p)
            lines.append("xform %s %s" % (p.GetPath(), " ".join("%.17g" % m[i][j] for i in range(4) for j in range(4))))
        for attr in p.GetAuthoredAttributes():
            if attr.GetTypeName() == Sdf.ValueTypeNames.Asset and attr.Get() and attr.Get().resolvedPath:
                lines.append("asset %s %s %s" % (p.GetPath(), attr.GetName(), attr.Get().resolvedPath))
            if attr.GetTypeName() == Sdf.ValueTypeNames.Asset and attr.Get() is not None and attr.Get().path:
                asset = attr.Get().path
                layer = next(spec.layer for spec in attr.GetPropertyStack() if spec.HasDefaultValue())
                anchored = Sdf.ComputeAssetPathRelativeToLayer(layer, asset)
                if not os.path.isabs(anchored) and not layer.anonymous:
                    # A search path that names nothing beside the layer stays
                    # relative (for the resolver's search paths); beside the
                    # layer is where it was looked for first.
                    anchored = Sdf.ComputeAssetPathRelativeToLayer(layer, "./" + asset)
                lines.append("anchored %s %s %s" % (p.GetPath(), attr.GetName(), anchored))
                if UsdShade.UdimUtils.IsUdimIdentifier(asset):
                    tiles = UsdShade.UdimUtils.ResolveUdimTilePaths(asset, layer)
                    lines.append(("udim %s %s %s" % (p.GetPath(), attr.GetName(), " ".join(
                        "%s:%s" % (tile, path) for path, tile in tiles))).rstrip())
        for rel in p.GetRelationships():
            if rel.GetTargets():
                lines.append("targets %s %s %s" % (p.GetPath(), rel.GetName(), " ".join(str(t) for t in rel.GetTargets())))
    for p in stage.Traverse():
        material, _ = UsdShade.MaterialBindingAPI(p).ComputeBoundMaterial()
        if material:
            lines.append("bound %s %s" % (p.GetPath(), material.GetPath()))
        if p.IsA(UsdShade.Material):
            shader = UsdShade.Material(p).ComputeSurfaceSource()[0]
            if shader:
                lines.append("surface %s %s" % (p.GetPath(), shader.GetPath()))
        if p.IsA(UsdGeom.Mesh) and UsdGeom.Mesh(p).GetPointsAttr().Get():
            m = UsdGeom.XformCache().GetLocalToWorldTransform(p)
            pts = [m.Transform(Gf.Vec3d(q)) for q in UsdGeom.Mesh(p).GetPointsAttr().Get()]
            box = [min(q[i] for q in pts) for i in range(3)] + [max(q[i] for q in pts) for i in range(3)]
            lines.append("worldbox %s %s" % (p.GetPath(), " ".join("%.9g" % v for v in box)))
            body = p
            while body and not body.HasAPI(UsdPhysics.RigidBodyAPI):
                body = body.GetParent()
            if body:
                rel, _ = UsdGeom.XformCache().ComputeRelativeTransform(p, body)
                pts = [rel.Transform(Gf.Vec3d(q)) for q in UsdGeom.Mesh(p).GetPointsAttr().Get()]
                box = [min(q[i] for q in pts) for i in range(3)] + [max(q[i] for q in pts) for i in range(3)]
                lines.append("bodybox %s %s" % (p.GetPath(), " ".join("%.9g" % v for v in box)))
    for p in stage.Traverse():
        for name in PHYSICS:
            attr = p.GetAttribute(name)
            v = attr.Get() if attr else None
            if v is None:
                continue
            if isinstance(v, (Gf.Quatf, Gf.Quatd)):
                v = "%.9g %.9g %.9g %.9g" % ((v.GetReal(),) + tuple(v.GetImaginary()))
            elif isinstance(v, (Gf.Vec3f, Gf.Vec3d)):
                v = "%.9g %.9g %.9g" % tuple(v)
            elif isinstance(v, float):
                v = "%.9g" % v
            lines.append("physics %s %s %s" % (p.GetPath(), name, text(v)))
    for instancer, name, length, n in instance_array_lengths(stage):
        lines.append("arraylength %s %s %d %d" % (instancer, name, length, n))
    for name, prim, m in placements(stage):
        lines.append("placed %s %s" % (name, " ".join("%.17g" % m[i][j] for i in range(4) for j in range(4))))
        points = UsdGeom.Mesh(prim).GetPointsAttr().Get()
        if points:
            pts = [m.Transform(Gf.Vec3d(q)) for q in points]
            box = [min(q[i] for q in pts) for i in range(3)] + [max(q[i] for q in pts) for i in range(3)]
            lines.append("placedbox %s %s" % (name, " ".join("%.9g" % v for v in box)))
        material, _ = UsdShade.MaterialBindingAPI(prim).ComputeBoundMaterial()
        if material:
            lines.append("placedbound %s %s" % (name, material.GetPath()))
    lines.append("meta upAxis %s" % UsdGeom.GetStageUpAxis(stage))
    lines.append("meta metersPerUnit %s" % text(UsdGeom.GetStageMetersPerUnit(stage)))
    dp = stage.GetDefaultPrim()
    lines.append("meta defaultPrim %s" % (dp.GetPath() if dp else "-"))
    with open(path + ".answers", "w") as f:
        f.write("\n".join(lines) + "\n")


# The per-instance arrays usd-core checks against the instance count
# (protoIndices), warning when the lengths differ.
INSTANCE_ARRAYS = ("positions", "scales", "orientations", "orientationsf")


def instance_array_lengths(stage):
    """(instancer, attribute, length, instances) of every per-instance array
    of another length than protoIndices."""
    out = []
    for p in Usd.PrimRange.Stage(stage, Usd.TraverseInstanceProxies()):
        if not p.IsA(UsdGeom.PointInstancer):
            continue
        n = len(UsdGeom.PointInstancer(p).GetProtoIndicesAttr().Get() or [])
        for name in INSTANCE_ARRAYS:
            attr = p.GetAttribute(name)
            values = attr.Get() if attr else None
            if n and values is not None and len(values) != n:
                out.append((str(p.GetPath()), name, len(values), n))
    return out


def placements(stage):
    """(name, mesh prim, world matrix) of every mesh the stage draws."""
    cache = UsdGeom.XformCache()
    out = []

    def place_instancer(prim, world, label):
        instancer = UsdGeom.PointInstancer(prim)
        default = Usd.TimeCode.Default()
        # usd-core reads past the end of a scales or orientations array that
        # is shorter than protoIndices (a zero scale, whatever rotation lies
        # beyond it); the sound answer is its result with that array left
        # out, so such an array is blocked in the session layer.
        n = len(instancer.GetProtoIndicesAttr().Get() or [])
        with Usd.EditContext(stage, stage.GetSessionLayer()):
            for name in INSTANCE_ARRAYS[1:]:
                attr = prim.GetAttribute(name)
                values = attr.Get() if attr else None
                if values is not None and 0 < len(values) < n:
                    attr.Block()
        xforms = instancer.ComputeInstanceTransformsAtTime(default, default, UsdGeom.PointInstancer.IncludeProtoXform,
                                                           UsdGeom.PointInstancer.IgnoreMask)
        mask = instancer.ComputeMaskAtTime(default)
        prototypes = instancer.GetPrototypesRel().GetTargets()
        indices = instancer.GetProtoIndicesAttr().Get()
        for i, m in enumerate(xforms):
            if mask and not mask[i]:
                continue
            root = stage.GetPrimAtPath(prototypes[indices[i]])
            frame = m * world
            base = "%s[%d]/%s" % (label, i, root.GetName())
            walk = iter(Usd.PrimRange(root, Usd.TraverseInstanceProxies()))
            for q in walk:
                suffix = str(q.GetPath())[len(str(root.GetPath())):]
                # The root's own transform is in the instance's (IncludeProtoXform).
                relative = Gf.Matrix4d(1) if q == root else cache.ComputeRelativeTransform(q, root)[0]
                if q.IsA(UsdGeom.PointInstancer):
                    place_instancer(q, relative * frame, base + suffix)
                    walk.PruneChildren()
                elif q.IsA(UsdGeom.Mesh):
                    out.append((base + suffix, q, relative * frame))

    walk = iter(Usd.PrimRange.Stage(stage, Usd.TraverseInstanceProxies()))
    for p in walk:
        if p.IsA(UsdGeom.PointInstancer):
            place_instancer(p, cache.GetLocalToWorldTransform(p), str(p.GetPath()))
            walk.PruneChildren()
        elif p.IsA(UsdGeom.Mesh):
            out.append((str(p.GetPath()), p, cache.GetLocalToWorldTransform(p)))
    return out


def polygon(stage, path, points=((0, 0, 0), (1, 0, 0), (0, 1, 0))):
    """A mesh of one face through the points (a unit triangle by default)."""
    m = UsdGeom.Mesh.Define(stage, path)
    m.CreateFaceVertexCountsAttr([len(points)])
    m.CreateFaceVertexIndicesAttr(list(range(len(points))))
    m.CreatePointsAttr(list(points))
    return m


def instanced_triangle(folder):
    """One triangle defined once (an asset layer), used by a plain
    reference, by an instanceable reference moved 2 m along x and by a point
    instancer with 2 instances of a prototype below it: 4 triangles drawn."""
    asset = Usd.Stage.CreateNew(os.path.join(folder, "tri_asset.usda"))
    asset.SetDefaultPrim(UsdGeom.Xform.Define(asset, "/Tri").GetPrim())
    polygon(asset, "/Tri/Shape")
    asset.GetRootLayer().Save()
    path = os.path.join(folder, "tri_instanced.usda")
    stage = Usd.Stage.CreateNew(path)
    stage.SetDefaultPrim(UsdGeom.Xform.Define(stage, "/World").GetPrim())
    UsdGeom.Xform.Define(stage, "/World/Plain").GetPrim().GetReferences().AddReference("tri_asset.usda")
    moved = UsdGeom.Xform.Define(stage, "/World/Moved")
    moved.AddTranslateOp().Set(Gf.Vec3d(2, 0, 0))
    moved.GetPrim().GetReferences().AddReference("tri_asset.usda")
    moved.GetPrim().SetInstanceable(True)
    points = UsdGeom.PointInstancer.Define(stage, "/World/Points")
    proto = UsdGeom.Xform.Define(stage, "/World/Points/Prototypes/Tri").GetPrim()
    proto.GetReferences().AddReference("tri_asset.usda")
    points.CreatePrototypesRel().SetTargets([proto.GetPath()])
    points.CreateProtoIndicesAttr([0, 0])
    points.CreatePositionsAttr([(0, 3, 0), (0, 6, 0)])
    stage.GetRootLayer().Save()
    return path


def instancing(folder):
    """Instancing in depth: nested instances, a material inside an instanced
    asset, a point instancer with two prototypes (one instanceable, one with
    its own transform), scales, orientations (quath), ids, invisible and
    inactive ids under a turned instancer, nested point instancers, and a
    prototype outside its instancer (drawn there too)."""
    asset = Usd.Stage.CreateNew(os.path.join(folder, "inst_asset.usda"))
    root = UsdGeom.Xform.Define(asset, "/Asset")
    asset.SetDefaultPrim(root.GetPrim())
    shape = polygon(asset, "/Asset/Shape", [(0, 0, 0), (1, 0, 0), (1, 0.5, 0.25), (0, 0.5, 0)])
    shape.AddTranslateOp().Set(Gf.Vec3d(0, 0, 0.5))
    red = UsdShade.Material.Define(asset, "/Asset/Looks/Red")
    UsdShade.MaterialBindingAPI.Apply(shape.GetPrim()).Bind(red)
    asset.GetRootLayer().Save()
    pair = Usd.Stage.CreateNew(os.path.join(folder, "inst_pair.usda"))
    pair.SetDefaultPrim(UsdGeom.Xform.Define(pair, "/Pair").GetPrim())
    for name, y in (("A", 1.0), ("B", -1.0)):
        x = UsdGeom.Xform.Define(pair, "/Pair/" + name)
        x.AddTranslateOp().Set(Gf.Vec3d(0, y, 0))
        x.GetPrim().GetReferences().AddReference("inst_asset.usda")
        x.GetPrim().SetInstanceable(True)
    polygon(pair, "/Pair/Own")
    pair.GetRootLayer().Save()

    path = os.path.join(folder, "instancing.usda")
    stage = Usd.Stage.CreateNew(path)
    UsdGeom.SetStageUpAxis(stage, UsdGeom.Tokens.z)
    world = UsdGeom.Xform.Define(stage, "/World")
    stage.SetDefaultPrim(world.GetPrim())
    world.AddTranslateOp().Set(Gf.Vec3d(0, 0, 1))
    world.AddScaleOp().Set(Gf.Vec3f(2, 2, 2))
    # Nested instances: an instance whose prototype holds instances.
    nested = UsdGeom.Xform.Define(stage, "/World/Nested")
    nested.AddTranslateOp().Set(Gf.Vec3d(5, 0, 0))
    nested.GetPrim().GetReferences().AddReference("inst_pair.usda")
    nested.GetPrim().SetInstanceable(True)

    fancy = UsdGeom.PointInstancer.Define(stage, "/World/Fancy")
    fancy.AddRotateZOp().Set(90.0)
    box = polygon(stage, "/World/Fancy/Prototypes/Box", [(0, 0, 0), (0.5, 0, 0), (0.5, 0.5, 0), (0, 0.5, 0)])
    box.AddTranslateOp().Set(Gf.Vec3d(0, 0, 3))
    inst = UsdGeom.Xform.Define(stage, "/World/Fancy/Prototypes/Inst")
    inst.AddScaleOp().Set(Gf.Vec3f(1, 1, 2))
    inst.GetPrim().GetReferences().AddReference("inst_asset.usda")
    inst.GetPrim().SetInstanceable(True)
    fancy.CreatePrototypesRel().SetTargets([box.GetPath(), inst.GetPath()])
    fancy.CreateProtoIndicesAttr([0, 1, 1, 0, 1, 0])
    fancy.CreatePositionsAttr([(i, 2 * i, -i) for i in range(6)])
    fancy.CreateScalesAttr([(1, 1, 1), (2, 2, 2), (1, 3, 1), (0.5, 0.5, 0.5), (1, 1, 1), (1, 2, 3)])
    fancy.CreateOrientationsAttr([Gf.Quath(1, 0, 0, 0), Gf.Quath(0.7071068, 0.7071068, 0, 0),
                                  Gf.Quath(0.5, 0.5, 0.5, 0.5), Gf.Quath(0, 0, 1, 0),
                                  Gf.Quath(0.9238795, 0, 0, 0.3826834), Gf.Quath(1, 0, 0, 0)])
    fancy.CreateIdsAttr([10, 11, 12, 13, 14, 15])
    fancy.CreateInvisibleIdsAttr([11])
    fancy.DeactivateId(13)
    fancy.CreateVelocitiesAttr([(100, 0, 0)] * 6)  # no effect at the default time

    # A point instancer whose prototype holds a point instancer.
    outer = UsdGeom.PointInstancer.Define(stage, "/World/Outer")
    outer.AddTranslateOp().Set(Gf.Vec3d(0, -5, 0))
    grove = UsdGeom.Xform.Define(stage, "/World/Outer/Prototypes/Grove")
    grove.AddRotateXOp().Set(30.0)
    inner = UsdGeom.PointInstancer.Define(stage, "/World/Outer/Prototypes/Grove/Trees")
    inner.AddTranslateOp().Set(Gf.Vec3d(0, 0, 0.25))
    tree = polygon(stage, "/World/Outer/Prototypes/Grove/Trees/Prototypes/Tree")
    tree.AddScaleOp().Set(Gf.Vec3f(0.5, 0.5, 2))
    inner.CreatePrototypesRel().SetTargets([tree.GetPath()])
    inner.CreateProtoIndicesAttr([0, 0, 0])
    inner.CreatePositionsAttr([(0, 0, 0), (1, 0, 0), (0, 1, 0)])
    outer.CreatePrototypesRel().SetTargets([grove.GetPath()])
    outer.CreateProtoIndicesAttr([0, 0])
    outer.CreatePositionsAttr([(0, 0, 0), (4, 0, 0)])
    outer.CreateOrientationsfAttr([Gf.Quatf(1, 0, 0, 0), Gf.Quatf(0, 0, 0, 1)])

    # A prototype outside its instancer: drawn where it stands and placed.
    shared = UsdGeom.Xform.Define(stage, "/World/Shared")
    shared.AddTranslateOp().Set(Gf.Vec3d(0, 0, 7))
    polygon(stage, "/World/Shared/Tri")
    outside = UsdGeom.PointInstancer.Define(stage, "/World/Outside")
    outside.CreatePrototypesRel().SetTargets([shared.GetPath()])
    outside.CreateProtoIndicesAttr([0])
    outside.CreatePositionsAttr([(0, 9, 0)])
    stage.GetRootLayer().Save()
    return path


def instancer_lengths(folder):
    """Point instancers whose per-instance arrays are longer or shorter than
    protoIndices (2 instances each): scales, quath orientations, quatf
    orientationsf and positions. usd-core warns about each; it uses the first
    entries of a longer scales or orientations array, reads past the end of a
    shorter one (see placements) and places nothing for positions of another
    length."""
    path = os.path.join(folder, "instancer_lengths.usda")
    stage = Usd.Stage.CreateNew(path)
    stage.SetDefaultPrim(UsdGeom.Xform.Define(stage, "/World").GetPrim())
    turn = [Gf.Quath(0.7071068, 0, 0, 0.7071068), Gf.Quath(0, 1, 0, 0), Gf.Quath(0.5, 0.5, 0.5, 0.5)]
    turnf = [Gf.Quatf(0.7071068, 0.7071068, 0, 0), Gf.Quatf(0, 0, 0, 1), Gf.Quatf(0.5, 0.5, 0.5, 0.5)]
    cases = (("LongScales", "scales", [(2, 2, 2), (1, 3, 1), (4, 4, 4)]),
             ("ShortScales", "scales", [(2, 2, 2)]),
             ("LongOrientations", "orientations", turn),
             ("ShortOrientations", "orientations", turn[:1]),
             ("LongOrientationsf", "orientationsf", turnf),
             ("ShortOrientationsf", "orientationsf", turnf[:1]),
             ("LongPositions", "positions", [(0, 0, 1), (0, 0, 2), (0, 0, 3)]),
             ("ShortPositions", "positions", [(0, 0, 1)]))
    for k, (name, attribute, values) in enumerate(cases):
        instancer = UsdGeom.PointInstancer.Define(stage, "/World/" + name)
        instancer.AddTranslateOp().Set(Gf.Vec3d(3 * k, 0, 0))
        tri = polygon(stage, "/World/%s/Prototypes/Tri" % name)
        tri.AddTranslateOp().Set(Gf.Vec3d(0, 0.5, 0))
        instancer.CreatePrototypesRel().SetTargets([tri.GetPath()])
        instancer.CreateProtoIndicesAttr([0, 0])
        instancer.CreatePositionsAttr([(0, 1, 0), (0, 2, 0)])
        {"scales": instancer.CreateScalesAttr, "orientations": instancer.CreateOrientationsAttr,
         "orientationsf": instancer.CreateOrientationsfAttr, "positions": instancer.CreatePositionsAttr}[attribute](values)
    stage.GetRootLayer().Save()
    return path


def composition(folder):
    """Sublayers, references, payloads, inherits, specializes, variants,
    classes, overs, inactive prims, instances and relationships."""
    ref = Usd.Stage.CreateNew(os.path.join(folder, "comp_ref.usda"))
    model = UsdGeom.Xform.Define(ref, "/Model")
    ref.SetDefaultPrim(model.GetPrim())
    UsdGeom.Sphere.Define(ref, "/Model/Ball").GetRadiusAttr().Set(3.0)
    UsdGeom.Cube.Define(ref, "/Model/Box")
    ref.GetPrimAtPath("/Model/Ball").CreateRelationship("buddy").SetTargets(["/Model/Box"])
    ref.GetRootLayer().Save()

    payload = Usd.Stage.CreateNew(os.path.join(folder, "comp_payload.usda"))
    heavy = UsdGeom.Xform.Define(payload, "/Heavy")
    UsdGeom.Cube.Define(payload, "/Heavy/Block").GetSizeAttr().Set(7.0)
    payload.SetDefaultPrim(heavy.GetPrim())
    payload.GetRootLayer().Save()

    sub = Usd.Stage.CreateNew(os.path.join(folder, "comp_sub.usda"))
    UsdGeom.Sphere.Define(sub, "/World/FromSub").GetRadiusAttr().Set(0.25)
    over = sub.OverridePrim("/World/Ref/Ball")
    over.CreateAttribute("radius", Sdf.ValueTypeNames.Double).Set(4.5)
    # List ops over two layers: the weaker one prepends, the stronger one
    # (below) deletes and appends.
    listed = sub.OverridePrim("/World/Listed")
    listed.SetMetadata("apiSchemas", Sdf.TokenListOp.Create(prependedItems=["MaterialBindingAPI", "CollectionAPI:a"]))
    listed.CreateRelationship("pick").SetTargets([])
    pick = listed.GetRelationship("pick")
    pick.AddTarget("/World/Ref/Ball")
    pick.AddTarget("/World/Ref/Box")
    sub.GetRootLayer().Save()

    root_path = os.path.join(folder, "comp.usda")
    stage = Usd.Stage.CreateNew(root_path)
    stage.GetRootLayer().subLayerPaths.append("comp_sub.usda")
    UsdGeom.SetStageUpAxis(stage, UsdGeom.Tokens.z)
    UsdGeom.SetStageMetersPerUnit(stage, 1.0)
    world = UsdGeom.Xform.Define(stage, "/World")
    stage.SetDefaultPrim(world.GetPrim())
    world.AddTranslateOp().Set(Gf.Vec3d(1, 2, 3))

    r = UsdGeom.Xform.Define(stage, "/World/Ref").GetPrim()
    r.GetReferences().AddReference("comp_ref.usda")
    p = stage.DefinePrim("/World/Pay", "Xform")
    p.GetPayloads().AddPayload("comp_payload.usda")

    cls = stage.CreateClassPrim("/_Shared")
    cls.CreateAttribute("label", Sdf.ValueTypeNames.Token).Set("shared")
    cls.CreateAttribute("weight", Sdf.ValueTypeNames.Float).Set(2.5)
    inh = UsdGeom.Sphere.Define(stage, "/World/Inheriting").GetPrim()
    inh.GetInherits().AddInherit("/_Shared")
    base = stage.DefinePrim("/World/_Base", "Cube")
    base.CreateAttribute("count", Sdf.ValueTypeNames.Int).Set(11)
    spec = stage.DefinePrim("/World/Specialized")
    spec.GetSpecializes().AddSpecialize("/World/_Base")

    var = UsdGeom.Xform.Define(stage, "/World/Variant").GetPrim()
    vs = var.GetVariantSets().AddVariantSet("shape")
    for name, make in (("ball", UsdGeom.Sphere), ("box", UsdGeom.Cube)):
        vs.AddVariant(name)
        vs.SetVariantSelection(name)
        with vs.GetVariantEditContext():
            make.Define(stage, "/World/Variant/Shape")
    vs.SetVariantSelection("box")

    stage.OverridePrim("/World/OnlyOver").SetTypeName("Cube")
    child = Sdf.CreatePrimInLayer(stage.GetRootLayer(), "/World/OnlyOver/DefChild")
    child.specifier = Sdf.SpecifierDef
    child.typeName = "Sphere"
    off = UsdGeom.Sphere.Define(stage, "/World/Off").GetPrim()
    UsdGeom.Sphere.Define(stage, "/World/Off/Hidden")
    off.SetActive(False)

    for i in range(2):
        inst = stage.DefinePrim("/World/Inst%d" % i, "Xform")
        inst.GetReferences().AddReference("comp_ref.usda")
        inst.SetInstanceable(True)

    applied = UsdGeom.Mesh.Define(stage, "/World/Applied").GetPrim()
    applied.AddAppliedSchema("MaterialBindingAPI")
    applied.AddAppliedSchema("CollectionAPI:lights")
    # Asset paths anchored to the layer that authors them, inside packages too.
    ref_ball = Sdf.Layer.FindOrOpen(os.path.join(folder, "comp_ref.usda"))
    ball = ref_ball.GetPrimAtPath("/Model/Ball")
    Sdf.AttributeSpec(ball, "texture", Sdf.ValueTypeNames.Asset).default = Sdf.AssetPath("comp_payload.usda")
    ref_ball.Save()
    applied.CreateAttribute("texture", Sdf.ValueTypeNames.Asset).Set(Sdf.AssetPath("./comp_sub.usda"))
    applied.CreateRelationship("look").SetTargets(["/World/Ref/Ball", "/World/Pay"])
    listed = UsdGeom.Xform.Define(stage, "/World/Listed").GetPrim()
    listed.SetMetadata("apiSchemas", Sdf.TokenListOp.Create(deletedItems=["CollectionAPI:a"],
                                                            appendedItems=["CollectionAPI:b"]))
    pick = listed.CreateRelationship("pick")
    pick.RemoveTarget("/World/Ref/Ball")
    pick.AddTarget("/World/Pay", Usd.ListPositionBackOfAppendList)
    stage.GetRootLayer().Save()
    return root_path


def xforms(folder):
    """Every op kind and precision, suffixes, !invert! and !resetXformStack!; Xformables other than Xform."""
    path = os.path.join(folder, "xforms.usda")
    stage = Usd.Stage.CreateNew(path)
    P = UsdGeom.XformOp
    precisions = (P.PrecisionFloat, P.PrecisionDouble, P.PrecisionHalf)
    top = UsdGeom.Xform.Define(stage, "/Top")
    top.AddScaleOp(P.PrecisionDouble).Set(Gf.Vec3d(2, 3, 0.5))
    for i, precision in enumerate(precisions):
        x = UsdGeom.Xform.Define(stage, "/Top/P%d" % i)
        x.AddTranslateOp(precision, "move").Set(Gf.Vec3d(1.5, -2.25, 3))
        x.AddRotateXOp(precision).Set(30.0)
        x.AddRotateYOp(precision).Set(-45.0)
        x.AddRotateZOp(precision).Set(60.0)
        for order, add in (("XYZ", x.AddRotateXYZOp), ("XZY", x.AddRotateXZYOp), ("YXZ", x.AddRotateYXZOp),
                           ("YZX", x.AddRotateYZXOp), ("ZXY", x.AddRotateZXYOp), ("ZYX", x.AddRotateZYXOp)):
            add(precision).Set(Gf.Vec3d(10, 20, 30))
        x.AddOrientOp(precision).Set(
            {P.PrecisionFloat: Gf.Quatf, P.PrecisionDouble: Gf.Quatd, P.PrecisionHalf: Gf.Quath}[precision](
                0.5, 0.5, -0.5, 0.5))
        x.AddScaleOp(precision, "s").Set(Gf.Vec3d(1.5, 0.5, 2))
        UsdGeom.Cube.Define(stage, "/Top/P%d/Leaf" % i)
    m = UsdGeom.Xform.Define(stage, "/Top/Matrix")
    m.AddTransformOp().Set(Gf.Matrix4d(1, 0.2, 0, 0, 0, 1, 0.1, 0, 0.3, 0, 1, 0, 4, 5, 6, 1))
    inv = UsdGeom.Xform.Define(stage, "/Top/Inverted")
    inv.AddTranslateOp(opSuffix="pivot").Set(Gf.Vec3d(1, 1, 1))
    inv.AddRotateZOp().Set(90.0)
    inv.AddTranslateOp(opSuffix="pivot", isInverseOp=True)
    reset = UsdGeom.Xform.Define(stage, "/Top/Reset")
    reset.SetResetXformStack(True)
    reset.AddTranslateOp().Set(Gf.Vec3d(7, 8, 9))
    UsdGeom.Sphere.Define(stage, "/Top/Reset/Ball")
    # Lights, curves, instancers and skeletons carry transforms too.
    lamp = UsdLux.SphereLight.Define(stage, "/Top/Lamp")
    lamp.AddTranslateOp().Set(Gf.Vec3d(650, 0, 1150))
    UsdLux.DistantLight.Define(stage, "/Top/Lamp/Sun").AddRotateXYZOp().Set(Gf.Vec3f(-45, 0, 30))
    UsdLux.RectLight.Define(stage, "/Top/Lamp/Panel").AddScaleOp().Set(Gf.Vec3f(2, 1, 1))
    UsdGeom.BasisCurves.Define(stage, "/Top/Hair").AddTranslateOp().Set(Gf.Vec3d(0, 1, 0))
    UsdGeom.PointInstancer.Define(stage, "/Top/Instancer").AddRotateZOp().Set(45.0)
    stage.DefinePrim("/Top/Rig", "SkelRoot").CreateAttribute("xformOp:translate", Sdf.ValueTypeNames.Double3).Set(
        Gf.Vec3d(0, 0, 2))
    stage.GetPrimAtPath("/Top/Rig").CreateAttribute("xformOpOrder", Sdf.ValueTypeNames.TokenArray).Set(
        Vt.TokenArray(["xformOp:translate"]))
    stage.DefinePrim("/Top/Untyped").CreateAttribute("xformOp:translate", Sdf.ValueTypeNames.Double3).Set(
        Gf.Vec3d(5, 5, 5))
    stage.GetPrimAtPath("/Top/Untyped").CreateAttribute("xformOpOrder", Sdf.ValueTypeNames.TokenArray).Set(
        Vt.TokenArray(["xformOp:translate"]))
    stage.SetDefaultPrim(top.GetPrim())
    stage.GetRootLayer().Save()
    return path


PNG_1X1 = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                        "1f15c4890000000d49444154789c6360f80f0000010101005bd2e1d20000000049454e44ae426082")


def shading(folder):
    """Meshes with faces of 1 to 5 corners, material subsets, every binding
    rule, a textured UsdPreviewSurface network and an instanced mesh."""
    path = os.path.join(folder, "shading.usda")
    os.makedirs(os.path.join(folder, "textures"), exist_ok=True)
    with open(os.path.join(folder, "textures", "wood.png"), "wb") as f:
        f.write(PNG_1X1)
    stage = Usd.Stage.CreateNew(path)
    UsdGeom.SetStageUpAxis(stage, UsdGeom.Tokens.z)
    Bind = UsdShade.MaterialBindingAPI

    def material(name, texture):
        m = UsdShade.Material.Define(stage, "/Looks/" + name)
        s = UsdShade.Shader.Define(stage, "/Looks/%s/Surface" % name)
        s.CreateIdAttr("UsdPreviewSurface")
        diffuse = s.CreateInput("diffuseColor", Sdf.ValueTypeNames.Color3f)
        s.CreateInput("normal", Sdf.ValueTypeNames.Normal3f)
        m.CreateSurfaceOutput().ConnectToSource(s.ConnectableAPI(), "surface")
        if texture:
            tex = UsdShade.Shader.Define(stage, "/Looks/%s/Texture" % name)
            tex.CreateIdAttr("UsdUVTexture")
            tex.CreateInput("file", Sdf.ValueTypeNames.Asset).Set(texture)
            diffuse.ConnectToSource(tex.ConnectableAPI(), "rgb")
        return m

    wood = material("Wood", "./textures/wood.png")
    plain = material("Plain", None)
    other = material("Other", None)
    world = UsdGeom.Xform.Define(stage, "/World")
    world.AddTranslateOp().Set(Gf.Vec3d(10, 0, 0))
    world.AddScaleOp().Set(Gf.Vec3f(2, 2, 2))
    Bind.Apply(world.GetPrim()).Bind(plain)

    def mesh(name, counts, points=None):
        m = UsdGeom.Mesh.Define(stage, name)
        n = sum(counts)
        m.CreateFaceVertexCountsAttr(counts)
        m.CreateFaceVertexIndicesAttr(list(range(n)))
        m.CreatePointsAttr(points or [Gf.Vec3f(float(i), float(i * i % 7), 0.5 * i) for i in range(n)])
        return m

    quad = mesh("/World/Quad", [4])
    quad.AddTranslateOp().Set(Gf.Vec3d(0, 1, 0))
    Bind.Apply(quad.GetPrim()).Bind(wood)
    mesh("/World/Penta", [5, 2, 1])
    # Subsets over all faces (two materials) and over half of them.
    full = mesh("/World/Full", [3, 3, 3, 3])
    for name, faces, look in (("Left", [0, 1], wood), ("Right", [2, 3], other)):
        s = UsdGeom.Subset.Define(stage, "/World/Full/" + name)
        s.CreateElementTypeAttr("face")
        s.CreateIndicesAttr(faces)
        Bind.Apply(s.GetPrim()).Bind(look)
    half = mesh("/World/Half", [3, 3, 3, 3])
    s = UsdGeom.Subset.Define(stage, "/World/Half/Front")
    s.CreateIndicesAttr([0, 1])
    Bind.Apply(s.GetPrim()).Bind(wood)
    empty = UsdGeom.Subset.Define(stage, "/World/Half/Empty")
    empty.CreateIndicesAttr([])
    Bind.Apply(empty.GetPrim()).Bind(other)
    # Binding rules: stronger ancestor, purpose-only, missing API, non-Material.
    strong = UsdGeom.Xform.Define(stage, "/World/Strong")
    Bind.Apply(strong.GetPrim()).Bind(other, UsdShade.Tokens.strongerThanDescendants)
    Bind.Apply(mesh("/World/Strong/Inner", [3]).GetPrim()).Bind(wood)
    Bind.Apply(mesh("/PreviewOnly", [3]).GetPrim()).Bind(wood, materialPurpose=UsdShade.Tokens.preview)
    no_api = mesh("/NoApi", [3])
    no_api.GetPrim().CreateRelationship("material:binding").SetTargets([wood.GetPath()])
    not_material = mesh("/World/NotMaterial", [3])
    Bind.Apply(not_material.GetPrim()).GetDirectBindingRel().SetTargets(["/World"])
    # An instanced mesh: its prototype's mesh is not traversed.
    proto = stage.CreateClassPrim("/Proto")
    mesh("/Proto/Inside", [3])
    stage.GetRootLayer().defaultPrim = "World"
    inst = stage.DefinePrim("/Instanced", "Xform")
    inst.GetReferences().AddInternalReference("/Proto")
    inst.SetInstanceable(True)
    stage.GetRootLayer().Save()
    return path


def bindings(folder):
    """The binding rules the importer meets beyond shading.usda: subsets
    without a binding of their own, an empty binding on a nearer prim, two
    stronger ancestors, a target that is a property or not first a Material."""
    path = os.path.join(folder, "bindings.usda")
    stage = Usd.Stage.CreateNew(path)
    Bind = UsdShade.MaterialBindingAPI
    m = UsdShade.Material.Define(stage, "/Looks/M")
    n = UsdShade.Material.Define(stage, "/Looks/N")
    mesh = UsdGeom.Mesh.Define(stage, "/W/Mesh")
    Bind.Apply(mesh.GetPrim()).Bind(m)
    UsdGeom.Subset.Define(stage, "/W/Mesh/Inherits").CreateIndicesAttr([0])
    UsdGeom.Subset.Define(stage, "/W/Mesh/Family").CreateFamilyNameAttr("materialBind")
    own = UsdGeom.Subset.Define(stage, "/W/Mesh/Own")
    own.GetPrim().CreateRelationship("material:binding").SetTargets([n.GetPath()])
    Bind.Apply(UsdGeom.Xform.Define(stage, "/A").GetPrim()).Bind(m)
    Bind.Apply(UsdGeom.Mesh.Define(stage, "/A/EmptyRel").GetPrim()).GetDirectBindingRel().SetTargets([])
    Bind.Apply(UsdGeom.Xform.Define(stage, "/S").GetPrim()).Bind(m, UsdShade.Tokens.strongerThanDescendants)
    Bind.Apply(UsdGeom.Xform.Define(stage, "/S/T").GetPrim()).Bind(n, UsdShade.Tokens.strongerThanDescendants)
    UsdGeom.Mesh.Define(stage, "/S/T/U")
    prop = UsdGeom.Mesh.Define(stage, "/PropertyTarget").GetPrim()
    prop.CreateRelationship("material:binding").SetTargets(["/Looks/M.outputs:surface"])
    two = UsdGeom.Mesh.Define(stage, "/TwoTargets")
    Bind.Apply(two.GetPrim()).GetDirectBindingRel().SetTargets(["/W", "/Looks/M"])
    stage.GetRootLayer().Save()
    return path


def layered_textures(folder):
    """Textures named in a referenced layer in a subfolder: asset paths are
    anchored to that layer, not to the stage that references it. A found and
    a missing file (./ and search-path style), a backslash path, and UDIM
    sets of tile 1001 alone, of 1001, 1002 and 1100 (1101 lies beyond the
    tiles resolved) and of no tile at all, each in its own material on its
    own triangle."""
    top = os.path.join(folder, "layered")
    sub = os.path.join(top, "sub")
    os.makedirs(os.path.join(sub, "tex"), exist_ok=True)
    for name in ("wood.png", "stone.1001.png", "cloth.1001.png", "cloth.1002.png", "cloth.1100.png",
                 "cloth.1101.png"):
        with open(os.path.join(sub, "tex", name), "wb") as f:
            f.write(PNG_1X1)
    asset = Usd.Stage.CreateNew(os.path.join(sub, "asset.usda"))
    asset.SetDefaultPrim(UsdGeom.Xform.Define(asset, "/A").GetPrim())
    looks = (("Found", "./tex/wood.png", "./tex/missing_bump.png"),
             ("Search", "tex/wood.png", "tex/missing_bump.png"),
             ("Backslash", "tex\\wood.png", "tex\\missing_bump.png"),
             ("OneTile", "./tex/stone.<UDIM>.png", None),
             ("Tiles", "./tex/cloth.<UDIM>.png", None),
             ("NoTiles", "./tex/none.<UDIM>.png", None))
    for k, (name, diffuse, normal) in enumerate(looks):
        m = UsdShade.Material.Define(asset, "/A/Looks/" + name)
        s = UsdShade.Shader.Define(asset, "/A/Looks/%s/Surface" % name)
        s.CreateIdAttr("UsdPreviewSurface")
        m.CreateSurfaceOutput().ConnectToSource(s.ConnectableAPI(), "surface")
        for input_name, file, kind in (("diffuseColor", diffuse, Sdf.ValueTypeNames.Color3f),
                                       ("normal", normal, Sdf.ValueTypeNames.Normal3f)):
            if file is None:
                continue
            tex = UsdShade.Shader.Define(asset, "/A/Looks/%s/%s" % (name, input_name))
            tex.CreateIdAttr("UsdUVTexture")
            tex.CreateInput("file", Sdf.ValueTypeNames.Asset).Set(file)
            s.CreateInput(input_name, kind).ConnectToSource(tex.ConnectableAPI(), "rgb")
        mesh = polygon(asset, "/A/" + name, [(k, 0, 0), (k + 1, 0, 0), (k, 1, 0)])
        UsdShade.MaterialBindingAPI.Apply(mesh.GetPrim()).Bind(m)
    asset.GetRootLayer().Save()
    path = os.path.join(top, "root.usda")
    stage = Usd.Stage.CreateNew(path)
    root = UsdGeom.Xform.Define(stage, "/Root")
    root.GetPrim().GetReferences().AddReference("./sub/asset.usda")
    stage.SetDefaultPrim(root.GetPrim())
    stage.GetRootLayer().Save()
    return path


def backslash_texture(folder):
    """A texture path written with a backslash that no resolver resolves."""
    sub = os.path.join(folder, "backslash")
    os.makedirs(sub, exist_ok=True)
    path = os.path.join(sub, "robot.usda")
    stage = Usd.Stage.CreateNew(path)
    m = UsdShade.Material.Define(stage, "/Looks/M")
    s = UsdShade.Shader.Define(stage, "/Looks/M/Surface")
    diffuse = s.CreateInput("diffuseColor", Sdf.ValueTypeNames.Color3f)
    m.CreateSurfaceOutput().ConnectToSource(s.ConnectableAPI(), "surface")
    tex = UsdShade.Shader.Define(stage, "/Looks/M/Texture")
    tex.CreateInput("file", Sdf.ValueTypeNames.Asset).Set("textures\\wood.png")
    diffuse.ConnectToSource(tex.ConnectableAPI(), "rgb")
    mesh = UsdGeom.Mesh.Define(stage, "/Tri")
    mesh.CreateFaceVertexCountsAttr([3])
    mesh.CreateFaceVertexIndicesAttr([0, 1, 2])
    mesh.CreatePointsAttr([(0, 0, 0), (1, 0, 0), (0, 1, 0)])
    UsdShade.MaterialBindingAPI.Apply(mesh.GetPrim()).Bind(m)
    stage.GetRootLayer().Save()
    return path


def robot_stage(path, root_path):
    """A new stage as the robot importer takes them (Z-up, metres,
    kilograms) with its root Xform as the default prim."""
    stage = Usd.Stage.CreateNew(path)
    UsdGeom.SetStageUpAxis(stage, UsdGeom.Tokens.z)
    UsdGeom.SetStageMetersPerUnit(stage, 1.0)
    UsdPhysics.SetStageKilogramsPerUnit(stage, 1.0)
    root = UsdGeom.Xform.Define(stage, root_path)
    stage.SetDefaultPrim(root.GetPrim())
    return stage, root


def physics_robot(folder):
    """A two-link arm with UsdPhysics schemas: an oriented principal frame,
    a drive, fallbacks left unauthored (a MassAPI body without a centre of
    mass, a joint without frames)."""
    path = os.path.join(folder, "robot_arm.usda")
    stage, _ = robot_stage(path, "/Arm")

    def body(name, z, com):
        x = UsdGeom.Xform.Define(stage, "/Arm/" + name)
        x.AddTranslateOp().Set(Gf.Vec3d(0, 0, z))
        UsdPhysics.RigidBodyAPI.Apply(x.GetPrim())
        mass = UsdPhysics.MassAPI.Apply(x.GetPrim())
        mass.CreateMassAttr(1.5)
        if com is not None:
            mass.CreateCenterOfMassAttr(Gf.Vec3f(*com))
        mass.CreatePrincipalAxesAttr(Gf.Quatf(0.8, 0.6, 0.0, 0.0))
        mass.CreateDiagonalInertiaAttr(Gf.Vec3f(0.01, 0.02, 0.03))
        hull = UsdGeom.Mesh.Define(stage, "/Arm/%s/Hull" % name)
        hull.CreateFaceVertexCountsAttr([3, 3, 3, 3])
        hull.CreateFaceVertexIndicesAttr([0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2])
        hull.CreatePointsAttr([(0, 0, 0), (0.1, 0, 0), (0, 0.1, 0), (0, 0, 0.1)])
        UsdPhysics.CollisionAPI.Apply(hull.GetPrim())
        UsdPhysics.MeshCollisionAPI.Apply(hull.GetPrim()).CreateApproximationAttr("convexHull")
        return x

    body("Base", 0.0, (0, 0, 0.05))
    body("Link", 0.5, (0, 0, 0.2))
    # MassAPI without a centre of mass on a prim that is no body: the -inf
    # fallback.
    UsdPhysics.MassAPI.Apply(UsdGeom.Xform.Define(stage, "/Arm/MassOnly").GetPrim())
    joint = UsdPhysics.RevoluteJoint.Define(stage, "/Arm/Elbow")
    joint.CreateBody0Rel().SetTargets(["/Arm/Base"])
    joint.CreateBody1Rel().SetTargets(["/Arm/Link"])
    joint.CreateAxisAttr("Z")
    joint.CreateLocalPos0Attr(Gf.Vec3f(0, 0, 0.5))
    joint.CreateLowerLimitAttr(-45.0)
    joint.CreateUpperLimitAttr(45.0)
    drive = UsdPhysics.DriveAPI.Apply(joint.GetPrim(), "angular")
    drive.CreateStiffnessAttr(100.0)
    drive.CreateTypeAttr("force")
    stage.GetRootLayer().Save()
    return path


def unit_cube(stage, path, normals=False):
    """A closed unit cube of six quads, with outward vertex normals when
    asked (else the importer computes flat ones)."""
    m = UsdGeom.Mesh.Define(stage, path)
    m.CreatePointsAttr([Gf.Vec3f(x, y, z) for x in (0, 1) for y in (0, 1) for z in (0, 1)])
    m.CreateFaceVertexCountsAttr([4] * 6)
    m.CreateFaceVertexIndicesAttr([0, 1, 3, 2, 4, 6, 7, 5, 0, 4, 5, 1, 2, 3, 7, 6, 0, 2, 6, 4, 1, 5, 7, 3])
    if normals:
        m.CreateNormalsAttr([Gf.Vec3f(x, y, z) for x in (-1, 1) for y in (-1, 1) for z in (-1, 1)])
        m.SetNormalsInterpolation(UsdGeom.Tokens.vertex)
    return m


# Projective 4x4s (row-vector, as USD writes them): w = 0 for every point,
# and w = 0.5 x, which leaves the x = 0 face undivided.
PROJECTIVE = Gf.Matrix4d(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 0)
PROJECTIVE_W = Gf.Matrix4d(1, 0, 0, 0.5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0)


def extremes(folder):
    """Cubes under transforms at the ends of the float range: scales of
    1e19, 1e20 and 1e-20, with and without authored normals, and projective
    matrices (the [3][3] element 0)."""
    path = os.path.join(folder, "extremes.usda")
    stage = Usd.Stage.CreateNew(path)
    for name, scale in (("Scale1e19", 1e19), ("Scale1e20", 1e20), ("Scale1eMinus20", 1e-20)):
        for suffix, normals in (("Flat", False), ("Smooth", True)):
            x = UsdGeom.Xform.Define(stage, "/%s%s" % (name, suffix))
            x.AddScaleOp().Set(Gf.Vec3f(scale, scale, scale))
            unit_cube(stage, "/%s%s/Cube" % (name, suffix), normals)
    for name, matrix in (("Projective", PROJECTIVE), ("ProjectiveW", PROJECTIVE_W)):
        UsdGeom.Xform.Define(stage, "/" + name).AddTransformOp().Set(matrix)
        unit_cube(stage, "/%s/Cube" % name)
    stage.GetRootLayer().Save()
    return path


def projective_robots(folder):
    """One rigid body below a root whose transform is projective, with a hull
    moved along x; and the same with a hull that resets the transform stack,
    which only the body's (singular) world transform can bring into its
    frame."""
    paths = []
    for name, reset in (("robot_projective", False), ("robot_projective_reset", True)):
        path = os.path.join(folder, name + ".usda")
        stage, root = robot_stage(path, "/Robot")
        root.AddTransformOp().Set(PROJECTIVE)
        base = UsdGeom.Xform.Define(stage, "/Robot/Base")
        UsdPhysics.RigidBodyAPI.Apply(base.GetPrim())
        mass = UsdPhysics.MassAPI.Apply(base.GetPrim())
        mass.CreateMassAttr(2.0)
        mass.CreateCenterOfMassAttr(Gf.Vec3f(0.75, 0.5, 0.5))
        mass.CreatePrincipalAxesAttr(Gf.Quatf(1, 0, 0, 0))
        mass.CreateDiagonalInertiaAttr(Gf.Vec3f(0.3, 0.3, 0.3))
        hull = unit_cube(stage, "/Robot/Base/Hull")
        if reset:
            hull.SetResetXformStack(True)
        hull.AddTranslateOp().Set(Gf.Vec3d(0.25, 0, 0))
        UsdPhysics.CollisionAPI.Apply(hull.GetPrim())
        UsdPhysics.MeshCollisionAPI.Apply(hull.GetPrim()).CreateApproximationAttr("convexHull")
        stage.GetRootLayer().Save()
        paths.append(path)
    return paths


def nested(folder):
    """Nested values a usdc stores behind jumps and counts: dictionaries in
    dictionaries, time samples, variant selections, list ops of tokens,
    strings and paths, references with layer offsets and custom data,
    payloads with layer offsets, and an array edit (which makes the usdc
    version 0.14)."""
    path = os.path.join(folder, "nested.usda")
    stage = Usd.Stage.CreateNew(path)
    root = UsdGeom.Xform.Define(stage, "/Root").GetPrim()
    root.SetCustomData({"name": "root", "inner": {"depth": 2, "scale": 0.5, "tags": Vt.StringArray(["a", "b"])}})
    root.SetAssetInfo({"identifier": Sdf.AssetPath("parts/root.usda"), "version": "3"})
    ball = UsdGeom.Sphere.Define(stage, "/Root/Ball")
    ball.GetRadiusAttr().Set(0.5)
    for t, r in ((0.0, 1.0), (10.0, 2.0), (20.0, 3.0)):
        ball.GetRadiusAttr().Set(r, t)
    ball.GetPrim().CreateRelationship("links").SetTargets([Sdf.Path("/Root"), Sdf.Path("/Root/Ball")])
    ball.GetPrim().SetMetadata("apiSchemas", Sdf.TokenListOp.Create(prependedItems=["CollisionAPI"]))
    sets = root.GetVariantSets().AddVariantSet("size")
    for name in ("small", "large"):
        sets.AddVariant(name)
    sets.SetVariantSelection("large")
    with sets.GetVariantEditContext():
        UsdGeom.Cube.Define(stage, "/Root/Large")
    UsdGeom.Cube.Define(stage, "/Proto/Part")
    linked = stage.DefinePrim("/Root/Linked", "Xform")
    linked.GetReferences().AddReference(Sdf.Reference(
        "", "/Proto", Sdf.LayerOffset(2.0, 1.5), {"note": "kept", "deep": {"level": 2, "names": Vt.StringArray(["x"])}}))
    linked.GetReferences().AddReference(Sdf.Reference("", "/Proto"))
    linked.GetPayloads().AddPayload(Sdf.Payload("", "/Proto", Sdf.LayerOffset(1.0, 2.0)))
    edit = Vt.FloatArrayEditBuilder()
    edit.Append(1.5)
    edit.Prepend(0.5)
    linked.CreateAttribute("weights", Sdf.ValueTypeNames.FloatArray).Set(edit.FinalizeAndReset())
    stage.SetDefaultPrim(root)
    stage.GetRootLayer().Save()
    return path


def deep(folder):
    """A namespace 300 Xforms deep with a quad mesh at every level: turns,
    offsets and a scale on the way down, a !resetXformStack! half way, an
    inactive branch near the top, material bindings at three depths (the
    deepest stronger than descendants, over a mesh's own binding). Every
    prim's transform and binding is a walk over hundreds of ancestors."""
    path = os.path.join(folder, "deep.usda")
    stage = Usd.Stage.CreateNew(path)
    Bind = UsdShade.MaterialBindingAPI
    looks = [UsdShade.Material.Define(stage, "/Looks/M%d" % i) for i in range(3)]
    at = "/Deep"
    stage.SetDefaultPrim(UsdGeom.Xform.Define(stage, at).GetPrim())
    for i in range(300):
        at += "/L%d" % i
        x = UsdGeom.Xform.Define(stage, at)
        x.AddTranslateOp().Set(Gf.Vec3d(0.01 * (i % 7), 0.02, -0.01 * (i % 3)))
        x.AddRotateZOp().Set(float(i % 11))
        if i == 40:
            x.AddScaleOp().Set(Gf.Vec3f(1.5, 1.5, 0.75))
        if i == 150:
            x.SetResetXformStack(True)
        mesh = UsdGeom.Mesh.Define(stage, at + "/Quad")
        mesh.CreateFaceVertexCountsAttr([4])
        mesh.CreateFaceVertexIndicesAttr([0, 1, 2, 3])
        mesh.CreatePointsAttr([(0, 0, 0), (1, 0, 0), (1, 1, 0.5), (0, 1, 0)])
        if i in (5, 120):
            Bind.Apply(x.GetPrim()).Bind(looks[0 if i == 5 else 1])
        if i == 250:
            Bind.Apply(x.GetPrim()).Bind(looks[2], UsdShade.Tokens.strongerThanDescendants)
        if i == 260:
            Bind.Apply(mesh.GetPrim()).Bind(looks[0])
        if i == 1:
            off = UsdGeom.Xform.Define(stage, at + "/Off")
            UsdGeom.Mesh.Define(stage, at + "/Off/Hidden").CreatePointsAttr([(0, 0, 0)])
            off.GetPrim().SetActive(False)
    stage.GetRootLayer().Save()
    return path


def plain(folder):
    """No composition arc: a reordered child list, an instanceable prim (no
    instance without an arc), an over, a class, an inactive branch, an
    apiSchemas list op that deletes, relationships. Then the same with one
    internal reference (plain_arc.usda), which gives a prim a child from
    the class."""
    path = os.path.join(folder, "plain.usda")
    stage = Usd.Stage.CreateNew(path)
    world = UsdGeom.Xform.Define(stage, "/World")
    stage.SetDefaultPrim(world.GetPrim())
    for i, name in enumerate(("C", "A", "B")):
        UsdGeom.Sphere.Define(stage, "/World/" + name).GetRadiusAttr().Set(0.5 + i)
    world.GetPrim().SetChildrenReorder(["B", "C"])
    inst = UsdGeom.Xform.Define(stage, "/World/Inst")
    inst.GetPrim().SetInstanceable(True)
    UsdGeom.Cube.Define(stage, "/World/Inst/Box").GetSizeAttr().Set(3.0)
    stage.OverridePrim("/World/Over")
    UsdGeom.Cube.Define(stage, "/World/Over/Under")
    stage.CreateClassPrim("/_Base")
    UsdGeom.Cube.Define(stage, "/_Base/Inside")
    off = UsdGeom.Xform.Define(stage, "/World/Off")
    UsdGeom.Sphere.Define(stage, "/World/Off/Gone")
    off.GetPrim().SetActive(False)
    b = stage.GetPrimAtPath("/World/B")
    b.SetMetadata("apiSchemas", Sdf.TokenListOp.Create(prependedItems=["GeomModelAPI", "MaterialBindingAPI"],
                                                       appendedItems=["CollectionAPI:looks"],
                                                       deletedItems=["MaterialBindingAPI"]))
    stage.GetPrimAtPath("/World/C").CreateRelationship("links").SetTargets([Sdf.Path("/World/B"), Sdf.Path("/_Base")])
    stage.GetRootLayer().Save()
    arc = os.path.join(folder, "plain_arc.usda")
    stage.GetRootLayer().Export(arc)
    stage = Usd.Stage.Open(arc)
    stage.GetPrimAtPath("/World/A").GetReferences().AddInternalReference("/_Base")
    stage.GetRootLayer().Save()
    return [path, arc]


def formats(usda):
    """The stage as .usdc beside it and as a .usdz package with its layers."""
    base = usda[:-len(".usda")]
    layer = Sdf.Layer.FindOrOpen(usda)
    layer.Export(base + ".usdc")
    UsdUtils.CreateNewUsdzPackage(usda, base + ".usdz")
    return [base + "." + f for f in FORMATS]


def old_versions(usda):
    """The stage as usdc files of every layout before compressed sections
    (0.0.1's; 0.0.2's, which is 0.1's; 0.1 to 0.3), named like
    xforms_0_0_1.usdc. OpenUSD reads its version setting once, so a child
    process writes each."""
    base = usda[:-len(".usda")]
    written = []
    for version in ("0.0.1", "0.0.2", "0.1.0", "0.2.0", "0.3.0"):
        target = "%s_%s.usdc" % (base, version.replace(".", "_"))
        env = dict(os.environ, USD_WRITE_NEW_USDC_FILES_AS_VERSION=version, PXR_USDC_EMIT_DEPRECATION_WARNINGS="0")
        subprocess.run([sys.executable, "-c", "import sys\nfrom pxr import Sdf\n"
                        "Sdf.Layer.FindOrOpen(sys.argv[1]).Export(sys.argv[2])", usda, target],
                       env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(target, "rb") as f:
            head = f.read(11)
        assert head[8:11] == bytes(int(n) for n in version.split(".")), (target, head)
        written.append(target)
    return written


def main():
    os.makedirs(OUT, exist_ok=True)
    files = []
    for make in (composition, xforms, shading, bindings, physics_robot, nested, deep, instanced_triangle, instancing,
                 instancer_lengths, extremes):
        files += formats(make(OUT))
    files += projective_robots(OUT)
    for usda in plain(OUT):
        files += formats(usda)
    files += old_versions(os.path.join(OUT, "xforms.usda"))
    files.append(backslash_texture(OUT))
    files += formats(layered_textures(OUT))
    # The only real third-party USD text here: usd-core's own schemas.
    import pxr
    pxr_root = os.path.dirname(pxr.__file__)
    real = os.path.join(OUT, "real")
    shutil.rmtree(real, ignore_errors=True)
    os.makedirs(real)
    for plugin in sorted(os.listdir(os.path.join(pxr_root, "pluginfo"))):
        for sub in ("resources", os.path.join("resources", plugin)):
            schema = os.path.join(pxr_root, "pluginfo", plugin, sub, "schema.usda")
            if os.path.isfile(schema):
                target = os.path.join(real, plugin + "_schema.usda")
                shutil.copyfile(schema, target)
                files.append(target)
                break
    for f in files:
        write_answers(f)
    # Fuzz seeds: a format byte (0 usda, 1 usdc) and the layer's bytes.
    seeds = os.path.join(OUT, "seeds")
    os.makedirs(seeds, exist_ok=True)
    for f in files:
        if f.endswith((".usda", ".usdc")) and "/real/" not in f:
            with open(f, "rb") as src, open(os.path.join(seeds, os.path.basename(f)), "wb") as dst:
                dst.write(bytes([1 if f.endswith(".usdc") else 0]) + src.read())
    with open(os.path.join(OUT, "files.txt"), "w") as f:
        f.write("\n".join(os.path.relpath(p, OUT) for p in files) + "\n")


main()
