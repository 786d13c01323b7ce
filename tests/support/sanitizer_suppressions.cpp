// Sanitizer suppressions built into every test, benchmark, fuzz and example
// program of the `make tsan` and `make asan` configurations, for reports that
// lie inside libraries that are not instrumented (Mesa's llvmpipe driver,
// swrast_dri.so, OpenUSD and MuJoCo), and the runtime options those programs need.
// Exported from the executable so that the shared sanitizer runtimes find them
// without an options file.

#include <dlfcn.h>

// Its rasteriser threads' mutexes and condition variables are destroyed
// without TSan seeing the joins that order them. OpenUSD's libraries hand
// work to TBB's worker threads (plugin registration, crate reading, Pcp),
// and neither they nor the TBB they ship with are instrumented, so TSan sees
// their accesses (through its memcpy, new and free interceptors) but not the
// atomics and task joins that order them. Every report has an OpenUSD or a
// TBB frame (TBB's allocator frees on a worker what the caller allocated),
// except where a PcpCache, whose strings TBB workers wrote, is destroyed by
// code its header inlines into ours. MuJoCo's library (the tests' oracle,
// from its wheel, built with libc++) compiles models on its own thread pool,
// whose locks and joins TSan does not see either.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:*/swrast_dri.so\nrace:*/libPxr*.so\nrace:*/TBB/lib/libtbb.so\nrace:*PcpCache*>::~unique_ptr\nrace:*/libmujoco.so*\n";
}

// LSan lists the suppressions it used at exit, on stderr: programs whose
// tests compare their whole output (the robot demo's refusals) would differ
// from the release build's by that list alone.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() {
  return "print_suppressions=0";
}

// It keeps per-context allocations until process exit; the GL test helper
// keeps the driver mapped so that these frames can be named. OpenUSD's
// libraries (not instrumented either) leave TBB's task arena and their
// process-lifetime registries allocated at exit.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:*_dri.so\nleak:libtbb.so\nleak:libPxr*.so\n";
}

// The leak check scans every thread's dynamic TLS blocks (those of libraries
// loaded with dlopen, such as the LLVM that llvmpipe loads), whose bounds the
// runtime records as __tls_get_addr hands each block out. GCC 12's runtime
// takes a block that begins 16 bytes into a page for the glibc 2.19 layout
// and reads its bounds from the 16 bytes before it; glibc 2.36 allocates
// these blocks with malloc, so those bytes are the sanitizer allocator's own
// chunk header, and the scan starts at an address near zero: the leak
// check's thread dies at exit with "Tracer caught signal 11". Whether a
// block lands there depends on the allocations before it, so the same test
// crashes under ctest every time and never when started by hand. Without the
// interception, dynamic TLS goes unscanned; the engine's thread-locals are in
// the executable's static TLS, which is still scanned.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}

// A library unloaded before the leak check at exit leaves frames that LSan can
// neither name nor match against the suppressions above: glfwTerminate unloads
// the GL driver, whose per-context blocks then show as leaks from an unnamed
// module. These builds therefore keep every loaded library mapped until exit
// (the executable's exported dlclose comes first in symbol lookup); dlclose
// still succeeds for its callers.
extern "C" __attribute__((visibility("default"))) int dlclose(void*) { return 0; }
