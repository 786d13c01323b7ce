// Sanitizer suppressions built into every test, benchmark, fuzz and example program of the `make tsan`
// and `make asan` configurations, for reports that lie inside libraries that
// are not instrumented: Mesa's llvmpipe driver (swrast_dri.so) and OpenUSD. Exported from the
// executable so that the shared sanitizer runtimes find them.

#include <dlfcn.h>

// Its rasteriser threads' mutexes and condition variables are destroyed
// without TSan seeing the joins that order them. OpenUSD's libraries hand
// work to TBB's worker threads (plugin registration, crate reading, Pcp),
// and neither they nor the TBB they ship with are instrumented, so TSan sees
// their accesses (through its memcpy, new and free interceptors) but not the
// atomics and task joins that order them. Every report has an OpenUSD or a
// TBB frame (TBB's allocator frees on a worker what the caller allocated),
// except where a PcpCache, whose strings TBB workers wrote, is destroyed by
// code its header inlines into ours.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:*/swrast_dri.so\nrace:*/libPxr*.so\nrace:*/TBB/lib/libtbb.so\nrace:*PcpCache*>::~unique_ptr\n";
}

// It keeps per-context allocations until process exit; the GL test helper
// keeps the driver mapped so that these frames can be named. OpenUSD's
// libraries (not instrumented either) leave TBB's task arena and their
// process-lifetime registries allocated at exit.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:*_dri.so\nleak:libtbb.so\nleak:libPxr*.so\n";
}

// A library unloaded before the leak check at exit leaves frames that LSan can
// neither name nor match against the suppressions above: glfwTerminate unloads
// the GL driver, whose per-context blocks then show as leaks from an unnamed
// module. These builds therefore keep every loaded library mapped until exit
// (the executable's exported dlclose comes first in symbol lookup); dlclose
// still succeeds for its callers.
extern "C" __attribute__((visibility("default"))) int dlclose(void*) { return 0; }
