#pragma once
// A cube-map background: a unit cube around the camera at the far depth,
// drawn with LESS_EQUAL and no depth writes into the multisampled scene
// target, so it shows only where the scene left the cleared depth. The
// Z-up flag (parameter block x) turns the sampling direction so that the
// cube map's +Y is world +Z. Nothing is drawn before the first setTexture.
//
// Ownership: the pass owns its buffers, layouts, pipeline, cube texture,
// view, sampler and groups; device, shader library and frame layout are
// non-owning. Render thread only.
// Throws std::logic_error before binding/initialisation, std::invalid_argument
// for a null frame layout, std::runtime_error when an image cannot be read
// (the previous sky stays) or the program does not link.

#include <memory>
#include <string>
#include <vector>

#include "backend/graphics_device.h"
#include "foundation/base_utils.h"
#include "render/shader_library.h"

namespace HX {

class SkyboxPass {
 public:
  static constexpr float kVertices[24] = {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1,
                                          -1, -1, 1,  1, -1, 1,  1, 1, 1,  -1, 1, 1};
  static constexpr uint32_t kIndices[36] = {0, 1, 2, 2, 3, 0, 1, 5, 6, 6, 2, 1, 5, 4, 7, 7, 6, 5,
                                            4, 0, 3, 3, 7, 4, 3, 2, 6, 6, 7, 3, 4, 5, 1, 1, 0, 4};

  explicit SkyboxPass(std::string name = "SkyboxPass");
  ~SkyboxPass();
  SkyboxPass(const SkyboxPass&) = delete;
  SkyboxPass& operator=(const SkyboxPass&) = delete;

  void setDevice(Backend::GraphicsDevice* device);
  const std::string& getName() const { return name; }

  void initializeResources(Backend::BindGroupLayout* frameLayout, ShaderLibrary& shaders);
  // One image holding the six faces as a cross, or six face images.
  void setTexture(const std::string& path, UpAxis upAxis);
  void setTexture(std::vector<std::string> paths, UpAxis upAxis);
  void rebuildBinding(UpAxis upAxis);
  void record(Backend::RenderPassEncoder& encoder, Backend::BindGroup* frameGroup) const;

  bool hasTexture() const { return textureBindGroup_ != nullptr; }
  bool hasPipeline() const { return pipeline_ != nullptr; }
  Backend::Buffer* params() const { return paramsBuffer_.get(); }
  Backend::Texture* cubeTexture() const { return cubeTexture_.get(); }
  Backend::BindGroup* textureBindGroup() const { return textureBindGroup_.get(); }
  Backend::BindGroup* paramsBindGroup() const { return paramsBindGroup_.get(); }
  Backend::GraphicsPipeline* pipeline() const { return pipeline_.get(); }

 private:
  void _replaceTexture(std::unique_ptr<Backend::Texture> texture, const std::string& what, UpAxis upAxis);

  Backend::GraphicsDevice* device = nullptr;
  std::string name;
  ShaderLibrary* shaders_ = nullptr;
  std::unique_ptr<Backend::BindGroupLayout> paramsLayout_;
  std::unique_ptr<Backend::BindGroupLayout> textureLayout_;
  std::unique_ptr<Backend::BindGroupLayout> reservedLayout_;
  std::unique_ptr<Backend::PipelineLayout> pipelineLayout_;
  std::unique_ptr<Backend::GraphicsPipeline> pipeline_;
  std::unique_ptr<Backend::Buffer> vertexBuffer_;
  std::unique_ptr<Backend::Buffer> indexBuffer_;
  std::unique_ptr<Backend::Buffer> paramsBuffer_;
  std::unique_ptr<Backend::BindGroup> paramsBindGroup_;
  std::unique_ptr<Backend::Texture> cubeTexture_;
  std::unique_ptr<Backend::TextureView> cubeView_;
  std::unique_ptr<Backend::Sampler> sampler_;
  std::unique_ptr<Backend::BindGroup> textureBindGroup_;
};

}  // namespace HX
