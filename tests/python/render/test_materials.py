"""Materials, presets and named colours."""
import gc

import pytest


def approx3(v):
    return pytest.approx([v.x, v.y, v.z], abs=1e-6)


@pytest.mark.parametrize("preset,ambient,diffuse,shininess", [
    ("EMERALD", (0.0215, 0.1745, 0.0215), (0.07568, 0.61424, 0.07568), 76.8),
    ("GOLD", (0.24725, 0.1995, 0.0745), (0.75164, 0.60648, 0.22648), 51.2),
    ("BLACK_PLASTIC", (0, 0, 0), (0.01, 0.01, 0.01), 32.0),
    ("YELLOW_RUBBER", (0.05, 0.05, 0), (0.5, 0.5, 0.4), 10.0),
])
def test_phong_presets(hx, preset, ambient, diffuse, shininess):
    m = hx.PhongMaterial()
    assert m.load_from_preset(getattr(hx.PhongMaterialType, preset)) is m
    assert [m.ambient.x, m.ambient.y, m.ambient.z] == pytest.approx(ambient, abs=1e-6)
    assert [m.diffuse.x, m.diffuse.y, m.diffuse.z] == pytest.approx(diffuse, abs=1e-6)
    assert m.shininess == pytest.approx(shininess, rel=1e-6)


@pytest.mark.parametrize("preset,base,metallic,roughness,strength", [
    ("GRAY_CARD", (0.18, 0.18, 0.18), 0.0, 0.55, 0.0),
    ("GOLD", (1.0, 0.77, 0.31), 1.0, 0.22, 0.0),
    ("EMISSIVE_BLUE", (0.18, 0.42, 1.0), 0.0, 0.35, 3.0),
])
def test_pbr_presets(hx, preset, base, metallic, roughness, strength):
    m = hx.PBRMaterial()
    assert m.load_from_preset(getattr(hx.PBRMaterialType, preset)) is m
    assert [m.base_color.x, m.base_color.y, m.base_color.z, m.base_color.w] == pytest.approx(base + (1.0,), abs=1e-6)
    assert (m.metallic, m.emissive_strength) == (metallic, strength)
    assert m.roughness == pytest.approx(roughness)


def test_preset_and_colour_tables_sizes_and_docstrings(hx):
    assert len(hx.PhongMaterialType.__members__) == 24
    assert len(hx.PBRMaterialType.__members__) == 13
    assert len(hx.ColorType.__members__) == 56
    assert hx.PhongMaterialType.__doc__.startswith("Built-in blin-phong based material presets.")
    assert int(hx.ColorType.GOLD) == 30 and int(hx.ColorType.DARK_GREEN) == 55


@pytest.mark.parametrize("call", [
    lambda hx: hx.ColorLibrary.get(hx.ColorType(99)),
    lambda hx: hx.ColorLibrary.get(hx.ColorType(-1)),
    lambda hx: hx.PhongMaterial().load_from_preset(hx.PhongMaterialType(24)),
    lambda hx: hx.PBRMaterial().load_from_preset(hx.PBRMaterialType(13)),
])
def test_values_outside_the_tables_are_refused(hx, call):
    with pytest.raises(ValueError, match="is outside"):
        call(hx)


def test_colour_library_copies(hx):
    c = hx.ColorLibrary.get(hx.ColorType.PASTEL_SKY)
    assert [c.r, c.g, c.b, c.a] == pytest.approx([0.686, 0.867, 1.0, 1.0])
    c.r = 0.0
    assert hx.ColorLibrary.get(hx.ColorType.PASTEL_SKY).r == pytest.approx(0.686)
    fresh = hx.Color()
    assert [fresh.r, fresh.g, fresh.b, fresh.a] == [0, 0, 0, 0]


def test_setters_chain_and_store_unchanged(hx):
    m = hx.PBRMaterial()
    assert m.set_metallic(2.0).set_roughness(-1.0).set_base_color(hx.Vec4(1, 0, 0, 1)) is m
    assert (m.metallic, m.roughness) == (2.0, -1.0)
    p = hx.PhongMaterial()
    assert p.set_diffuse(hx.Vec3(0.5, 0.25, 0)).set_shininess(8.0).set_diffuse_map(None) is p
    assert p.shininess == 8.0 and p.diffuse_map is None


def test_vector_properties_refer_into_the_material(hx):
    m = hx.PhongMaterial()
    diffuse = m.diffuse
    diffuse.x = 0.25
    assert m.diffuse.x == 0.25
    del m
    gc.collect()
    assert diffuse.x == 0.25  # kept the material alive


def test_vertex_colour_material_and_abstract_base(hx):
    v = hx.VertexColorMaterial()
    assert v.style == hx.VertexColorStyle.UNTEXTURED
    v.set_style(hx.VertexColorStyle.CHECKERBOARD)
    assert v.style == hx.VertexColorStyle.CHECKERBOARD
    assert isinstance(v, hx.Material)
    with pytest.raises(TypeError):
        hx.Material()
    with pytest.raises(TypeError):
        hx.ColorLibrary()
    with pytest.raises(TypeError):
        hx.VertexColorMaterial(2)
