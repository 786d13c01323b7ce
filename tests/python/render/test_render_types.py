"""Rendering enumerations, descriptors and records of the root module that need no device."""
import pytest


def test_enum_members_are_typed_and_not_exported(hx):
    assert int(hx.TextureWrap.MIRRORED_REPEAT) == 2
    assert str(hx.TextureWrap.REPEAT) == "TextureWrap.REPEAT"
    assert not hasattr(hx, "REPEAT")
    assert hx.TextureRole.DIFFUSE == hx.TextureRole.BASE_COLOR
    assert str(hx.TextureRole.DIFFUSE) == "TextureRole.BASE_COLOR"
    assert hx.CullMode.NONE != hx.BufferUsage.NONE
    with pytest.raises(TypeError):
        hx.SamplerDesc(wrap_u=0)


@pytest.mark.parametrize("enum,count,last", [
    ("ShaderType", 4, "COMPUTE"), ("CompareFunction", 8, "ALWAYS"), ("ScreenAnchor", 9, "BOTTOM_RIGHT"),
    ("ProfileSampleStatus", 7, "DEVICE_LOST"), ("ToneMapMode", 5, "ACES_FITTED"), ("VertexFormat", 5, "SINT32_X4"),
])
def test_enum_sizes(hx, enum, count, last):
    e = getattr(hx, enum)
    assert len(e.__members__) == count
    assert int(getattr(e, last)) == count - 1


def test_buffer_usage_is_the_only_arithmetic_enum(hx):
    combined = hx.BufferUsage.VERTEX | hx.BufferUsage.COPY_DST
    assert isinstance(combined, hx.BufferUsage) and int(combined) == 17
    assert str(combined) == "BufferUsage.???"
    assert hx.BufferUsage.INDEX < hx.BufferUsage.UNIFORM
    with pytest.raises(TypeError):
        hx.BufferUsage.VERTEX | 16
    with pytest.raises(TypeError, match="Expected an enumeration of matching type!"):
        hx.BufferUsage.VERTEX < hx.CullMode.BACK
    with pytest.raises(TypeError):
        hx.TextureWrap.REPEAT < hx.TextureWrap.CLAMP_TO_EDGE


def test_sampler_desc_defaults_repr_and_keyword_only(hx):
    d = hx.SamplerDesc()
    assert (d.wrap_u, d.wrap_v, d.min_filter, d.mag_filter) == (
        hx.TextureWrap.REPEAT, hx.TextureWrap.REPEAT, hx.TextureFilter.LINEAR_MIPMAP_LINEAR, hx.TextureFilter.LINEAR)
    assert repr(hx.SamplerDesc(mag_filter=hx.TextureFilter.NEAREST)) == (
        "SamplerDesc(wrap_u=TextureWrap.REPEAT, wrap_v=TextureWrap.REPEAT, "
        "min_filter=TextureFilter.LINEAR_MIPMAP_LINEAR, mag_filter=TextureFilter.NEAREST)")
    with pytest.raises(TypeError):
        hx.SamplerDesc(hx.TextureWrap.REPEAT)
    assert "wrap_u: _halvex.TextureWrap = TextureWrap.Repeat" in hx.SamplerDesc.__init__.__doc__


def test_scene_hook_pipeline_desc_defaults_and_list_copies(hx):
    d = hx.SceneHookPipelineDesc()
    assert (d.depth_test, d.depth_write, d.topology, d.cull_mode, d.blend, d.depth_compare, d.label) == (
        True, False, hx.PrimitiveTopology.TRIANGLE_LIST, hx.CullMode.NONE, hx.SceneHookBlendMode.OPAQUE,
        hx.CompareFunction.LESS, "scene_hook_pipeline")
    layouts = d.vertex_buffers
    layouts.append(hx.VertexBufferLayout())
    assert d.vertex_buffers == [] or len(d.vertex_buffers) == 0
    d.vertex_buffers = layouts
    assert len(d.vertex_buffers) == 1
    d.shader.name = "mine"  # the descriptor's own ShaderDesc
    assert d.shader.name == "mine"
    shader = d.shader
    del d
    assert shader.name == "mine"  # keeps the descriptor alive


def test_shader_stage_and_vertex_attribute_constructors(hx):
    s = hx.ShaderStage("void main() {}", hx.ShaderType.FRAGMENT)
    assert (s.entry_point, s.stage) == ("main", hx.ShaderType.FRAGMENT)
    assert hx.ShaderStage().stage == hx.ShaderType.VERTEX
    a = hx.VertexAttributeDesc()
    assert (a.format, a.offset, a.shader_location) == (hx.VertexFormat.FLOAT32, 0, 0)
    b = hx.VertexAttributeDesc(format=hx.VertexFormat.FLOAT32_X4, offset=12, shader_location=1)
    assert (b.format, b.offset, b.shader_location) == (hx.VertexFormat.FLOAT32_X4, 12, 1)


@pytest.mark.parametrize("cls", ["Texture", "Buffer", "GraphicsPipeline", "GraphicsDevice", "Renderer",
                                 "RenderPassEncoder", "RenderHookContext", "FrameProfile", "ProfileSummary"])
def test_classes_without_constructors(hx, cls):
    with pytest.raises(TypeError):
        getattr(hx, cls)()


def test_renderer_member_order(hx):
    names = [n for n in hx.Renderer.__dict__ if not n.startswith("_")]
    assert names == [
        "set_profiler_enabled", "profiler_enabled", "profiler_capabilities", "latest_frame_profile",
        "frame_profile_history", "export_profile_json", "profile_summary", "device", "create_scene_hook_pipeline",
        "add_render_hook", "remove_render_hook", "set_point_lights", "point_lights", "set_spot_lights", "spot_lights",
        "sync_scene_lights", "update_renderable_transforms", "set_renderable_colors",
        "set_renderable_external_buffer", "map_renderable_cuda_transform_buffers",
        "unmap_renderable_cuda_transform_buffers", "set_renderable_double_sided", "set_renderable_casts_shadow",
        "set_renderable_alpha_mode", "set_renderable_texture", "update_renderable_geometry",
        "update_renderable_skinning_matrices"]


def test_profile_record_attribute_order(hx):
    def attrs(cls):
        return [n for n in cls.__dict__ if not n.startswith("_")]

    assert attrs(hx.ProfilerCapabilities) == [
        "cpu_scopes", "gpu_timestamps", "pass_timestamps", "external_timestamps", "command_timestamps",
        "in_pass_timestamps", "debug_groups", "timestamp_capacity"]
    assert attrs(hx.FrameProfile) == [
        "capture_id", "frame_index", "revision", "finalized", "backend", "gpu_latency_frames", "dropped_samples",
        "counters", "metadata", "samples"]
