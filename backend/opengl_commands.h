#pragma once
// Recording and replay of the OpenGL device's command buffers (internal to
// the device). Recording validates each call and appends a small command
// record without touching OpenGL; replay runs on the render thread between a
// save and a restore of every piece of GL state the commands may change.

#include <memory>

#include "backend/graphics_device.h"

namespace HX::Backend {

std::unique_ptr<CommandEncoder> makeOpenGLCommandEncoder(std::shared_ptr<ProfileContext> profileContext);

// Throws std::invalid_argument for a foreign command buffer and
// std::logic_error for one already submitted; replay errors propagate after
// the state is restored, leaving the buffer unsubmitted. With validation,
// a GL error raised by the submission throws std::runtime_error.
void submitOpenGLCommands(CommandBuffer& commandBuffer, ProfileContext& profileContext, bool validation);

}  // namespace HX::Backend
