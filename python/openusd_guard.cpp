// The module carries its own copy of OpenUSD's layer libraries (PyPI's
// pxr-*-dev). usd-core's `pxr` package carries another, and the two cannot
// share a process: whichever loads second crashes in its static
// initialisers (both register the same Tf environment settings and types
// under one namespace, and each posts the duplicate through its own TBB).
// Nothing can be checked before this module's own libraries load, but once
// it is loaded a later `import pxr` is refused with an ImportError that names
// the conflict, instead of taking the interpreter down. The same refusal
// keeps OpenUSD's own script-module loader, which imports `pxr.<Lib>` when
// the engine first loads a plugin, from pulling usd-core in.
//
// At exit the guard closes the engine's gate into OpenUSD (see
// scene/usd/usd_exit_gate.h): from an atexit hook, which runs before the
// interpreter finalises while other threads may still run, it waits for the
// USD calls other threads have in flight (OpenUSD takes the GIL back inside
// them, which a finalising interpreter answers by stopping the thread in the
// middle of OpenUSD) and refuses later ones.
#include <pybind11/eval.h>

#include "python/bind_units.h"
#include "scene/usd/usd_exit_gate.h"

namespace HX::Python {

namespace {

constexpr const char* kGuardSource = R"(
class _OpenUsdGuard:
    """Meta-path finder refusing usd-core's pxr beside _halvex's OpenUSD."""

    message = ("usd-core's 'pxr' package cannot be imported into a process that has loaded _halvex: "
               "both carry OpenUSD 26.8 and the second copy crashes the process as it loads "
               "(duplicate Tf registrations). Use pxr and _halvex in separate processes.")

    def find_spec(self, fullname, path=None, target=None):
        # Without a pxr package on the path the ordinary ModuleNotFoundError
        # stands (OpenUSD's loader tries pxr.<Lib> on the engine's first open).
        if (fullname == "pxr" or fullname.startswith("pxr.")) and _PathFinder.find_spec("pxr") is not None:
            raise ImportError(self.message, name=fullname)
        return None

import sys
from importlib.machinery import PathFinder as _PathFinder
if not any(type(f).__name__ == "_OpenUsdGuard" for f in sys.meta_path):
    sys.meta_path.insert(0, _OpenUsdGuard())
)";

}  // namespace

void install_openusd_guard() {
  py::dict scope;
  scope["__builtins__"] = py::module_::import("builtins");
  py::exec(kGuardSource, scope);
  // Registered at import, so that hooks the program registers later (which
  // may still use USD) run before it.
  py::module_::import("atexit").attr("register")(py::cpp_function([] {
    const py::gil_scoped_release release;
    HX::Scene::Usd::closeOpenUsdCalls();
  }));
}

}  // namespace HX::Python
