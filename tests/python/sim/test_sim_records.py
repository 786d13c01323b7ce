"""SimModel, SimState, SimVisualBatch, ExternalBufferDesc and the CUDA transform functions from Python."""
import numpy as np
import pytest


def test_model_shapes_and_objects(hx):
    m = hx.SimModel()
    assert m.add_shape(2, 7) == 0 and m.body_count == 3 and m.shape_count == 1
    with pytest.raises(ValueError, match="^SimModel shape body index must be non-negative$"):
        m.add_shape(-1, 7)
    with pytest.raises(ValueError, match="^quat input must have exactly 4 xyzw values, got 3$"):
        m.add_shape(-1, 7, local_pos=(1, 2), local_rot=(0, 0, 1))
    with pytest.raises(ValueError, match="^vec3 input must have exactly 3 values, got 2$"):
        m.add_shape(-1, 7, local_pos=(1, 2))
    with pytest.raises(TypeError):
        m.add_shape(0, -7)
    assert m.shape_count == 1 and m.shape_names == [""]
    with pytest.raises(IndexError, match="^SimModel object boundary exceeds body count$"):
        m.add_object_boundary(1, 5)
    with pytest.raises(ValueError, match="^SimModel object boundary must be non-negative$"):
        m.add_object_boundary(-1, 1)
    assert m.add_object_boundary(0, 3, "robot") == 0 and m.object_names == ["robot"]
    m.set_body_renderables([5, 6])
    assert (m.body_count, m.shape_count, m.object_names, m.body_names, m.is_valid()) == (2, 2, [""], [], True)


def test_state_poses_and_matrices(hx):
    s = hx.SimState()
    s.resize(2, 3)
    assert (s.num_envs, s.num_bodies, s.body_index(1, 2)) == (2, 3, 5)
    assert s.get_body_rot(1, 2) == (0.0, 0.0, 0.0, 0.0)
    identity = tuple(float(i % 5 == 0) for i in range(16))
    assert s.body_matrix(1, 2) == identity
    s.set_body_transform(0, 0, (1, 2, 3), (0, 0, 0, 1))
    assert s.body_matrix(0, 0) == identity[:12] + (1.0, 2.0, 3.0, 1.0)
    s.set_body_transform(env_id=1, body_id=0, pos=(0, 0, 0), rot=(0, 0, 1, 0))  # half turn about z
    assert s.body_matrix(1, 0)[:2] == (-1.0, 0.0) and s.get_body_rot(1, 0) == (0.0, 0.0, 1.0, 0.0)
    for call, message in [(lambda: s.get_body_pos(2, 0), "SimState env index out of range"),
                          (lambda: s.get_body_pos(0, 3), "SimState body index out of range"),
                          (lambda: s.body_matrix(-1, 0), "SimState env index out of range"),
                          (lambda: s.set_body_transform(0, 9, (0, 0, 0), (0, 0, 0, 1)), "SimState body index out of range")]:
        with pytest.raises(IndexError, match=f"^{message}$"):
            call()


def prepared_batch(hx, envs=4):
    m = hx.SimModel()
    m.set_body_renderables([11, 12])
    s = hx.SimState()
    s.resize(envs, 2)
    for e in range(envs):
        s.set_body_transform(e, 1, (e, 0, 0), (0, 0, 0, 1))
    b = hx.SimVisualBatch()
    b.set_model(m)
    b.prepare_from_state(s)
    return b


def test_batch_transforms_and_errors(hx):
    b = hx.SimVisualBatch()
    m = hx.SimModel()
    m.set_body_renderables([11, 12])
    b.set_model(m)
    assert b.renderable_count == 2 and b.renderable(1) == 12
    with pytest.raises(RuntimeError, match="^SimVisualBatch transforms are not prepared for this shape$"):
        b.transforms(0)
    with pytest.raises(IndexError, match="^SimVisualBatch shape index out of range$"):
        b.transforms(2)
    with pytest.raises(IndexError, match="^SimVisualBatch shape index out of range$"):
        b.renderable(-1)
    b = prepared_batch(hx)
    t = b.transforms(1)
    assert len(t) == 4 and t[3][12:] == (3.0, 0.0, 0.0, 1.0)
    m.shape_names = ["only one"]
    assert not m.is_valid()
    m.add_shape(5, 13)
    with pytest.raises(ValueError, match="^SimVisualBatch received invalid SimModel$"):
        b.set_model(m)
    assert b.renderable_count == 3
    s = hx.SimState()
    s.resize(1, 2)
    with pytest.raises(IndexError, match="^SimVisualBatch shape body index is outside SimState$"):
        b.prepare_from_state(s)
    b.clear()
    assert b.renderable_count == 0


