"""Types the generated stubs of _halvex as the module accepts its arguments.

pybind11-stubgen writes what each binding's C++ signature names. Five things
the module does are invisible there, and this pass writes them in place (only
the annotations it names change; the rest of each file stays as generated):

- The math value types convert implicitly: a parameter typed Vec3 also takes
  three numbers as a list, a tuple or an array (Quat: four, w first; Mat3 and
  Mat4: nested rows). Each such parameter annotation becomes the alias that
  says so (`_halvex._Vec3Like`, defined once in `__init__.pyi`). Return types
  and attributes keep the class. `EXACT` lists the parameters that take the
  class alone.
- A parameter of floats (a C++ std::vector<float>, `Sequence[SupportsFloat]`)
  takes a NumPy array as well: pybind11 reads any sequence, and a
  one-dimensional array is one. It becomes `_halvex._FloatsLike`, which says
  so (so `set_armatures(np.ones(n))`, or `set_root_state(np.zeros(3), rot)`
  with the velocities left to their defaults, type-check as they run).
- The App hooks a subclass overrides are called by the engine with what it
  passes (`fixed_update` a float, the force-drag hooks a Vec3): their
  parameters are typed so (`float`, `int`, the class alone), or an override
  written `def fixed_update(self, fixed_dt: float)` would be "incompatible
  with supertype". `HOOKS` lists them.
- A class whose `__hash__` is None (equality without hashing) keeps it None;
  mypy's check that it stays callable is waived on that line, as typeshed does.
- `__eq__` and `__ne__` take any object in the data model; their operand is
  typed `object`.

    python scripts/stub_types.py <stub package directory>
"""
import ast
import pathlib
import sys

MATH = {
    "Vec2": "Vec2 | collections.abc.Sequence[typing.SupportsFloat] | numpy.typing.NDArray[typing.Any]",
    "Vec3": "Vec3 | collections.abc.Sequence[typing.SupportsFloat] | numpy.typing.NDArray[typing.Any]",
    "Vec4": "Vec4 | collections.abc.Sequence[typing.SupportsFloat] | numpy.typing.NDArray[typing.Any]",
    "Quat": "Quat | collections.abc.Sequence[typing.SupportsFloat] | numpy.typing.NDArray[typing.Any]",
    "Mat3": "Mat3 | collections.abc.Sequence[collections.abc.Sequence[typing.SupportsFloat]] "
            "| numpy.typing.NDArray[typing.Any]",
    "Mat4": "Mat4 | collections.abc.Sequence[collections.abc.Sequence[typing.SupportsFloat]] "
            "| numpy.typing.NDArray[typing.Any]",
}
# (stub file, qualified function, parameter): refuses the implicit conversion
# (reset_root's rotation: a list would read w first in an x, y, z, w API).
EXACT = {("physics.pyi", "Articulation.reset_root", "rot")}
FLOATS = "collections.abc.Sequence[typing.SupportsFloat]"
ALIASES = {**MATH, "Floats": FLOATS + " | numpy.typing.NDArray[typing.Any]"}
# (stub file, qualified method) of the hooks the engine calls on a subclass.
HOOKS = {("__init__.pyi", "App." + name) for name in
         ("fixed_update", "on_ray_picked", "on_ray_pick_hover", "on_force_drag_begin", "on_force_drag_update")}
# What the engine passes where the stub generator writes what a call accepts.
PASSED = {"typing.SupportsFloat": "float", "typing.SupportsInt": "int"}
ROOT_STUB = "__init__.pyi"


def math_name(node, root):
    """The math type an annotation node names (`Vec3` in the root stub, `_halvex.Vec3` elsewhere), or None."""
    if root and isinstance(node, ast.Name) and node.id in MATH:
        return node.id
    if (isinstance(node, ast.Attribute) and node.attr in MATH and isinstance(node.value, ast.Name)
            and node.value.id == "_halvex"):
        return node.attr
    return None


def union_members(annotation):
    """The alternatives of an `a | b | ...` annotation (the annotation itself when it is no union)."""
    if isinstance(annotation, ast.BinOp) and isinstance(annotation.op, ast.BitOr):
        return union_members(annotation.left) + union_members(annotation.right)
    return [annotation]


def functions(tree):
    """(qualified name, FunctionDef) of every function and method."""
    stack = [("", node) for node in tree.body]
    while stack:
        prefix, node = stack.pop()
        if isinstance(node, ast.ClassDef):
            stack.extend((prefix + node.name + ".", child) for child in node.body)
        elif isinstance(node, ast.FunctionDef):
            yield prefix + node.name, node


def edits_of(name, text):
    """(line, start column, end column, replacement) for one stub file."""
    root = name == ROOT_STUB
    tree = ast.parse(text)
    edits = []
    for qualified, function in functions(tree):
        args = function.args
        params = args.posonlyargs + args.args + args.kwonlyargs + [a for a in (args.vararg, args.kwarg) if a]
        hook = (name, qualified) in HOOKS
        for param in params:
            if param.annotation is None or (name, qualified, param.arg) in EXACT:
                continue
            if function.name in ("__eq__", "__ne__") and param is params[-1]:
                a = param.annotation
                if ast.unparse(a) != "typing.Any":
                    edits.append((a.lineno, a.col_offset, a.end_col_offset, "object"))
                continue
            for node in ast.walk(param.annotation):
                written = ast.unparse(node) if isinstance(node, (ast.Attribute, ast.Subscript)) else ""
                if hook:
                    if written in PASSED:
                        edits.append((node.lineno, node.col_offset, node.end_col_offset, PASSED[written]))
                    continue
                math = math_name(node, root)
                if math:
                    alias = f"_{math}Like" if root else f"_halvex._{math}Like"
                    edits.append((node.lineno, node.col_offset, node.end_col_offset, alias))
                elif written == FLOATS and any(node is member for member in union_members(param.annotation)):
                    alias = "_FloatsLike" if root else "_halvex._FloatsLike"
                    edits.append((node.lineno, node.col_offset, node.end_col_offset, alias))
    for node in ast.walk(tree):
        if (isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name) and node.target.id == "__hash__"
                and isinstance(node.value, ast.Constant) and node.value.value is None):
            end = len(text.splitlines()[node.end_lineno - 1])
            edits.append((node.end_lineno, end, end, "  # type: ignore[assignment]"))
    return edits


def retype(name, text):
    lines = text.splitlines(keepends=True)
    # Columns are UTF-8 byte offsets; the stubs' annotations are ASCII, but
    # docstrings before them on a line are not always.
    encoded = [line.encode() for line in lines]
    for line, start, end, replacement in sorted(edits_of(name, text), reverse=True):
        b = encoded[line - 1]
        encoded[line - 1] = b[:start] + replacement.encode() + b[end:]
    out = b"".join(encoded).decode()
    if name == ROOT_STUB:
        aliases = "".join(f"_{math}Like: typing.TypeAlias = {union}\n" for math, union in ALIASES.items())
        marker = "__all__: list[str] = "
        out = out.replace(marker, aliases + marker, 1)
    return out


def main(argv):
    package = pathlib.Path(argv[0])
    for path in sorted(package.rglob("*.pyi")):
        name = str(path.relative_to(package))
        path.write_text(retype(name, path.read_text(encoding="utf-8")), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
