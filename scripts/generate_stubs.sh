#!/usr/bin/env bash
# Writes the PEP 561 stub package of _halvex (pybind11-stubgen from .venv) to
# OUT (default python/stubs), as OUT/_halvex-stubs. The module is imported
# from MODULE_DIR (default build/release/python).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$here/python/stubs}"
module_dir="${2:-$here/build/release/python}"
python="${HALVEX_PYTHON:-$here/.venv/bin/python}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The stub generator takes every bare "Buffer" for the buffer protocol's
# typing name; in this module it is the class _halvex.Buffer.
PYTHONPATH="$module_dir" "$python" -m pybind11_stubgen _halvex -o "$work" --exit-code \
  --ignore-unresolved-names 'typing_extensions\.Buffer' >/dev/null
find "$work/_halvex" -name '*.pyi' -exec sed -i -e '/^import typing_extensions$/d' \
  -e 's/typing_extensions\.Buffer/Buffer/g' {} +
# What the C++ signatures cannot say: the math types' implicit conversions and
# the data model's operand types (scripts/stub_types.py explains each).
"$python" "$here/scripts/stub_types.py" "$work/_halvex"
rm -rf "$out/_halvex-stubs"
mkdir -p "$out"
mv "$work/_halvex" "$out/_halvex-stubs"