def test_external_transform_desc(hx):
    b = prepared_batch(hx)
    d = b.external_transform_desc(1, 5)
    v = d.view
    assert (d.count, d.stride_bytes, d.format, d.sync_policy) == (4, 0, hx.ExternalBufferFormat.MAT4,
                                                                   hx.ExternalSyncPolicy.VERSIONED)
    assert (v.shape, v.strides, v.version, v.name, v.memory_type, v.lifetime, v.device_id) == (
        [4, 4, 4], [16, 4, 1], 5, "sim_visual_batch_transforms", hx.SimMemoryType.CPU_HOST,
        hx.SimLifetimePolicy.EXTERNAL_OWNER, -1)
    assert np.asarray(v)[2].ravel().tolist() == list(b.transforms(1)[2])
    v.version = 9
    assert d.view.version == 9
    with pytest.raises(AttributeError, match="^GpuArrayView 'sim_visual_batch_transforms' belongs to SimVisualBatch: "
                                             "its shape is read-only$"):
        v.shape = [400, 4, 4]
    assert b.external_transform_desc(0, 1, name="x").view.name == "x"
    with pytest.raises(IndexError, match="^SimVisualBatch shape index out of range$"):
        b.external_transform_desc(2, 0)
    # The descriptor holds its shape's matrices: a prepare with another env
    # count, a clear or the batch's end leaves them readable.
    matrices = np.asarray(d.view)
    expected = matrices.copy()
    s = hx.SimState()
    s.resize(2, 2)
    b.prepare_from_state(s)
    b.clear()
    del b
    assert d.view.has_owner and np.array_equal(np.asarray(d.view), expected) and np.array_equal(matrices, expected)


def test_external_buffer_desc_record(hx):
    d = hx.ExternalBufferDesc()
    assert (d.count, d.stride_bytes, d.format, d.sync_policy) == (0, 0, hx.ExternalBufferFormat.MAT4,
                                                                   hx.ExternalSyncPolicy.NONE)
    assert repr(d).startswith("ExternalBufferDesc(view=<_halvex.GpuArrayView object at ")
    assert repr(d).endswith(", format=ExternalBufferFormat.MAT4, count=0, stride_bytes=0, "
                            "sync_policy=ExternalSyncPolicy.NONE)")
    v = hx.GpuArrayView()
    d = hx.ExternalBufferDesc(view=v, count=3)
    v.version = 4
    assert d.view.version == 0 and d.count == 3
    with pytest.raises(TypeError):
        hx.ExternalBufferDesc(v)
    with pytest.raises(TypeError):
        d.count = 2**31


# Past validation: a CUDA call's label and text, or a build without CUDA.
NO_DEVICE = r"^(launch\w+: built without CUDA support|cuda\w+: .+)$"


def cuda(hx, dtype, shape, ptr=0x1000):
    v = hx.GpuArrayView()
    v.memory_type, v.dtype, v.shape, v.ptr, v.device_id = hx.SimMemoryType.CUDA_DEVICE, dtype, shape, ptr, 0
    return v


def test_cuda_transform_functions_fail_clearly(hx):
    f32, i32 = hx.SimDType.FLOAT32, hx.SimDType.INT32
    state, out = cuda(hx, f32, [8, 13]), cuda(hx, f32, [8, 4, 4])
    assert hx.indexed_rigid_state_to_mat4_cuda(state, cuda(hx, i32, [0]), out) is None
    host = cuda(hx, f32, [8, 13])
    host.memory_type = hx.SimMemoryType.CPU_HOST
    with pytest.raises(RuntimeError, match="^rigid state must be a non-null CUDA float32 \\[N, 13\\] view$"):
        hx.indexed_rigid_state_to_mat4_cuda(host, cuda(hx, i32, [2]), out)
    with pytest.raises(RuntimeError, match=NO_DEVICE):
        hx.indexed_rigid_state_to_mat4_cuda(rigid_state=state, rigid_rows=cuda(hx, i32, [2]), transforms=out)
    links = cuda(hx, f32, [2, 3, 13])
    assert hx.articulation_link_state_to_mapped_mat4_cuda(host, host, host, []) is None
    mapped = cuda(hx, f32, [2, 4, 4])
    mapped.memory_type = hx.SimMemoryType.OPENGL_BUFFER
    with pytest.raises(RuntimeError, match="^mapped articulation link count exceeds kernel limit$"):
        hx.articulation_link_state_to_mapped_mat4_cuda(links, cuda(hx, i32, [2]), cuda(hx, i32, [129]),
                                                       [mapped] * 129)
    with pytest.raises(RuntimeError, match=NO_DEVICE):
        hx.articulation_link_state_to_mat4_cuda(links, cuda(hx, i32, [2]), cuda(hx, i32, [3]),
                                                cuda(hx, f32, [3, 2, 4, 4]), 3)
