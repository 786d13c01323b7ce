#pragma once
// The renderer's frame profiler, bound by the renderer facade to the
// graphics device's profile context, with the on/off switch the facade holds.
// This build keeps only the binding and the switch: it records no frames, so
// its history is always empty.
//
// Ownership: shares the profile context; the device is non-owning and must
// outlive the binding. Render thread only.
//
// Throws std::logic_error "cannot rebind an active profiler" when bound again
// on the context's thread while that context has an active frame.

#include <memory>

#include "backend/graphics_device.h"

namespace HX {

class RendererProfiler {
 public:
  void bind(std::shared_ptr<Backend::ProfileContext> context, Backend::GraphicsDevice* device);

  const std::shared_ptr<Backend::ProfileContext>& profileContext() const { return context; }
  Backend::GraphicsDevice* boundDevice() const { return device; }

  bool enabled = false;  // read and written by the renderer facade

 private:
  std::shared_ptr<Backend::ProfileContext> context;
  Backend::GraphicsDevice* device = nullptr;
};

}  // namespace HX
