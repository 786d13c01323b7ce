#pragma once
// Recording and replay of the OpenGL device's command buffers (internal to
// the device). Recording validates each call and appends a small command
// record without touching OpenGL; replay runs on the render thread between a
// save and a restore of every piece of GL state the commands may change.

#include <memory>

#include "backend/graphics_device.h"

namespace HX::Backend {

class OpenGLTimestampPool;

// pool: the device's timestamp pool when the encoder is made on the render
// thread (profiled passes then reserve timing leases), else null.
std::unique_ptr<CommandEncoder> makeOpenGLCommandEncoder(std::shared_ptr<ProfileContext> profileContext,
                                                         std::shared_ptr<OpenGLTimestampPool> pool);

// Throws std::invalid_argument for a foreign command buffer and
// std::logic_error for one already submitted; replay errors propagate after
// the state is restored, leaving the buffer unsubmitted. With validation,
// a GL error raised by the submission throws std::runtime_error. pool is the
// device's current timestamp pool: a timed pass without one throws
// std::logic_error "stale profiled command buffer".
void submitOpenGLCommands(CommandBuffer& commandBuffer, ProfileContext& profileContext, OpenGLTimestampPool* pool,
                          bool validation);

}  // namespace HX::Backend
