#pragma once
// The engine's calls into OpenUSD, counted so that the Python interpreter
// can exit safely. OpenUSD's libraries here are built with Python support:
// inside a call (opening or dropping a layer, composing, loading a plugin)
// they drop the GIL and take it back, and load script modules through the
// interpreter. A thread still inside such a call when the interpreter
// finalises (a daemon thread loading a stage at exit) is then stopped where
// it takes the GIL back, inside OpenUSD's noexcept destructors, and the
// process aborts or crashes. So the Python module closes the gate once at
// exit, before finalisation: it waits for the calls in flight to return,
// and from then on calls from any other thread are refused.
//
// Every public entry of the USD scene backend and the USD importer opens an
// OpenUsdCall for its duration; nesting is fine. Without closeOpenUsdCalls
// (C++ programs, tests) the gate never refuses.

namespace HX::Scene::Usd {

class OpenUsdCall {
 public:
  // Throws std::runtime_error ("USD call refused: the Python interpreter is
  // exiting") on a thread other than the closing one once calls are closed.
  OpenUsdCall();
  // For teardown, which cannot be refused: `admitted()` tells whether the
  // caller may run OpenUSD code; once calls are closed, on another thread it
  // must leave OpenUSD's objects alone (let them leak: the process ends).
  struct Teardown {};
  explicit OpenUsdCall(Teardown);
  ~OpenUsdCall();
  OpenUsdCall(const OpenUsdCall&) = delete;
  OpenUsdCall& operator=(const OpenUsdCall&) = delete;

  bool admitted() const { return admitted_; }

 private:
  bool admitted_ = true;
};

// Closes the gate for every thread but the caller's, then waits until no
// other thread is inside a call. Call once, without holding the GIL, so that
// the calls in flight can take it back and return.
void closeOpenUsdCalls();

// Makes OpenUSD destroy layer data on the thread that drops it, as its
// setting WORK_SYNCHRONIZE_ASYNC_DESTROY_CALLS does, unless the user set that
// variable (then OpenUSD reads it, as ever). By default OpenUSD hands such
// destruction to a detached task and starts a thread of its own that waits on
// those tasks in TBB every 50 ms for the rest of the process, and which
// nothing can stop or wait for: in the exit() of any process that dropped a
// layer it may be inside TBB while TBB's and OpenUSD's finalisers run, and
// the process crashes after all its work is done (about one run in a few
// hundred, more on a loaded machine). Never started, it cannot. The value is
// given to OpenUSD's setting directly (OpenUSD reads its settings as its
// libraries load, and one set through the environment prints a banner on
// stderr); the environment is left as it was, so child processes see what
// the user set. Call before the first layer is dropped; idempotent and
// thread-safe. Returns whether OpenUSD now destroys synchronously.
bool synchronizeOpenUsdDestruction();

}  // namespace HX::Scene::Usd
