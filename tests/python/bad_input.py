"""Bad-input tables generated from the module's stubs.

Every function and method a stub file declares is called once per parameter
and per bad value of that parameter's annotated type, the other arguments
taken from a table of valid samples. A call may succeed or raise one of the
exceptions the bindings use for bad input; anything else (another exception
type, or the process dying) is a fault. The calls run in a subprocess that
prints each call before making it, so a crash names its call.
"""
import ast
import json
import pathlib
import subprocess
import sys
import textwrap

STUBS = pathlib.Path(__file__).resolve().parents[2] / "python" / "stubs" / "_halvex-stubs"
ALLOWED = ("TypeError", "ValueError", "IndexError", "RuntimeError", "KeyError", "OverflowError")

# Bad values per annotation kind, as Python source evaluated in the subprocess
# (where numpy is `np`).
BAD = {
    "float_array": ["None", "'x'", "np.zeros((2, 7), np.float32)", "np.full((3, 3), np.nan, np.float32)",
                    "np.zeros((0,), np.float32)", "[[1, 2], [3]]", "np.zeros((2, 3), np.complex64)"],
    "int_array": ["None", "'x'", "np.zeros((2, 7), np.int32)", "np.full((4,), 2**31 - 1, np.int64)",
                  "np.full((4,), -2**31, np.int64)", "np.zeros((0,), np.int32)"],
    "uint_array": ["None", "np.zeros((2, 7), np.uint32)", "np.full((3,), 2**32 - 1, np.uint32)"],
    "int": ["None", "'1'", "2**70", "-2**70", "-1", "2**31 - 1", "1.5"],
    "float": ["None", "'x'", "float('nan')", "float('inf')", "-1.0", "0.0", "1e39"],
    "str": ["None", "5", "''", "'\\x00'", "'/nonexistent/file'"],
    "bool": ["None", "'yes'"],
    "object": ["None", "42", "'x'"],
}


def kind_of(annotation):
    if annotation is None:
        return "object"
    if "ArrayLike, numpy.float32" in annotation:
        return "float_array"
    if "ArrayLike, numpy.int32" in annotation:
        return "int_array"
    if "ArrayLike, numpy.uint32" in annotation:
        return "uint_array"
    if annotation in ("typing.SupportsInt", "int"):
        return "int"
    if annotation in ("typing.SupportsFloat", "float"):
        return "float"
    if annotation == "str":
        return "str"
    if annotation == "bool":
        return "bool"
    return "object"


def _parameters(node):
    args = node.args.args
    defaults = [None] * (len(args) - len(node.args.defaults)) + list(node.args.defaults)
    out = []
    for arg, default in zip(args, defaults):
        if arg.arg == "self":
            continue
        out.append({"name": arg.arg, "annotation": ast.unparse(arg.annotation) if arg.annotation else None,
                    "default": default is not None})
    return out


def declared_callables(stub, prefix):
    """(qualified name, static, parameters) for every function and method of a stub file, overloads included;
    dunder methods are left out."""
    tree = ast.parse(pathlib.Path(stub).read_text())
    found = []
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            found.append((f"{prefix}.{node.name}", True, _parameters(node)))
        elif isinstance(node, ast.ClassDef):
            for item in node.body:
                if not isinstance(item, ast.FunctionDef) or item.name.startswith("__"):
                    continue
                decorators = [ast.unparse(d) for d in item.decorator_list]
                if "property" in decorators or any(d.endswith(".setter") for d in decorators):
                    continue
                static = "staticmethod" in decorators
                found.append((f"{prefix}.{node.name}.{item.name}", static, _parameters(item)))
    return found


