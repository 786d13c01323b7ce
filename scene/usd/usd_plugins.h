#pragma once
// Registers the OpenUSD plugins the layer level needs (file formats, the
// asset resolver, the usd-level metadata fields) once per process, before the
// first layer call, and makes OpenUSD destroy layers synchronously
// (synchronizeOpenUsdDestruction, usd_exit_gate.h). Users set no environment
// for it.

namespace HX::Scene::Usd {

// Thread-safe and idempotent. Throws std::runtime_error naming the missing
// plugin files (and `make setup`) when they are absent; OpenUSD itself would
// end the process instead.
void ensurePluginsRegistered();

}  // namespace HX::Scene::Usd
