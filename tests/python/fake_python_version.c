/* Test-only interposer: LD_PRELOADed into an interpreter, it answers
 * Py_GetVersion with HALVEX_FAKE_PYTHON_VERSION, so the module's interpreter
 * check can be tried against version strings this machine does not have. */
#include <stdlib.h>

const char* Py_GetVersion(void) {
  const char* fake = getenv("HALVEX_FAKE_PYTHON_VERSION");
  return fake ? fake : "3.12.0";
}
