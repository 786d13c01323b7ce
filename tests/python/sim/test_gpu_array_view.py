"""GpuArrayView from Python: fields, the CUDA and host array interfaces, owners, torch."""
import gc
import os
import subprocess
import sys
import types
import weakref

import numpy as np
import pytest


def view_of(hx, memory="CUDA_DEVICE", dtype="FLOAT32", shape=(4, 13), strides=(), ptr=0x1000, **fields):
    v = hx.GpuArrayView()
    v.memory_type = getattr(hx.SimMemoryType, memory)
    v.dtype = getattr(hx.SimDType, dtype)
    v.shape, v.strides, v.ptr = shape, strides, ptr
    for name, value in fields.items():
        setattr(v, name, value)
    return v


def host_view(hx, array, dtype):
    """A host view over a NumPy array's memory, in element strides, owning the array."""
    v = view_of(hx, "CPU_HOST", dtype, array.shape, [s // array.itemsize for s in array.strides],
                array.__array_interface__["data"][0])
    v.set_owner(array)
    return v


def test_default_view(hx):
    v = hx.GpuArrayView()
    assert (v.ptr, v.memory_type, v.dtype, v.lifetime, v.device_id) == (
        0, hx.SimMemoryType.CPU_HOST, hx.SimDType.UNKNOWN, hx.SimLifetimePolicy.BORROWED, -1)
    assert (v.shape, v.strides, v.version, v.stream_handle, v.ready_event_handle, v.name) == ([], [], 0, 0, 0, "")
    assert (v.empty, v.numel, v.byte_size, v.has_owner, v.is_cpu, v.is_cuda) == (True, 0, 0, False, True, False)
    assert not hasattr(hx, "FLOAT32") and int(hx.SimDType.BOOL) == 7 and int(hx.SimMemoryType.EXTERNAL) == 6


@pytest.mark.parametrize("dtype, size", [("FLOAT32", 520), ("UINT8", 130), ("UNKNOWN", 0), ("INT64", 1040)])
def test_byte_size(hx, dtype, size):
    assert view_of(hx, dtype=dtype, shape=[10, 13]).byte_size == size


def test_fields_round_trip_and_refuse_bad_values(hx):
    v = view_of(hx, shape=(2, 3))
    assert v.shape == [2, 3] and v.numel == 6 and not v.empty
    v.shape.append(7)
    assert v.shape == [2, 3]
    v.shape = []
    assert v.numel == 0 and v.empty
    assert view_of(hx, "CPU_PINNED").is_cpu and not view_of(hx, "OPENGL_BUFFER").is_cuda
    for name, value in [("ptr", -1), ("version", -1), ("stream_handle", -2), ("dtype", 0), ("memory_type", 2),
                        ("shape", 5), ("device_id", 2**31)]:
        with pytest.raises(TypeError):
            setattr(v, name, value)
    with pytest.raises(AttributeError):
        v.anything = 1


def test_cuda_array_interface(hx):
    d = view_of(hx, strides=[13, 1], stream_handle=7).__cuda_array_interface__
    assert list(d) == ["version", "shape", "typestr", "data", "strides", "stream"]
    assert d == {"version": 3, "shape": (4, 13), "typestr": "<f4", "data": (0x1000, False), "strides": (52, 4),
                 "stream": 7}
    assert list(view_of(hx).__cuda_array_interface__) == ["version", "shape", "typestr", "data"]
    assert view_of(hx, dtype="UINT32").__cuda_array_interface__["typestr"] == "<u4"
    assert view_of(hx, dtype="BOOL").__cuda_array_interface__["typestr"] == "|b1"


@pytest.mark.parametrize("fields, message", [
    (dict(memory="CPU_HOST", dtype="UNKNOWN", ptr=0), "__cuda_array_interface__ is only valid for CUDA buffers"),
    (dict(memory="OPENGL_BUFFER"), "__cuda_array_interface__ is only valid for CUDA buffers"),
    (dict(dtype="UNKNOWN", ptr=0), "__cuda_array_interface__ requires a non-null data pointer"),
    (dict(dtype="UNKNOWN"), "__cuda_array_interface__ requires a known dtype"),
    (dict(strides=[1]), "__cuda_array_interface__ strides must have one entry per shape dimension"),
])
def test_cuda_array_interface_errors_in_order(hx, fields, message):
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        view_of(hx, **fields).__cuda_array_interface__


@pytest.mark.parametrize("dtype, np_dtype", [("FLOAT32", np.float32), ("FLOAT64", np.float64), ("INT32", np.int32),
                                             ("UINT32", np.uint32), ("INT64", np.int64), ("UINT64", np.uint64),
                                             ("UINT8", np.uint8), ("BOOL", np.bool_)])
def test_host_view_aliases_numpy_both_ways(hx, dtype, np_dtype):
    base = np.arange(24).astype(np_dtype).reshape(4, 6)
    for source in (base, base[:, 1::2], base[::-1], base[:0]):
        a = np.asarray(host_view(hx, source, dtype))
        assert a.dtype == np_dtype and a.shape == source.shape and np.array_equal(a, source)
        if a.size:
            a.flat[0] = 0 if a.flat[0] else 1
            assert source.flat[0] == a.flat[0]
            assert np.shares_memory(np.from_dlpack(a), base)


def test_host_array_interface_shapes_and_errors(hx):
    empty = view_of(hx, "CPU_HOST", shape=[0, 3], ptr=0)
    assert np.asarray(empty).shape == (0, 3)
    assert np.asarray(view_of(hx, "CPU_PINNED", "UINT8", shape=[0], ptr=0)).dtype == np.uint8
    cases = [(view_of(hx), "__array_interface__ is only valid for host buffers"),
             (view_of(hx, "OPENGL_BUFFER"), "__array_interface__ is only valid for host buffers"),
             (view_of(hx, "CPU_HOST", "UNKNOWN"), "__array_interface__ requires a known dtype"),
             (view_of(hx, "CPU_HOST", ptr=0), "__array_interface__ requires a non-null data pointer"),
             (view_of(hx, "CPU_HOST", strides=[1]), "__array_interface__ strides must have one entry per shape dimension")]
    for v, message in cases:
        with pytest.raises(RuntimeError, match=f"^{message}$"):
            v.__array_interface__


def test_array_keeps_the_owner_alive(hx):
    class Owner:
        pass

    data = np.arange(6, dtype=np.float32)
    owner = Owner()
    owner.data = data
    v = host_view(hx, data, "FLOAT32")
    v.set_owner(owner)
    probe = weakref.ref(owner)
    del owner, data
    a = np.asarray(v)
    v.set_owner(None)
    del v
    gc.collect()
    assert probe() is not None and a.tolist() == [0, 1, 2, 3, 4, 5]
    del a
    gc.collect()
    assert probe() is None


def test_owner_released_on_a_thread_python_never_saw(hx):
    import _halvex_testing

    class Owner:
        pass

    o = Owner()
    probe = weakref.ref(o)
    v = host_view(hx, np.arange(4, dtype=np.float32), "FLOAT32")
    v.set_owner(o)
    _halvex_testing.hold_view(v)
    del v, o
    gc.collect()
    assert probe() is not None  # the engine's copy keeps it
    _halvex_testing.release_held_view_on_a_thread()
    gc.collect()
    assert probe() is None


def test_set_owner(hx):
    class Owner:
        pass

    v = hx.GpuArrayView()
    v.set_owner(None)
    assert not v.has_owner
    o = Owner()
    probe = weakref.ref(o)
    v.set_owner(o)
    del o
    assert v.has_owner and probe() is not None
    v.set_owner(None)
    assert not v.has_owner and probe() is None
    v.set_owner(3)  # immortal and small objects are fine too
    v.set_owner(None)


@pytest.fixture
def fake_torch(monkeypatch):
    calls = []
    torch = types.ModuleType("torch")

    def as_tensor(data, device):
        interface = data.__cuda_array_interface__ if device.startswith("cuda") else None
        calls.append((data, device, interface))
        return ("tensor", data)

    torch.as_tensor = as_tensor
    monkeypatch.setitem(sys.modules, "torch", torch)
    return calls


def test_torch_of_a_cuda_view(hx, fake_torch):
    v = view_of(hx, dtype="UINT32", device_id=0)
    tensor = v.torch()
    data, device, interface = fake_torch[-1]
    assert tensor == ("tensor", data) and device == "cuda:0" and interface["typestr"] == "<i4"
    assert v.dtype == hx.SimDType.UINT32 and v.__cuda_array_interface__["typestr"] == "<u4"
    view_of(hx, device_id=-1).torch()
    assert fake_torch[-1][1] == "cuda"
    view_of(hx, device_id=1).torch()
    assert fake_torch[-1][1] == "cuda:1"


def test_torch_keeps_the_owner_until_the_tensor_goes(hx, fake_torch):
    class Owner:
        pass

    o = Owner()
    probe = weakref.ref(o)
    v = view_of(hx)
    v.set_owner(o)
    tensor = v.torch()
    del o
    v.set_owner(None)
    assert probe() is not None
    fake_torch.clear()
    del tensor
    gc.collect()
    assert probe() is None


@pytest.mark.parametrize("torch_present", [False, True])
@pytest.mark.parametrize("memory", ["CPU_HOST", "CPU_PINNED", "OPENGL_BUFFER"])
def test_torch_refuses_other_memory_before_importing(hx, monkeypatch, fake_torch, memory, torch_present):
    if not torch_present:
        monkeypatch.setitem(sys.modules, "torch", None)  # any import would fail
    v = host_view(hx, np.arange(6, dtype=np.float32), "FLOAT32") if memory == "CPU_HOST" else view_of(hx, memory)
    with pytest.raises(RuntimeError, match=r"^GpuArrayView.torch\(\) requires a CUDA buffer$"):
        v.torch()
    assert fake_torch == []
    if not torch_present:
        with pytest.raises(ImportError):
            view_of(hx).torch()


def test_owner_held_at_exit_is_abandoned_quietly(hx):
    # Engine copies that outlive the interpreter (a module global's view, a
    # cycle collected late) must not touch it while it finalises.
    script = ("import _halvex as hx\n"
              "class Owner:\n    pass\n"
              "views = [hx.GpuArrayView() for _ in range(3)]\n"
              "for v in views:\n    v.set_owner(Owner())\n"
              "views.append(views)\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, PYTHONPATH=hx.__file__.rsplit("/", 1)[0]))
    assert done.returncode == 0, done.stderr
