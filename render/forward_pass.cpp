/*
 * Builds forward-shading pipelines up front, then each frame turns a list of mesh instancers into
 * draws and records them. initializeResources fills a library whose pipelines share one pass
 * signature and are keyed by family, skinning, transparency and sidedness. prepare derives the
 * same key per instancer, picks or specialises a pipeline and refreshes cached material buffers
 * and bind groups; record replays the result into an encoder. Group numbers are fixed: 0 frame, 1
 * shadow sampling, 2 skin, 3 material or ground. A device must be set before initializeResources,
 * which must run before prepare, and prepared draws must outlive their recording.
 */
#include "render/forward_pass.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "foundation/base_utils.h"
#include "render/pass_support.h"

namespace HX {

namespace {

using namespace Backend;
using PassSupport::Stream;

using PassSupport::bufferEntry;
// A short local name for the layout helper. The material update methods further down shadow it
// with a reference called entry that means their cache entry.
constexpr auto entry = PassSupport::layoutEntry;

// std140 images of the group-3 blocks.
struct GroundBlock {
  // Three vec4 take 48 bytes and the six floats after them 24, which makes 72. The two pad floats
  // bring the block to 80, a multiple of 16 as std140 wants. A new field has to be added in the
  // shader block at the same offset.
  glm::vec4 checkerA, checkerB, gridColor;
  float showGrid, metallic, roughness, gridScale, lineWidth, gridEmission, pad[2];
};
// The class constants size the uniform buffers and the bound ranges, so a struct that drifts from
// them stops the build instead of uploading a wrong range.
static_assert(sizeof(GroundBlock) == ForwardPass::kGroundBlockSize);
struct PhongBlock {
  // Each three-float colour is followed by a scalar because std140 aligns a vec3 to 16 bytes and
  // lets a float sit in its last four. So ambient is at byte 0, shininess at 12, diffuse at 16,
  // alphaCutoff at 28, specular at 32, alphaMode at 44 and maps at 48, 64 bytes in total.
  float ambient[3], shininess, diffuse[3], alphaCutoff, specular[3], alphaMode;
  float maps[4];
};
static_assert(sizeof(PhongBlock) == ForwardPass::kPhongBlockSize);
struct PbrBlock {
  glm::vec4 baseColor;
  float metallic, roughness, emissiveStrength, alphaCutoff;
  float emissiveColor[3], alphaMode;
  // Eight presence flags stored as two groups of four, because a std140 float array would spend 16
  // bytes on each element. The block adds up to 16 + 16 + 16 + 32 = 80 bytes.
  float maps0[4], maps1[4];
};
static_assert(sizeof(PbrBlock) == ForwardPass::kPbrBlockSize);
struct TexturedBlock {
  float useNormalMap, alphaMode, alphaCutoff, pad;
};
static_assert(sizeof(TexturedBlock) == ForwardPass::kTexturedBlockSize);

// Copies into a plain float array so that the scalar declared after it lands directly behind the
// third component, whatever alignment glm gives its vec3.
void put3(float (&out)[3], const glm::vec3& v) { out[0] = v.x, out[1] = v.y, out[2] = v.z; }
// Presence is passed to the shaders as 1.0 or 0.0, since the blocks hold only floats.
float flag(const void* p) { return p ? 1.0f : 0.0f; }
// Sends the enumerator's integer value as a float, so renumbering AlphaMode changes what the
// shaders receive.
float alphaModeValue(AlphaMode mode) { return static_cast<float>(static_cast<int>(mode)); }

// The texture of the first override in slot, or null.
Texture* overrideTexture(const MeshInstancer& instancer, int32_t slot) {
  // A linear scan in which the first entry for the slot wins and later duplicates are ignored. If
  // that first entry holds a null texture, the result is null, just as if the slot had no
  // override.
  for (const auto& [texture, s] : instancer.textureOverrides) {
    if (s == slot) return texture;
  }
  return nullptr;
}

constexpr int32_t kBaseTextureSlot = 0;
constexpr int32_t kNormalTextureSlot = 5;

// "transparent_" or "forward_" + base + the sidedness suffix, and its program label.
std::pair<std::string, std::string> modelLabels(const std::string& base, bool transparent, bool doubleSided) {
  // For base "phong", transparent and double-sided, this gives
  // "transparent_phong_double_sided_pipeline" and "transparent_phong_rhi". The program label
  // leaves out sidedness because the two variants differ only in cull mode, not in shaders.
  const std::string prefix = (transparent ? "transparent_" : "forward_") + base;
  return {prefix + (doubleSided ? "_double_sided_pipeline" : "_pipeline"), prefix + "_rhi"};
}

}  // namespace

// The device may be null here and be supplied later through setDevice.
ForwardPass::ForwardPass(GraphicsDevice* device, std::string name) : device(device), name(std::move(name)) {}

// Releases dependents before what they were built from. Cached material entries go first, as their
// views and bind groups refer to fallback textures and the sampler owned here; pipelines go before
// the pipeline layouts, and those before the bind group layouts they combine.
ForwardPass::~ForwardPass() {
  texturedResources_.clear();
  phongResources_.clear();
  pbrResources_.clear();
  specialisedPipelines_ = RasterPipelineLibrary{};
  pipelines = RasterPipelineLibrary{};
  ownedTextures_.clear();
  ownedSamplers_.clear();
  ownedBuffers_.clear();
  ownedBindGroups_.clear();
  ownedPipelineLayouts_.clear();
  ownedLayouts_.clear();
}

void ForwardPass::setDevice(GraphicsDevice* newDevice) {
  // The device can be set only once, and not at all if the constructor already received one,
  // because resources created here belong to that device.
  if (device) throw std::logic_error(name + " is already initialized");
  if (!newDevice) throw std::invalid_argument(name + " requires a graphics device");
  device = newDevice;
}

// ---- Owned resources ---------------------------------------------------------------

BindGroupLayout* ForwardPass::createBindGroupLayout(const BindGroupLayoutDesc& desc) {
  PassSupport::requireDevice(device, name, "creating layouts");
  // Ownership stays in the vector and callers get a borrowed pointer, valid until the pass is
  // destroyed. Growth of the vector moves only the owning pointers, not the layouts. The other
  // create methods for owned resources work the same way.
  return ownedLayouts_.emplace_back(device->createBindGroupLayout(desc)).get();
}

PipelineLayout* ForwardPass::createPipelineLayout(const PipelineLayoutDesc& desc) {
  PassSupport::requireDevice(device, name, "creating layouts");
  return ownedPipelineLayouts_.emplace_back(device->createPipelineLayout(desc)).get();
}

BindGroup* ForwardPass::createBindGroup(const BindGroupDesc& desc) {
  PassSupport::requireDevice(device, name, "creating resources");
  return ownedBindGroups_.emplace_back(device->createBindGroup(desc)).get();
}

Buffer* ForwardPass::createBuffer(const BufferDesc& desc) {
  PassSupport::requireDevice(device, name, "creating resources");
  // No initial data is given, so contents must be written with setData before a draw reads them.
  return ownedBuffers_.emplace_back(device->createBuffer(desc, nullptr)).get();
}

Sampler* ForwardPass::createSampler(const SamplerDesc& desc) {
  PassSupport::requireDevice(device, name, "creating resources");
  return ownedSamplers_.emplace_back(device->createSampler(desc)).get();
}

Texture* ForwardPass::createTexture(const TextureResourceDesc& desc, const TextureInitialData* data) {
  PassSupport::requireDevice(device, name, "creating resources");
  return ownedTextures_.emplace_back(device->createTexture(desc, data)).get();
}

// ---- Pipelines -----------------------------------------------------------------------

void ForwardPass::createPipeline(RasterPipelineKey key, const GraphicsPipelineDesc& desc) {
  PassSupport::requireDevice(device, name, "creating pipelines");
  const RasterPassSignature signature = RasterPassSignature::fromPipelineDesc(desc);
  // The first pipeline fixes the signature for the whole pass and later ones must match it. keyFor
  // puts this single signature into each lookup key, so a pipeline with another one could not be
  // found, nor used in the same render pass.
  if (!signatureSet_) {
    signature_ = signature;
    signatureSet_ = true;
  } else if (signature != signature_) {
    throw std::logic_error("ForwardPass pipeline variants must share one pass signature");
  }
  key.signature = signature;
  key.shaderGeneration = shaderGeneration_;
  pipelines.getOrCreate(key, [&] { return device->createGraphicsPipeline(desc); });
}

// Builds the full description of one variant and registers it. Only shaders, vertex layout,
// pipeline layout, culling, blending and depth writes vary between calls; formats and sample count
// are constant, which lets the variants meet the shared signature check in createPipeline.
void ForwardPass::_createFamilyPipeline(RasterPipelineFamily family, bool skinned, bool transparent, bool doubleSided,
                                        const std::string& label, const std::string& programLabel,
                                        const char* vertexShader, const char* fragmentShader, PipelineLayout* layout,
                                        const std::vector<VertexBufferLayout>& vertexLayout) {
  GraphicsPipelineDesc desc;
  desc.shader.name = programLabel;
  // The shaders come from the library that initializeResources stores in shaders_, so that pointer
  // has to be set before the first call.
  desc.shader.stages = {{shaders_->load(getAssetPath(vertexShader)), ShaderType::VERTEX, "main"},
                        {shaders_->load(getAssetPath(fragmentShader)), ShaderType::FRAGMENT, "main"}};
  desc.vertexBuffers = vertexLayout;
  desc.topology = PrimitiveTopology::TRIANGLE_LIST;
  desc.frontFace = FrontFace::CCW;
  desc.cullMode = doubleSided ? CullMode::NONE : CullMode::BACK;
  DepthStencilState depth;
  depth.format = TextureFormat::DEPTH24_STENCIL8;
  // Transparent surfaces still test against depth, so opaque geometry in front hides them, but
  // they do not write it. Otherwise a near transparent surface drawn first would remove those
  // behind it instead of blending with them.
  depth.depthWriteEnabled = !transparent;
  depth.depthCompare = CompareFunction::LESS;
  desc.depthStencil = depth;
  ColorTargetState color;
  color.format = TextureFormat::RGBA16_FLOAT;
  color.writeMask = ColorWriteMask::ALL;
  if (transparent) {
    // Non-premultiplied "over" blending, so the fragment shader must not multiply colour by alpha
    // itself. With source alpha 0.25 the result is 0.25 of the source plus 0.75 of the target. The
    // same factors act on alpha: over a target alpha of 1 it becomes 0.25 * 0.25 + 0.75 = 0.8125.
    const BlendComponent over{BlendOperation::ADD, PipelineBlendFactor::SRC_ALPHA,
                              PipelineBlendFactor::ONE_MINUS_SRC_ALPHA};
    color.blend = BlendState{over, over};
  }
  desc.colorTargets = {color};
  desc.sampleCount = 4;
  desc.layout = layout;
  desc.label = label;
  RasterPipelineKey key;
  key.family = family;
  key.skinned = skinned;
  key.transparent = transparent;
  key.doubleSided = doubleSided;
  // Comparing the size before and after shows whether the call added a pipeline, so the link check
  // runs once per new entry and not again for one that was already there.
  const size_t before = pipelines.size();
  createPipeline(key, desc);
  if (pipelines.size() != before) {
    // createPipeline completed only its own copy of the key, so the same two fields are filled in
    // here before the lookup.
    key.signature = signature_;
    key.shaderGeneration = shaderGeneration_;
    PassSupport::requireLinked(*pipelines.get(key), std::string(vertexShader) + " + " + fragmentShader);
  }
}

// Creates layouts, fallbacks and pipeline variants in dependency order: a pipeline layout needs
// its group layouts, and a pipeline needs its pipeline layout and the shader library. The three
// buffers, the shadow layout and the library are borrowed, not owned.
void ForwardPass::initializeResources(Buffer* cameraBuffer, Buffer* lightBuffer, Buffer* shadowBuffer,
                                      BindGroupLayout* shadowSamplingLayout, ShaderLibrary& shaders) {
  constexpr auto VERTEX = ShaderStageFlags::VERTEX;
  constexpr auto FRAGMENT = ShaderStageFlags::FRAGMENT;
  constexpr auto UNIFORM = BindingType::UNIFORM_BUFFER;
  constexpr auto TEXTURE = BindingType::SAMPLED_TEXTURE;
  constexpr auto SAMPLER = BindingType::SAMPLER;
  using F = RasterPipelineFamily;

  // 1. The library and its generation.
  shaders_ = &shaders;
  // The generation becomes part of each pipeline key, both when storing and when looking up, so it
  // must be read before the first pipeline is created.
  shaderGeneration_ = shaders.generation();

  // 2. Frame layout and the reserved empty layouts.
  frameLayout_ = createBindGroupLayout(
      {{entry(0, UNIFORM, VERTEX), entry(1, UNIFORM, FRAGMENT), entry(2, UNIFORM, FRAGMENT)}, "forward_frame_group_layout"});
  // Empty layouts hold the places of groups a pipeline does not use. An unskinned Phong pipeline,
  // for example, has an empty group 2, which keeps its material at group 3 as in the skinned one.
  reservedLayout2_ = createBindGroupLayout({{}, "forward_reserved_group_2"});
  reservedLayout3_ = createBindGroupLayout({{}, "forward_reserved_group_3"});
  // Puts the frame layout at 0 and shadow sampling at 1 in each pipeline layout made here, so just
  // groups 2 and 3 differ. record relies on this when it binds by number.
  const auto pipelineLayout = [&](BindGroupLayout* group2, BindGroupLayout* group3, const char* label) {
    return createPipelineLayout({{frameLayout_, shadowSamplingLayout, group2, group3}, label});
  };

  // 3. Vertex-colour pipeline layout and the frame bind group.
  vertexColorPipelineLayout_ = pipelineLayout(reservedLayout2_, reservedLayout3_, "forward_vertex_color_pipeline_layout");
  // The bind group covers each buffer in full, using the sizes read at this moment. A null buffer
  // is entered with size 0.
  frameBindGroup_ = createBindGroup({frameLayout_,
                                     {bufferEntry(0, cameraBuffer, cameraBuffer ? cameraBuffer->getSize() : 0),
                                      bufferEntry(1, lightBuffer, lightBuffer ? lightBuffer->getSize() : 0),
                                      bufferEntry(2, shadowBuffer, shadowBuffer ? shadowBuffer->getSize() : 0)},
                                     "forward_frame_bind_group"});

  const auto vertexColorSlots = PassSupport::instancerSlots({Stream::POSITION, Stream::INSTANCE_MATRIX, Stream::NORMAL,
                                                             Stream::COLOR});
  const auto skinnedVertexColorSlots = PassSupport::instancerSlots(
      {Stream::POSITION, Stream::INSTANCE_MATRIX, Stream::NORMAL, Stream::COLOR, Stream::BONE_INDICES,
       Stream::BONE_WEIGHTS});
  // The stream lists must suit both the vertex shader and the instancer method that record later
  // calls for the draw. A stream added here has to be supplied on that side too.
  const auto materialSlots = PassSupport::instancerSlots({Stream::POSITION, Stream::INSTANCE_MATRIX, Stream::NORMAL,
                                                          Stream::TEXCOORD, Stream::COLOR, Stream::TANGENT});
  const auto skinnedMaterialSlots = PassSupport::instancerSlots(
      {Stream::POSITION, Stream::INSTANCE_MATRIX, Stream::NORMAL, Stream::TEXCOORD, Stream::COLOR, Stream::TANGENT,
       Stream::BONE_INDICES, Stream::BONE_WEIGHTS});
  const auto debugSlots = PassSupport::instancerSlots({Stream::POSITION, Stream::INSTANCE_MATRIX, Stream::NORMAL,
                                                       Stream::TEXCOORD, Stream::COLOR});
  const auto skinnedDebugSlots = PassSupport::instancerSlots(
      {Stream::POSITION, Stream::INSTANCE_MATRIX, Stream::NORMAL, Stream::TEXCOORD, Stream::COLOR,
       Stream::BONE_INDICES, Stream::BONE_WEIGHTS});

  const char* kVertexColorVs = "shaders/rhi/forward_vertex_color.vs";
  const char* kSkinnedVertexColorVs = "shaders/rhi/forward_skinned_vertex_color.vs";
  const char* kMaterialVs = "shaders/rhi/forward_material.vs";
  const char* kSkinnedMaterialVs = "shaders/rhi/forward_skinned_material.vs";
  const char* kVertexColorFs = "shaders/rhi/forward_vertex_color.fs";
  const char* kPhongFs = "shaders/rhi/forward_phong.fs";
  const char* kPbrFs = "shaders/rhi/forward_pbr.fs";

  // The vertex-colour, Phong and PBR pairs of one (skinned, transparent) cell.
  const auto modelPair = [&](F family, const char* base, bool skinned, bool transparent, const char* vs,
                             const char* fs, PipelineLayout* layout, const std::vector<VertexBufferLayout>& slots) {
    for (bool doubleSided : {false, true}) {
      const auto [label, program] = modelLabels(base, transparent, doubleSided);
      _createFamilyPipeline(family, skinned, transparent, doubleSided, label, program, vs, fs, layout, slots);
    }
  };

  // 4. Opaque vertex-colour pipelines, the skin layouts between the pairs.
  modelPair(F::VERTEX_COLOR, "vertex_color", false, false, kVertexColorVs, kVertexColorFs, vertexColorPipelineLayout_,
            vertexColorSlots);
  // A single uniform buffer in the vertex stage, which prepare fills with the instancer's skinning
  // matrices. Each skinned pipeline layout below uses this same object for group 2, so one skin
  // bind group fits any skinned family.
  skinLayout_ = createBindGroupLayout({{entry(0, UNIFORM, VERTEX)}, "forward_skin_group_layout"});
  skinPipelineLayout_ = pipelineLayout(skinLayout_, reservedLayout3_, "forward_skin_pipeline_layout");
  modelPair(F::VERTEX_COLOR, "skinned_vertex_color", true, false, kSkinnedVertexColorVs, kVertexColorFs,
            skinPipelineLayout_, skinnedVertexColorSlots);

  // 5. Phong layout, sampler, fallbacks, textured-vertex-colour layouts.
  phongLayout_ = createBindGroupLayout({{entry(0, UNIFORM, FRAGMENT), entry(1, TEXTURE, FRAGMENT),
                                         entry(2, TEXTURE, FRAGMENT), entry(3, TEXTURE, FRAGMENT),
                                         entry(4, TEXTURE, FRAGMENT), entry(5, SAMPLER, FRAGMENT)},
                                        "phong_material_group_layout"});
  phongPipelineLayout_ = pipelineLayout(reservedLayout2_, phongLayout_, "forward_phong_pipeline_layout");
  Sampler* materialSampler =
      createSampler(PassSupport::samplerDesc(TextureWrap::REPEAT, TextureFilter::LINEAR, "forward_material_sampler"));
  // Makes a 1x1 texture that stands in for a missing map, because a bind group must supply a
  // texture for each texture entry in its layout.
  const auto fallback = [&](const char* label, std::array<uint8_t, 4> rgba) {
    TextureResourceDesc desc;
    desc.width = desc.height = 1;
    desc.format = TextureFormat::RGBA8_UNORM;
    desc.usage = TextureUsage::TEXTURE_BINDING | TextureUsage::COPY_DST;
    desc.label = label;
    const TextureInitialData data{rgba.data(), 4, 4};
    return createTexture(desc, &data);
  };
  // White samples as 1.0 in each channel, which leaves a value unchanged when multiplied by it.
  Texture* white = fallback("material_fallback_white", {255, 255, 255, 255});
  // With the usual decode of 2c - 1, 128 / 255 gives about 0.004 and 255 gives 1, so this texel is
  // a tangent-space normal pointing almost exactly along z.
  Texture* normal = fallback("material_fallback_normal", {128, 128, 255, 255});
  // Here the textures come first, at 0 and 1, then the sampler at 2 and the block at 3, unlike the
  // Phong and PBR layouts that start with the block. updateTexturedVertexColorMaterial passes the
  // matching numbers.
  texturedLayout_ = createBindGroupLayout({{entry(0, TEXTURE, FRAGMENT), entry(1, TEXTURE, FRAGMENT),
                                            entry(2, SAMPLER, FRAGMENT), entry(3, UNIFORM, FRAGMENT)},
                                           "textured_vertex_color_group_layout"});
  texturedPipelineLayout_ =
      pipelineLayout(reservedLayout2_, texturedLayout_, "forward_textured_vertex_color_pipeline_layout");
  skinnedTexturedPipelineLayout_ =
      pipelineLayout(skinLayout_, texturedLayout_, "forward_skinned_textured_vertex_color_pipeline_layout");

  // 6. Textured vertex colour: skinned, then transparent, then double-sided.
  for (bool skinned : {false, true}) {
    for (bool transparent : {false, true}) {
      for (bool doubleSided : {false, true}) {
        // A skinned, transparent, single-sided variant is named
        // "forward_skinned_textured_vertex_color_transparent_back_face". Unlike the names from
        // modelLabels, the program label here keeps the sidedness.
        const std::string label = std::string("forward_") + (skinned ? "skinned_" : "") + "textured_vertex_color_" +
                                  (transparent ? "transparent_" : "opaque_") +
                                  (doubleSided ? "double_sided" : "back_face");
        _createFamilyPipeline(F::TEXTURED_VERTEX_COLOR, skinned, transparent, doubleSided, label, label + "_rhi",
                              skinned ? kSkinnedMaterialVs : kMaterialVs, "shaders/rhi/forward_textured_vertex_color.fs",
                              skinned ? skinnedTexturedPipelineLayout_ : texturedPipelineLayout_,
                              skinned ? skinnedMaterialSlots : materialSlots);
      }
    }
  }

  // 7. Ground resources, default style, ground pipelines.
  groundLayout_ = createBindGroupLayout({{entry(0, UNIFORM, FRAGMENT)}, "ground_group_layout"});
  groundPipelineLayout_ = pipelineLayout(reservedLayout2_, groundLayout_, "forward_ground_pipeline_layout");
  // The buffer has to exist before the default style is applied below, since setBackgroundSettings
  // skips the upload without it. One buffer and one bind group serve both ground families.
  groundParamsBuffer_ = createBuffer({kGroundBlockSize, BufferUsage::UNIFORM | BufferUsage::COPY_DST, "ground_params"});
  groundBindGroup_ = createBindGroup({groundLayout_, {bufferEntry(0, groundParamsBuffer_, kGroundBlockSize)},
                                      "ground_bind_group"});
  // Gives the ground block defined contents from the start. It also replaces a style chosen before
  // initialisation, so a custom style has to be set after this method.
  setBackgroundSettings(BackgroundSettings{});
  for (const auto& [family, model, fs] : {std::tuple{F::GROUND_PHONG, "phong", "shaders/rhi/forward_ground_phong.fs"},
                                          std::tuple{F::GROUND_PBR, "pbr", "shaders/rhi/forward_ground_pbr.fs"}}) {
    for (bool transparent : {false, true}) {
      for (bool doubleSided : {false, true}) {
        const std::string label = std::string("forward_ground_") + model + "_" +
                                  (transparent ? "transparent_" : "opaque_") +
                                  (doubleSided ? "double_sided" : "back_face");
        // Ground is registered as unskinned only, and keyFor clears the skinned field for ground
        // to match.
        _createFamilyPipeline(family, false, transparent, doubleSided, label, label + "_rhi", kMaterialVs, fs,
                              groundPipelineLayout_, materialSlots);
      }
    }
  }

  // 8. Opaque Phong, the PBR layouts, opaque PBR.
  modelPair(F::PHONG, "phong", false, false, kMaterialVs, kPhongFs, phongPipelineLayout_, materialSlots);
  // Block at 0, eight maps at 1 to 8 and the sampler at 9. The map order has to equal the texture
  // array in updatePbrMaterial.
  pbrLayout_ = createBindGroupLayout(
      {{entry(0, UNIFORM, FRAGMENT), entry(1, TEXTURE, FRAGMENT), entry(2, TEXTURE, FRAGMENT),
        entry(3, TEXTURE, FRAGMENT), entry(4, TEXTURE, FRAGMENT), entry(5, TEXTURE, FRAGMENT),
        entry(6, TEXTURE, FRAGMENT), entry(7, TEXTURE, FRAGMENT), entry(8, TEXTURE, FRAGMENT),
        entry(9, SAMPLER, FRAGMENT)},
       "pbr_material_group_layout"});
  pbrPipelineLayout_ = pipelineLayout(reservedLayout2_, pbrLayout_, "forward_pbr_pipeline_layout");
  modelPair(F::PBR, "pbr", false, false, kMaterialVs, kPbrFs, pbrPipelineLayout_, materialSlots);

  // 9. Transparent pairs.
  modelPair(F::VERTEX_COLOR, "vertex_color", false, true, kVertexColorVs, kVertexColorFs, vertexColorPipelineLayout_,
            vertexColorSlots);
  modelPair(F::VERTEX_COLOR, "skinned_vertex_color", true, true, kSkinnedVertexColorVs, kVertexColorFs,
            skinPipelineLayout_, skinnedVertexColorSlots);
  modelPair(F::PHONG, "phong", false, true, kMaterialVs, kPhongFs, phongPipelineLayout_, materialSlots);
  modelPair(F::PBR, "pbr", false, true, kMaterialVs, kPbrFs, pbrPipelineLayout_, materialSlots);

  // 10. Skinned Phong and PBR.
  skinnedPhongPipelineLayout_ = pipelineLayout(skinLayout_, phongLayout_, "forward_skinned_phong_pipeline_layout");
  skinnedPbrPipelineLayout_ = pipelineLayout(skinLayout_, pbrLayout_, "forward_skinned_pbr_pipeline_layout");
  for (const auto& [family, model, fs, layout] :
       {std::tuple{F::PHONG, "phong", kPhongFs, skinnedPhongPipelineLayout_},
        std::tuple{F::PBR, "pbr", kPbrFs, skinnedPbrPipelineLayout_}}) {
    for (bool transparent : {false, true}) {
      for (bool doubleSided : {false, true}) {
        const std::string stem = std::string("forward_skinned_") + model + (transparent ? "_transparent" : "_opaque");
        _createFamilyPipeline(family, true, transparent, doubleSided,
                              stem + (doubleSided ? "_double_sided_pipeline" : "_pipeline"), stem + "_rhi",
                              kSkinnedMaterialVs, fs, layout, skinnedMaterialSlots);
      }
    }
  }

  // 11. Debug checker.
  for (bool skinned : {false, true}) {
    for (bool transparent : {false, true}) {
      for (bool doubleSided : {false, true}) {
        const std::string stem = std::string("forward_") + (skinned ? "skinned_" : "") + "debug_checker_" +
                                 (transparent ? "transparent" : "opaque");
        // The debug checker has no material resources, so it borrows the layouts whose group 3 is
        // empty, and prepare leaves its material group null. It reads texture coordinates but no
        // tangents.
        _createFamilyPipeline(F::DEBUG_CHECKER, skinned, transparent, doubleSided,
                              stem + (doubleSided ? "_double_sided_pipeline" : "_pipeline"), stem + "_rhi",
                              skinned ? kSkinnedMaterialVs : kMaterialVs, "shaders/rhi/forward_debug_checker.fs",
                              skinned ? skinPipelineLayout_ : vertexColorPipelineLayout_,
                              skinned ? skinnedDebugSlots : debugSlots);
      }
    }
  }

  // 12.
  configureMaterialBindings(texturedLayout_, phongLayout_, pbrLayout_, materialSampler, white, normal);
}

void ForwardPass::configureMaterialBindings(BindGroupLayout* texturedVertexColorLayout, BindGroupLayout* phongLayout,
                                            BindGroupLayout* pbrLayout, Sampler* sampler, Texture* white,
                                            Texture* normal) {
  // Stores borrowed pointers that the update methods use to build bind groups. Layouts must be the
  // ones the pipelines were built with, or the groups would not fit them.
  texturedMaterialLayout_ = texturedVertexColorLayout;
  phongMaterialLayout_ = phongLayout;
  pbrMaterialLayout_ = pbrLayout;
  materialSampler_ = sampler;
  fallbackWhite_ = white;
  fallbackNormal_ = normal;
}

// Maps an instancer to the key its full pipeline was stored under. The branches must agree with
// those in prepare, which choose bind groups and draw method: a mismatch would pair a pipeline
// with the wrong vertex streams or group 3.
RasterPipelineKey ForwardPass::keyFor(const MeshInstancer& instancer, bool transparent) const {
  RasterPipelineKey key;
  key.skinned = instancer.skinned;
  key.transparent = transparent;
  key.doubleSided = instancer.doubleSided;
  key.signature = signature_;
  key.shaderGeneration = shaderGeneration_;
  // An instancer without a material is treated as having no shading model and ends up in the plain
  // vertex-colour family, as does any model not known here.
  const int32_t model = instancer.material ? instancer.material->shadingModel() : Material::kNoModel;
  if (model == Material::kPhongModel) {
    key.family = RasterPipelineFamily::PHONG;
  } else if (model == Material::kPBRModel) {
    key.family = RasterPipelineFamily::PBR;
  } else if (model != Material::kVertexColorModel) {
    key.family = RasterPipelineFamily::VERTEX_COLOR;
  } else {
    switch (instancer.material->vertexColorStyle()) {
      case VertexColorStyle::TEXTURED: key.family = RasterPipelineFamily::TEXTURED_VERTEX_COLOR; break;
      case VertexColorStyle::CHECKERBOARD:
        // The ground family follows the latest background settings, so a change of style takes
        // effect at the next lookup without rebuilding pipelines.
        key.family = groundUsesPbr_ ? RasterPipelineFamily::GROUND_PBR : RasterPipelineFamily::GROUND_PHONG;
        key.skinned = false;  // there are no skinned ground pipelines
        break;
      case VertexColorStyle::DEBUG_CHECKER: key.family = RasterPipelineFamily::DEBUG_CHECKER; break;
      default: key.family = RasterPipelineFamily::VERTEX_COLOR; break;
    }
  }
  return key;
}

GraphicsPipeline* ForwardPass::pipelineFor(const MeshInstancer& instancer, bool transparent) const {
  // Without a signature no pipeline has been registered yet, so a lookup would use an incomplete
  // key.
  if (!signatureSet_) throw std::logic_error("ForwardPass has no initialized render-pass signature");
  return pipelines.get(keyFor(instancer, transparent));
}

// Returns the full pipeline when both features are on, else a variant whose fragment shader is
// compiled without the disabled ones. Variants are built on first use, so the first prepare after
// a feature is switched off may have to create pipelines.
GraphicsPipeline* ForwardPass::_specialisedPipelineFor(const MeshInstancer& instancer, bool transparent) {
  GraphicsPipeline* full = pipelineFor(instancer, transparent);
  RasterPipelineKey key = keyFor(instancer, transparent);
  // One bit per disabled feature. With shadows off and local lights on, the value is
  // kSpecialiseNoShadows alone; with both on it is 0 and no variant is needed.
  key.specialisation = static_cast<uint8_t>((features_.shadows ? 0 : RasterPipelineKey::kSpecialiseNoShadows) |
                                            (features_.localLights ? 0 : RasterPipelineKey::kSpecialiseNoLocalLights));
  if (key.specialisation == 0) return full;
  return specialisedPipelines_.getOrCreate(key, [&] {
    // Starting from the full pipeline's description keeps formats, layouts and vertex streams
    // identical, so the same bind groups and draw calls work with the variant. Only fragment
    // sources and the program name change.
    GraphicsPipelineDesc desc = full->getDesc();
    std::vector<std::string> defines;
    if (!features_.shadows) defines.emplace_back("HX_NO_SHADOWS");
    if (!features_.localLights) defines.emplace_back("HX_NO_LOCAL_LIGHTS");
    for (ShaderStage& stage : desc.shader.stages) {
      if (stage.stage == ShaderType::FRAGMENT) stage.source = ShaderLibrary::withDefines(stage.source, defines);
    }
    // Keeps program names distinct: "forward_phong_rhi" with shadows off becomes
    // "forward_phong_rhi+HX_NO_SHADOWS".
    for (const std::string& define : defines) desc.shader.name += "+" + define;
    std::unique_ptr<GraphicsPipeline> pipeline = device->createGraphicsPipeline(desc);
    PassSupport::requireLinked(*pipeline, desc.shader.name);
    return pipeline;
  });
}

// ---- Material resources ----------------------------------------------------------------

void ForwardPass::setBackgroundSettings(const BackgroundSettings& settings) {
  // Only the value 1 selects PBR ground; any other value means Phong. This is stored even before
  // the buffer exists.
  groundUsesPbr_ = settings.groundShading == 1;
  if (!groundParamsBuffer_) return;
  const GroundBlock block{settings.checkerA,  settings.checkerB,     settings.gridColor,
                          settings.showGrid ? 1.0f : 0.0f,         settings.metallic,
                          settings.roughness, settings.gridScale,    settings.lineWidth,
                          settings.gridEmission, {0.0f, 0.0f}};
  groundParamsBuffer_->setData(&block, sizeof(block), 0);
}

// The buffer goes to the caller's cache entry rather than to ownedBuffers_, so it is released with
// that entry when its material expires.
std::unique_ptr<Buffer> ForwardPass::_paramsBuffer(const char* label, uint64_t size) const {
  return device->createBuffer({size, BufferUsage::UNIFORM | BufferUsage::COPY_DST, label}, nullptr);
}

// Steps 3-5 of every builder: keep the group while the same texture objects
// are bound, else new views and a new group over the fallbacks' stand-ins.
template <typename Entry, size_t N>
BindGroup* ForwardPass::_refreshBindGroup(Entry& entry, BindGroupLayout* layout, Texture* const (&textures)[N],
                                          const char* viewLabel, uint32_t firstTextureBinding,
                                          uint32_t samplerBinding, uint64_t blockSize, uint32_t blockBinding,
                                          const char* groupLabel) {
  // Comparison is by texture identity, and the textures passed in already have fallbacks filled
  // in, so setting or clearing a map counts as a change. New parameter values do not: they are
  // written into the same buffer, which the existing group still refers to.
  uint64_t identities[N];
  for (size_t i = 0; i < N; ++i) identities[i] = PassSupport::textureIdentity(textures[i]);
  if (entry.bindGroup && std::equal(identities, identities + N, entry.textures)) return entry.bindGroup.get();
  // The old group is dropped before the views it refers to are replaced. Should a creation call
  // below throw, the null group also makes the next call rebuild.
  entry.bindGroup.reset();
  BindGroupDesc desc;
  desc.layout = layout;
  desc.label = groupLabel;
  desc.entries.push_back(bufferEntry(blockBinding, entry.params.get(), blockSize));
  for (size_t i = 0; i < N; ++i) {
    TextureViewDesc view;
    view.label = std::string(viewLabel) + std::to_string(i);
    entry.views[i] = device->createTextureView(textures[i], view);
    // Textures take consecutive bindings from the first one. For Phong, with N = 4 and a first
    // binding of 1, they fill 1 to 4 and leave 5 to the sampler.
    desc.entries.push_back(PassSupport::viewEntry(firstTextureBinding + static_cast<uint32_t>(i), entry.views[i].get()));
  }
  desc.entries.push_back(PassSupport::samplerEntry(samplerBinding, materialSampler_));
  entry.bindGroup = device->createBindGroup(desc);
  // Recorded only after the group exists, so the stored identities describe what it really binds.
  std::copy(identities, identities + N, entry.textures);
  return entry.bindGroup.get();
}

BindGroup* ForwardPass::updatePhongMaterial(PhongMaterial& material, const MeshInstancer& instancer) {
  // Alpha mode and cutoff are in the key because they come from the instancer yet live in the
  // material's block. Two instancers sharing a material with cutoffs 0.3 and 0.5 get separate
  // buffers; with one buffer the later write would also affect the earlier draw, since uploads
  // happen before recording.
  PhongResources& entry = phongResources_[{&material, instancer.alphaMode, instancer.alphaCutoff}];
  if (!entry.params) {
    entry.params = _paramsBuffer("phong_material_params", kPhongBlockSize);
    // The token is taken once, when the entry is created, and lets _dropExpiredMaterials notice
    // that the material is gone without touching its address.
    entry.materialAlive = material.lifetimeToken();
  }
  PhongBlock block{};
  put3(block.ambient, material.ambient);
  block.shininess = material.shininess;
  put3(block.diffuse, material.diffuse);
  block.alphaCutoff = instancer.alphaCutoff;
  put3(block.specular, material.specular);
  block.alphaMode = alphaModeValue(instancer.alphaMode);
  // The flags are taken from the material's own pointers, not from the textures after
  // substitution, so the shader can tell a real map from a fallback.
  block.maps[0] = flag(material.diffuseMap);
  block.maps[1] = flag(material.specularMap);
  block.maps[2] = flag(material.alphaMap);
  block.maps[3] = flag(material.normalMap);
  // Uploaded on each call, so edits to the material's values show up at the next prepare without
  // any dirty flag.
  entry.params->setData(&block, sizeof(block), 0);
  const auto orWhite = [&](Texture* t) { return t ? t : fallbackWhite_; };
  Texture* const textures[4] = {orWhite(material.diffuseMap), orWhite(material.specularMap),
                                orWhite(material.alphaMap), material.normalMap ? material.normalMap : fallbackNormal_};
  return _refreshBindGroup(entry, phongMaterialLayout_, textures, "phong_material_view_", 1, 5, kPhongBlockSize, 0,
                           "phong_material_bind_group");
}

BindGroup* ForwardPass::updatePbrMaterial(PBRMaterial& material, const MeshInstancer& instancer) {
  PbrResources& entry = pbrResources_[{&material, instancer.alphaMode, instancer.alphaCutoff}];
  if (!entry.params) {
    entry.params = _paramsBuffer("pbr_material_params", kPbrBlockSize);
    entry.materialAlive = material.lifetimeToken();
  }
  PbrBlock block{};
  block.baseColor = material.baseColor;
  block.metallic = material.metallic;
  block.roughness = material.roughness;
  block.emissiveStrength = material.emissiveStrength;
  block.alphaCutoff = instancer.alphaCutoff;
  put3(block.emissiveColor, material.emissiveColor);
  block.alphaMode = alphaModeValue(instancer.alphaMode);
  // This order fixes both flag positions and bindings. A material with only ormTexture, index 6,
  // sets maps1[2] to 1 and has that texture at binding 7; the other bindings get fallbacks.
  const Texture* maps[8] = {material.baseColorTexture, material.normalTexture, material.metallicRoughnessTexture,
                            material.metallicTexture,  material.roughnessTexture, material.aoTexture,
                            material.ormTexture,       material.emissiveTexture};
  for (int i = 0; i < 4; ++i) block.maps0[i] = flag(maps[i]), block.maps1[i] = flag(maps[4 + i]);
  entry.params->setData(&block, sizeof(block), 0);
  const auto orWhite = [&](Texture* t) { return t ? t : fallbackWhite_; };
  // Same order as maps above; swapping entries in one array alone would make the flags describe
  // the wrong textures. The normal map gets its own fallback, as white would decode to a tilted
  // normal.
  Texture* const textures[8] = {orWhite(material.baseColorTexture),
                                material.normalTexture ? material.normalTexture : fallbackNormal_,
                                orWhite(material.metallicRoughnessTexture),
                                orWhite(material.metallicTexture),
                                orWhite(material.roughnessTexture),
                                orWhite(material.aoTexture),
                                orWhite(material.ormTexture),
                                orWhite(material.emissiveTexture)};
  return _refreshBindGroup(entry, pbrMaterialLayout_, textures, "pbr_material_view_", 1, 9, kPbrBlockSize, 0,
                           "pbr_material_bind_group");
}

BindGroup* ForwardPass::updateTexturedVertexColorMaterial(const MeshInstancer& instancer) {
  // Keyed by instancer rather than material, because these textures come from the instancer's own
  // overrides.
  TexturedVertexColorResources& entry = texturedResources_[&instancer];
  if (!entry.params) entry.params = _paramsBuffer("textured_vertex_color_params", kTexturedBlockSize);
  Texture* base = overrideTexture(instancer, kBaseTextureSlot);
  Texture* normal = overrideTexture(instancer, kNormalTextureSlot);
  // Normal mapping is switched on only if there is both a normal override and tangent data, since
  // the tangent frame cannot be built without tangents. The override is still bound when the flag
  // is 0.
  const TexturedBlock block{normal && instancer.hasTangents ? 1.0f : 0.0f, alphaModeValue(instancer.alphaMode),
                            instancer.alphaCutoff, 0.0f};
  entry.params->setData(&block, sizeof(block), 0);
  Texture* const textures[2] = {base ? base : fallbackWhite_, normal ? normal : fallbackNormal_};
  return _refreshBindGroup(entry, texturedMaterialLayout_, textures, "textured_vertex_color_view_", 0, 2,
                           kTexturedBlockSize, 3, "textured_vertex_color_bind_group");
}

const ForwardPass::PhongResources* ForwardPass::phongResources(const PhongMaterial* material, AlphaMode mode,
                                                               float cutoff) const {
  // A pure lookup that creates nothing and returns null for a combination not yet prepared. Do not
  // keep the pointer across a call to prepare, which may erase the entry.
  auto it = phongResources_.find({material, mode, cutoff});
  return it == phongResources_.end() ? nullptr : &it->second;
}

const ForwardPass::PbrResources* ForwardPass::pbrResources(const PBRMaterial* material, AlphaMode mode,
                                                           float cutoff) const {
  auto it = pbrResources_.find({material, mode, cutoff});
  return it == pbrResources_.end() ? nullptr : &it->second;
}

// A destroyed material's entry would keep GPU objects forever, and a new
// material at its address would inherit its views.
void ForwardPass::_dropExpiredMaterials() {
  // Runs before prepare looks anything up, so an expired entry cannot be matched by a new material
  // that happens to reuse the address.
  std::erase_if(phongResources_, [](const auto& e) { return e.second.materialAlive.expired(); });
  std::erase_if(pbrResources_, [](const auto& e) { return e.second.materialAlive.expired(); });
}

// ---- Per frame ---------------------------------------------------------------------------

ForwardPass::PreparedDraws ForwardPass::prepare(const std::vector<MeshInstancer*>& instancers, bool transparent) {
  _dropExpiredMaterials();
  PreparedDraws out;
  out.draws.reserve(instancers.size());
  out.skinBindGroups.reserve(instancers.size());
  const char* skinLabel = transparent ? "transparent_skin_bind_group" : "forward_skin_bind_group";
  for (MeshInstancer* instancer : instancers) {
    Material* material = instancer->material;
    const int32_t model = material->shadingModel();
    // The style is asked for only under the vertex-colour model, so the textured, ground and
    // checker branches below cannot apply to Phong or PBR materials.
    const VertexColorStyle style =
        model == Material::kVertexColorModel ? material->vertexColorStyle() : VertexColorStyle::UNTEXTURED;
    const bool textured = style == VertexColorStyle::TEXTURED;
    const bool ground = style == VertexColorStyle::CHECKERBOARD;
    const bool debugChecker = style == VertexColorStyle::DEBUG_CHECKER;
    PreparedDraw draw{instancer, _specialisedPipelineFor(*instancer, transparent), nullptr, nullptr, 0, false};
    const auto texturedGroup = [&] {
      draw.materialGroup = updateTexturedVertexColorMaterial(*instancer);
      draw.needsTangents = overrideTexture(*instancer, kNormalTextureSlot) != nullptr;
    };
    // Call only when hasModel is true: whatever is not Phong is cast to PBRMaterial without a
    // check.
    const auto modelGroup = [&] {
      if (model == Material::kPhongModel) {
        auto& phong = static_cast<PhongMaterial&>(*material);
        draw.materialGroup = updatePhongMaterial(phong, *instancer);
        draw.needsTangents = phong.normalMap != nullptr;
      } else {
        auto& pbr = static_cast<PBRMaterial&>(*material);
        draw.materialGroup = updatePbrMaterial(pbr, *instancer);
        draw.needsTangents = pbr.normalTexture != nullptr;
      }
    };
    const bool hasModel = model == Material::kPhongModel || model == Material::kPBRModel;
    if (instancer->skinned && ground) {
      // There is no skinned ground pipeline: drawn as plain (bind-pose) ground.
      if (warnedSkinnedGround_.insert(instancer).second) {
        std::cerr << "Warning: " << name << " draws a skinned CHECKERBOARD renderable as unskinned ground\n";
      }
    }
    // Skinned ground falls through to the unskinned branches, in step with keyFor clearing the
    // skinned field.
    if (instancer->skinned && !ground) {
      BindGroupDesc skin;
      skin.layout = skinLayout_;
      skin.label = skinLabel;
      Buffer* bones = instancer->skinningMatrixBuffer.get();
      skin.entries.push_back(bufferEntry(0, bones, bones ? bones->getSize() : 0));
      // The returned PreparedDraws owns the skin groups and the draw only points at one, so the
      // result must be kept until recording is done. They are rebuilt on each call and thus use
      // the instancer's current matrix buffer.
      draw.skinGroup = out.skinBindGroups.emplace_back(device->createBindGroup(skin)).get();
      // The draw kinds are 0 for plain vertex colour, 1 for unskinned material streams, 2 for
      // skinned vertex colour and 3 for skinned material streams. Kind 2 stands unless a branch
      // below finds a need for texture coordinates.
      draw.kind = 2;
      if (textured) {
        draw.kind = 3;
        texturedGroup();
      } else if (debugChecker) {
        draw.kind = 3;
      } else if (hasModel) {
        draw.kind = 3;
        modelGroup();
      }
    } else if (debugChecker) {
      draw.kind = 1;
    } else if (ground) {
      draw.kind = 1;
      draw.materialGroup = groundBindGroup_;
    } else if (textured) {
      draw.kind = 1;
      texturedGroup();
    } else if (hasModel) {
      draw.kind = 1;
      modelGroup();
    }
    // An unskinned instancer that matched no branch keeps kind 0 and no material group, which fits
    // the plain vertex-colour pipeline.
    out.draws.push_back(draw);
  }
  return out;
}

// Replays prepared draws in order inside a render pass the caller has begun, whose formats and
// sample count must match the pass signature. It changes no state of this object.
void ForwardPass::record(RenderPassEncoder& pass, const PreparedDraws& draws, BindGroup* shadowSamplingGroup) const {
  for (const PreparedDraw& draw : draws.draws) {
    pass.setPipeline(draw.pipeline);
    pass.setBindGroup(0, frameBindGroup_);
    pass.setBindGroup(1, shadowSamplingGroup);
    // Groups 2 and 3 are bound only when the draw has them. Where one is null, the pipeline's
    // layout has an empty group in that place, so a group left over from an earlier draw is not
    // read.
    if (draw.skinGroup) pass.setBindGroup(2, draw.skinGroup);
    if (draw.materialGroup) pass.setBindGroup(3, draw.materialGroup);
    // The kind selects the instancer method that binds the vertex streams the pipeline was built
    // for. A new kind needs its own case, as the default takes every other value as a skinned
    // material draw.
    switch (draw.kind) {
      case 0: draw.instancer->recordForwardDraw(pass); break;
      case 1: draw.instancer->recordMaterialDraw(pass, true, draw.needsTangents, false); break;
      case 2: draw.instancer->recordSkinnedForwardDraw(pass); break;
      default: draw.instancer->recordSkinnedMaterialDraw(pass, draw.needsTangents); break;
    }
  }
}

}  // namespace HX