def cases(stub, prefix, sample_for):
    """Calls as (description, receiver source or None, callee source, argument sources). `sample_for(callable,
    name, annotation)` gives a valid argument's source, or None when the table has none; the receiver of a
    method is asked for as name "self" with the class's qualified name as annotation. A callable missing a
    sample for a parameter without default is left out."""
    out = []
    for qualified, static, params in declared_callables(stub, prefix):
        parts = qualified.split(".")
        receiver = None if static or len(parts) == 2 else sample_for(qualified, "self", ".".join(parts[:-1]))
        if not static and len(parts) > 2 and receiver is None:
            continue
        valid = [sample_for(qualified, p["name"], p["annotation"]) for p in params]
        if any(v is None and not p["default"] for v, p in zip(valid, params)):
            continue
        for i, p in enumerate(params):
            for bad in BAD[kind_of(p["annotation"])]:
                args = [v for v in valid[:i]] + [bad] + [v for v in valid[i + 1:]]
                # Keep the defaulted tail out unless it has a sample.
                while args and args[-1] is None:
                    args.pop()
                if None in args:
                    continue
                out.append((f"{qualified}({p['name']}={bad})", receiver, parts[-1] if receiver else qualified, args))
    return out


# Wrong receivers for a method called through its class, with what they must raise: None refuses with
# TypeError; an instance of another bound class with TypeError where the method names its class, else with the
# cast error (RuntimeError) of a method taking `self` as a plain object, or pybind11's own enum `name`
# accessor's AttributeError.
WRONG_SELF = {"None": ("TypeError",), "other object": ALLOWED + ("AttributeError",)}


def unbound_cases(stub, prefix, sample_for, wrong):
    """Every method and property accessor called through its class with a wrong `self` (a key of WRONG_SELF):
    `Cls.method(wrong, ...)`, `Cls.prop.fget(wrong)`, `Cls.prop.fset(wrong, v)`. The other object is a Vec2
    (a Vec3 for Vec2's members). The other arguments are valid where `sample_for` has them and None where it
    has not (so that pointer parameters still load). Calls as in `cases`."""
    out = []
    for node in ast.parse(pathlib.Path(stub).read_text()).body:
        if not isinstance(node, ast.ClassDef):
            continue
        for item in node.body:
            if not isinstance(item, ast.FunctionDef) or (item.name.startswith("__") and item.name != "__call__"):
                continue
            decorators = [ast.unparse(d) for d in item.decorator_list]
            if "staticmethod" in decorators:
                continue
            qualified = f"{prefix}.{node.name}.{item.name}"
            callee = qualified
            if "property" in decorators:
                callee += ".fget"
            elif any(d.endswith(".setter") for d in decorators):
                callee += ".fset"
            params = _parameters(item)
            args = [sample_for(qualified, p["name"], p["annotation"]) for p in params]
            while args and args[-1] is None and params[len(args) - 1]["default"]:
                args.pop()
            args = [a or "None" for a in args]
            self = "None" if wrong == "None" else "_halvex.Vec3(0, 0, 0)" if node.name == "Vec2" else "_halvex.Vec2(0, 0)"
            out.append((f"{callee}(self={self})", None, callee, [self] + args))
    return out


RUNNER = textwrap.dedent("""
    import json, sys, warnings
    import numpy as np
    import _halvex
    from _halvex import *  # noqa: F401,F403 (submodules by name)
    warnings.simplefilter("ignore")
    setup, calls, allowed, must_raise = json.loads(sys.stdin.read())
    exec(setup)
    faults = []
    for description, receiver, callee, args in calls:
        print(description, flush=True)
        try:
            target = eval(receiver) if receiver else None
            fn = getattr(target, callee) if target is not None else eval(callee)
            fn(*[eval(a) for a in args])
            if must_raise:
                faults.append(f"{description}: returned")
        except BaseException as e:  # noqa: B902 - every outcome is classified
            if type(e).__name__ not in allowed:
                faults.append(f"{description}: {type(e).__name__}: {e}")
    print("FAULTS " + json.dumps(faults), flush=True)
""")


def run(setup, calls, env=None, timeout=600, allowed=ALLOWED, must_raise=False):
    """Runs the calls in a fresh interpreter; returns (faults, last call printed, return code). A call raising
    an exception whose type is not in `allowed` is a fault, and so is one returning when `must_raise`."""
    process = subprocess.run([sys.executable, "-c", RUNNER],
                             input=json.dumps([setup, calls, list(allowed), must_raise]),
                             capture_output=True, text=True, timeout=timeout, env=env)
    lines = process.stdout.splitlines()
    last = lines[-1] if lines else ""
    if last.startswith("FAULTS "):
        return json.loads(last[len("FAULTS "):]), None, process.returncode
    return None, last or process.stderr[-2000:], process.returncode
