#include "render/renderer_profiler.h"

#include <stdexcept>
#include <utility>

namespace HX {

void RendererProfiler::bind(std::shared_ptr<Backend::ProfileContext> newContext, Backend::GraphicsDevice* newDevice) {
  if (context && context->isRecordingOnThisThread()) throw std::logic_error("cannot rebind an active profiler");
  context = std::move(newContext);
  device = newDevice;
}

}  // namespace HX
