// ThreadSanitizer suppressions built into every test program of the
// `make tsan` configuration.
//
// Mesa's llvmpipe (swrast_dri.so, not instrumented) destroys the mutexes and
// condition variables of its rasteriser threads without TSan seeing the
// joins that order them; those reports lie entirely inside the driver.
// Exported from the executable so that the shared TSan runtime finds it.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:*/swrast_dri.so\n";
}
