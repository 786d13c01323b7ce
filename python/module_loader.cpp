// The importable `_halvex`: a small loader with no OpenUSD in it. The
// bindings live in `_halvex.impl.so` beside it, which links the module's own
// copy of OpenUSD's layer libraries. Those cannot load into a process that
// already holds another copy (usd-core's `pxr`): OpenUSD's singletons are
// process-wide unique symbols, so the second copy starts up on the first
// one's registries and crashes in its static initialisers. The loader looks
// for another copy first and raises ImportError naming it; only then does it
// load the bindings and hand their module definition to the interpreter.
// An installed module also points the engine's asset lookup at the assets
// installed beside it (halvex_assets/) when HALVEX_ASSETS_ROOT is unset.
#include <Python.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The file of another OpenUSD copy already loaded, or empty. usd-core ships
// its libraries as usd_core.libs/libusd_ms-<hash>.so (monolithic) and its
// Python bindings as pxr/<Lib>/_<lib>.so; source builds name them
// libusd_ms.so, libusd_tf.so or libtf.so. The module's own copy is never
// loaded at this point.
std::string otherOpenUsdCopy() {
  std::string found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        const char* path = info->dlpi_name;
        if (path == nullptr || *path == '\0') return 0;
        const char* slash = std::strrchr(path, '/');
        const char* base = slash != nullptr ? slash + 1 : path;
        const bool monolithic = std::strncmp(base, "libusd_ms", 9) == 0;
        const bool tf = std::strncmp(base, "libusd_tf.", 10) == 0 || std::strncmp(base, "libtf.", 6) == 0 ||
                        std::strstr(path, "/pxr/Tf/_tf") != nullptr;
        if (!monolithic && !tf) return 0;
        *static_cast<std::string*>(out) = path;
        return 1;
      },
      &found);
  if (found.empty()) {
    // pxr.Tf imported from an interpreter-embedded or statically linked build.
    PyObject* modules = PyImport_GetModuleDict();
    if (modules != nullptr && PyDict_GetItemString(modules, "pxr.Tf") != nullptr) found = "the Python module pxr.Tf";
  }
  return found;
}

// Through os.environ, which also sets the process environment the engine
// reads, so Python and the engine see the same root. False with the Python
// error set.
bool setAssetsRoot(const std::string& root) {
  PyObject* os = PyImport_ImportModule("os");
  if (os == nullptr) return false;
  PyObject* environ = PyObject_GetAttrString(os, "environ");
  Py_DECREF(os);
  if (environ == nullptr) return false;
  PyObject* key = PyUnicode_FromString("HALVEX_ASSETS_ROOT");
  PyObject* value = PyUnicode_DecodeFSDefault(root.c_str());
  const int status = key != nullptr && value != nullptr ? PyObject_SetItem(environ, key, value) : -1;
  Py_XDECREF(key);
  Py_XDECREF(value);
  Py_DECREF(environ);
  return status == 0;
}

}  // namespace

PyMODINIT_FUNC PyInit__halvex() {
  const std::string other = otherOpenUsdCopy();
  if (!other.empty()) {
    const std::string message =
        "_halvex cannot be imported into a process that has already loaded another copy of OpenUSD (" + other +
        ", usd-core's pxr): both carry OpenUSD 26.8 and loading the second crashes the process "
        "(duplicate Tf registrations). Use pxr and _halvex in separate processes.";
    PyErr_SetString(PyExc_ImportError, message.c_str());
    return nullptr;
  }
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&PyInit__halvex), &self) == 0 || self.dli_fname == nullptr) {
    PyErr_SetString(PyExc_ImportError, "_halvex cannot locate its own file to load _halvex.impl.so");
    return nullptr;
  }
  const std::string self_path = self.dli_fname;
  const std::string directory = self_path.substr(0, self_path.find_last_of('/') + 1);
  // An installed module carries the engine's assets beside it; they serve
  // unless the caller chose a root of its own.
  const char* root = std::getenv("HALVEX_ASSETS_ROOT");
  const std::string bundled = directory + "halvex_assets";
  struct stat info {};
  if ((root == nullptr || *root == '\0') && stat(bundled.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
      !setAssetsRoot(bundled))
    return nullptr;
  const std::string bindings = directory + "_halvex.impl.so";
  void* handle = dlopen(bindings.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const std::string message = std::string("_halvex cannot load its bindings: ") + dlerror();
    PyErr_SetString(PyExc_ImportError, message.c_str());
    return nullptr;
  }
  // The bindings' own entry point (pybind11's multi-phase definition).
  using Init = PyObject* (*)();
  auto init = reinterpret_cast<Init>(dlsym(handle, "PyInit__halvex"));
  if (init == nullptr) {
    PyErr_SetString(PyExc_ImportError, "_halvex.impl.so has no PyInit__halvex");
    return nullptr;
  }
  return init();
}
