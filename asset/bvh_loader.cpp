#include "asset/bvh_loader.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "asset/file_contents.h"

namespace HX::Asset {
namespace {

using HX::Animation::SkeletonMotion;
using HX::Animation::SkeletonTree;

// Channel codes in file order of the six BVH channel names.
enum Channel : int { kXposition = 0, kYposition, kZposition, kXrotation, kYrotation, kZrotation };
constexpr std::string_view kChannelNames[] = {"Xposition", "Yposition", "Zposition",
                                              "Xrotation", "Yrotation", "Zrotation"};

// Upper bound on the rotation values of one converted motion (4 GiB of
// floats): a small hostile file can declare few channels over many joints and
// frames, and the output grows with their product.
constexpr uint64_t kMaxMotionRotationValues = uint64_t{1} << 30;

// Shortest frame time accepted, in seconds (a frame rate of 1 MHz): shorter
// ones come from broken exporters and make the frame rate overflow.
constexpr float kMinFrameTime = 1e-6f;

// Largest distance, in scaled length units, of any joint from the skeleton's
// origin (root translation plus the offsets along the chain). Far beyond any
// real skeleton, it keeps poses and their squared lengths finite in single
// precision.
constexpr double kMaxReach = 1e18;

constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kArmatureTolerance = 1e-5f;

struct BVHJoint {
  std::string name;
  int parent = -1;
  Eigen::Vector3f offset = Eigen::Vector3f::Zero();  // scaled
  std::vector<int> channels;                          // Channel codes, listed order

  bool hasPositionChannel() const {
    for (const int c : channels)
      if (c <= kZposition) return true;
    return false;
  }
};

struct BVHParsedData {
  std::vector<BVHJoint> joints;  // depth-first pre-order; joint 0 is the root
  int frameCount = 0;
  float frameTime = 0.0f;            // seconds per frame
  std::vector<float> channelValues;  // frameCount x total channels, unscaled
  std::vector<std::string> warnings;
};

bool isBvhSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool endsToken(char c) { return isBvhSpace(c) || c == '{' || c == '}'; }

// The file text and a read position. Tokens are views into `text`, which
// never changes during a parse.
struct TokenStream {
  std::string text;
  size_t pos = 0;

  // Skips white space; false at the end of the text.
  bool skipWhitespace() {
    while (pos < text.size() && isBvhSpace(text[pos])) ++pos;
    return pos < text.size();
  }

  std::string_view next() {
    if (!skipWhitespace()) throw std::runtime_error("BVH: unexpected end of file");
    const size_t begin = pos;
    if (text[pos] == '{' || text[pos] == '}') {
      ++pos;
    } else {
      while (pos < text.size() && !endsToken(text[pos])) ++pos;
    }
    return std::string_view(text).substr(begin, pos - begin);
  }

  void expect(std::string_view keyword) {
    const std::string_view token = next();
    if (token != keyword) throw std::runtime_error(fmt::format("BVH: expected '{}', got '{}'", keyword, token));
  }

  // The whole token must convert, within float range (std::stof's rules,
  // without its locale dependence).
  float nextFloat(const std::string& label) {
    const std::string_view token = next();
    float v = 0.0f;
    if (!convertsWhole(token, v))
      throw std::runtime_error(fmt::format("BVH: expected float for {}, got '{}'", label, token));
    return v;
  }

  // Base 10, the whole token, within int range (std::stoi's rules).
  int nextInt(const std::string& label) {
    const std::string_view token = next();
    int v = 0;
    if (!convertsWhole(token, v))
      throw std::runtime_error(fmt::format("BVH: expected integer for {}, got '{}'", label, token));
    return v;
  }

 private:
  // Accepts an optional leading '+' as the C conversions do.
  template <class T>
  static bool convertsWhole(std::string_view token, T& value) {
    if (token.size() > 1 && token.front() == '+' && token[1] != '-') token.remove_prefix(1);
    const char* end = token.data() + token.size();
    const auto [ptr, ec] = std::from_chars(token.data(), end, value);
    return ec == std::errc() && ptr == end && !token.empty();
  }
};

Eigen::Vector3f readOffset(TokenStream& stream, const char* labelPrefix) {
  Eigen::Vector3f v;
  for (int i = 0; i < 3; ++i) v[i] = stream.nextFloat(fmt::format("{} {}", labelPrefix, "xyz"[i]));
  return v;
}

// Offsets (scaled) must be finite; End Site offsets too, although they are
// dropped, since a non-finite one marks a broken file.
void checkOffset(const Eigen::Vector3f& offset, const char* what, const std::string& jointName) {
  if (!offset.allFinite()) {
    throw std::runtime_error(fmt::format("BVH: {} of joint '{}' is not finite: {} {} {}", what, jointName, offset.x(),
                                         offset.y(), offset.z()));
  }
}

void readChannels(TokenStream& stream, BVHJoint& joint) {
  const int count = stream.nextInt("CHANNELS count");
  if (count < 0)
    throw std::runtime_error(fmt::format("BVH: negative CHANNELS count {} for joint '{}'", count, joint.name));
  // Not reserved by `count`: the tokens below bound what is stored.
  for (int i = 0; i < count; ++i) {
    const std::string_view name = stream.next();
    int code = 0;
    while (code < 6 && kChannelNames[code] != name) ++code;
    if (code == 6) throw std::runtime_error(fmt::format("BVH: unsupported channel '{}'", name));
    joint.channels.push_back(code);
  }
}

// Parses one joint block, from its opening brace to its closing brace, with
// every block nested in it. Nesting is followed with an explicit stack, so a
// deeply nested file cannot overflow the call stack. Warnings of a block are
// added when its closing brace is read (a child's before its parent's).
void parseJointBlock(TokenStream& stream, BVHParsedData& data, const std::string& name, int parentIndex,
                     float scale) {
  struct OpenBlock {
    int joint;
    bool sawOffset = false;
    bool sawChannels = false;
  };
  std::vector<OpenBlock> open;
  const auto openJoint = [&](std::string jointName, int parent) {
    data.joints.push_back(BVHJoint{std::move(jointName), parent, Eigen::Vector3f::Zero(), {}});
    open.push_back({static_cast<int>(data.joints.size()) - 1});
    stream.expect("{");
  };

  openJoint(name, parentIndex);
  while (!open.empty()) {
    const std::string_view token = stream.next();
    OpenBlock& block = open.back();
    if (token == "}") {
      const std::string& jointName = data.joints[block.joint].name;
      if (!block.sawOffset) data.warnings.push_back(fmt::format("joint '{}' has no OFFSET; using zero", jointName));
      if (!block.sawChannels) data.warnings.push_back(fmt::format("joint '{}' has no CHANNELS", jointName));
      open.pop_back();
    } else if (token == "OFFSET") {
      BVHJoint& joint = data.joints[block.joint];
      joint.offset = readOffset(stream, "OFFSET") * scale;
      checkOffset(joint.offset, "OFFSET", joint.name);
      block.sawOffset = true;
    } else if (token == "CHANNELS") {
      readChannels(stream, data.joints[block.joint]);
      block.sawChannels = true;
    } else if (token == "JOINT") {
      const int parent = block.joint;
      openJoint(std::string(stream.next()), parent);  // invalidates `block`
    } else if (token == "End") {
      stream.expect("Site");
      stream.expect("{");
      stream.expect("OFFSET");
      checkOffset(readOffset(stream, "End Site OFFSET"), "End Site OFFSET", data.joints[block.joint].name);
      stream.expect("}");
    } else {
      throw std::runtime_error(fmt::format("BVH: unexpected hierarchy token '{}'", token));
    }
  }
}

BVHParsedData parseBVH(const std::string& path, float scale) {
  FileContents file = readFileContents(path);
  switch (file.status) {
    case FileContents::Status::OpenFailed:
      throw std::runtime_error(fmt::format("Failed to open BVH file: {}: {}", path, file.problem));
    case FileContents::Status::Empty: throw std::runtime_error(fmt::format("BVH file is empty: {}", path));
    case FileContents::Status::ReadFailed: throw std::runtime_error(fmt::format("Failed to read BVH file: {}", path));
    case FileContents::Status::Ok: break;
  }
  TokenStream stream{std::move(file.bytes), 0};
  BVHParsedData data;

  stream.expect("HIERARCHY");
  stream.expect("ROOT");
  parseJointBlock(stream, data, std::string(stream.next()), -1, scale);

  stream.expect("MOTION");
  stream.expect("Frames:");
  data.frameCount = stream.nextInt("Frames");
  stream.expect("Frame");
  stream.expect("Time:");
  data.frameTime = stream.nextFloat("Frame Time");
  if (data.frameCount < 1) throw std::runtime_error(fmt::format("BVH: frame count must be positive, got {}", data.frameCount));
  if (!(data.frameTime > 0.0f))
    throw std::runtime_error(fmt::format("BVH: frame time must be positive, got {} s", data.frameTime));
  if (!(data.frameTime >= kMinFrameTime && data.frameTime <= FLT_MAX)) {
    throw std::runtime_error(fmt::format("BVH: frame time {} s is out of range (finite and at least {} s)",
                                         data.frameTime, kMinFrameTime));
  }

  // Joints come parent first, so one pass gives every joint's reach.
  std::vector<double> reach(data.joints.size());
  for (size_t j = 0; j < data.joints.size(); ++j) {
    const BVHJoint& joint = data.joints[j];
    reach[j] = (joint.parent < 0 ? 0.0 : reach[joint.parent]) + joint.offset.cast<double>().norm();
    if (reach[j] > kMaxReach) {
      throw std::runtime_error(fmt::format("BVH: OFFSET of joint '{}' puts it {:g} from the root, beyond {:g}",
                                           joint.name, reach[j], kMaxReach));
    }
  }

  // Channel codes of one frame, in value order.
  std::vector<int> frameChannels;
  for (const BVHJoint& j : data.joints) frameChannels.insert(frameChannels.end(), j.channels.begin(), j.channels.end());
  const uint64_t channelsPerFrame = frameChannels.size();
  if (channelsPerFrame == 0) throw std::runtime_error("BVH: hierarchy has no animated channels");
  // Every value is finite, and a position (scaled) within the reach bound.
  const auto checkValue = [&](float value, uint64_t c, int frame) {
    const int code = frameChannels[c];
    if (std::isfinite(value) && (code > kZposition || std::abs(double(value) * scale) <= kMaxReach)) return;
    size_t j = 0;
    for (uint64_t first = 0; first + data.joints[j].channels.size() <= c; ++j) first += data.joints[j].channels.size();
    throw std::runtime_error(fmt::format("BVH: invalid {} value {} for joint '{}' at frame {}", kChannelNames[code],
                                         value, data.joints[j].name, frame));
  };

  // The declared value count is only trusted as far as the remaining text can
  // hold it: n values take at least 2n - 1 characters.
  const uint64_t declared = uint64_t(data.frameCount) * channelsPerFrame;
  const uint64_t storable = (stream.text.size() - stream.pos + 1) / 2;
  data.channelValues.reserve(static_cast<size_t>(std::min(declared, storable)));
  for (int f = 0; f < data.frameCount; ++f) {
    for (uint64_t c = 0; c < channelsPerFrame; ++c) {
      if (!stream.skipWhitespace()) throw std::runtime_error(fmt::format("BVH: missing channel data at frame {}", f));
      const float value = stream.nextFloat("motion channel");
      checkValue(value, c, f);
      data.channelValues.push_back(value);
    }
  }
  if (stream.skipWhitespace()) data.warnings.push_back("BVH has extra tokens after expected motion data");
  return data;
}

SkeletonTree makeSkeletonTree(const BVHParsedData& data, bool hasArmatureJoint) {
  const std::vector<BVHJoint>& joints = data.joints;
  if (hasArmatureJoint) {
    if (joints.size() < 2) throw std::runtime_error("BVH: armature joint has no skeleton child");
    size_t children = 0;
    for (size_t i = 1; i < joints.size(); ++i) children += joints[i].parent == 0;
    if (children != 1 || joints[1].parent != 0)
      throw std::runtime_error("BVH: armature joint must have exactly one direct skeleton child");
  }
  const size_t first = hasArmatureJoint ? 1 : 0;
  const size_t count = joints.size() - first;
  std::vector<std::string> names;
  std::vector<int> parents;
  std::vector<Eigen::Vector3f> translations;
  std::vector<Eigen::Quaternionf> rotations(count, Eigen::Quaternionf::Identity());
  std::vector<int> jointCounts;
  names.reserve(count);
  parents.reserve(count);
  translations.reserve(count);
  jointCounts.reserve(count);
  for (size_t i = first; i < joints.size(); ++i) {
    const BVHJoint& j = joints[i];
    names.push_back(j.name);
    parents.push_back(hasArmatureJoint ? j.parent - 1 : j.parent);
    // The armature's child becomes the root; its offset reaches the motion as
    // root translation instead.
    translations.push_back(hasArmatureJoint && i == 1 ? Eigen::Vector3f::Zero() : j.offset);
    jointCounts.push_back(j.channels.empty() ? 0 : 1);
  }
  return SkeletonTree(std::move(names), std::move(parents), std::move(translations), std::move(rotations),
                      std::move(jointCounts));
}

SkeletonMotion makeMotion(const std::string& path, BVHParsedData& data, float scale, bool hasArmatureJoint) {
  auto tree = std::make_shared<const SkeletonTree>(makeSkeletonTree(data, hasArmatureJoint));
  const std::vector<BVHJoint>& joints = data.joints;
  const size_t fileJoints = joints.size();
  const size_t first = hasArmatureJoint ? 1 : 0;
  const size_t resultJoints = fileJoints - first;
  const size_t frames = static_cast<size_t>(data.frameCount);
  const uint64_t rotationValues = 4 * uint64_t(frames) * uint64_t(resultJoints);
  if (rotationValues > kMaxMotionRotationValues) {
    throw std::runtime_error(fmt::format("BVH: motion of {} frames x {} joints is too large ({} rotation values, limit {})",
                                         frames, resultJoints, rotationValues, kMaxMotionRotationValues));
  }

  std::vector<float> rootTranslations;
  std::vector<float> rotationsWxyz;
  rootTranslations.reserve(3 * frames);
  rotationsWxyz.reserve(static_cast<size_t>(rotationValues));
  std::vector<bool> positionAnimated(fileJoints);
  for (size_t j = 0; j < fileJoints; ++j) positionAnimated[j] = joints[j].hasPositionChannel();

  std::vector<Eigen::Quaternionf> pose(resultJoints);
  const float* cursor = data.channelValues.data();
  for (size_t f = 0; f < frames; ++f) {
    std::fill(pose.begin(), pose.end(), Eigen::Quaternionf::Identity());
    Eigen::Vector3f root = Eigen::Vector3f::Zero();
    for (size_t j = 0; j < fileJoints; ++j) {
      const BVHJoint& joint = joints[j];
      Eigen::Vector3f position = Eigen::Vector3f::Zero();
      Eigen::Quaternionf rotation = Eigen::Quaternionf::Identity();
      for (const int channel : joint.channels) {
        const float value = *cursor++;
        if (channel <= kZposition) {
          position[channel] = value * scale;
        } else {
          // Intrinsic order: each listed axis multiplies on the right.
          const float half = value * kDegreesToRadians * 0.5f;
          Eigen::Quaternionf axis(std::cos(half), 0.0f, 0.0f, 0.0f);
          axis.vec()[channel - kXrotation] = std::sin(half);
          rotation = rotation * axis;
        }
      }
      if (hasArmatureJoint && j == 0) {
        const float angle = 2.0f * std::atan2(rotation.vec().norm(), std::abs(rotation.w()));
        // Written to reject NaN too.
        if (!(position.norm() <= kArmatureTolerance) || !(angle <= kArmatureTolerance))
          throw std::runtime_error(fmt::format("BVH: armature joint '{}' must have identity animation", joint.name));
        continue;
      }
      if (j == first) {
        root = positionAnimated[j] ? position : joint.offset;
      } else if (f == 0 && positionAnimated[j]) {
        data.warnings.push_back(fmt::format(
            "joint '{}' has animated position channels; SkeletonMotion stores only root translation, so non-root "
            "position animation is ignored",
            joint.name));
      }
      const float norm = rotation.norm();
      pose[j - first] = norm <= 1e-6f ? Eigen::Quaternionf::Identity() : Eigen::Quaternionf(rotation.coeffs() / norm);
    }
    rootTranslations.insert(rootTranslations.end(), {root.x(), root.y(), root.z()});
    for (const Eigen::Quaternionf& q : pose) rotationsWxyz.insert(rotationsWxyz.end(), {q.w(), q.x(), q.y(), q.z()});
  }
  return SkeletonMotion(std::move(tree), 1.0f / data.frameTime, path, std::move(rootTranslations),
                        std::move(rotationsWxyz));
}

// Runs one import stage and names the file in its "BVH: ..." refusals: the
// stages see the text, not where it came from.
template <class Stage>
auto namingTheFile(const std::string& path, Stage&& stage) -> decltype(stage()) {
  try {
    return stage();
  } catch (const std::runtime_error& e) {
    const std::string_view what = e.what();
    if (what.rfind("BVH: ", 0) != 0) throw;
    throw std::runtime_error(fmt::format("{} in '{}'", what, path));
  }
}

void printWarnings(const std::string& path, const ImportDiagnostics& diagnostics) {
  printImportDiagnostics("BVHLoader", path, diagnostics);
}

}  // namespace

SkeletonTree BVHLoader::loadSkeleton(const std::string& path, float scale, bool hasArmatureJoint) {
  return namingTheFile(path, [&] { return makeSkeletonTree(parseBVH(path, scale), hasArmatureJoint); });
}

SkeletonMotion BVHLoader::loadMotion(const std::string& path, float scale, bool hasArmatureJoint) {
  BVHParsedData data;
  SkeletonMotion motion = namingTheFile(path, [&] {
    data = parseBVH(path, scale);
    return makeMotion(path, data, scale, hasArmatureJoint);
  });
  printWarnings(path, ImportDiagnostics{std::move(data.warnings)});
  return motion;
}

BVHImportResult BVHLoader::parse(const std::string& path, float scale, bool hasArmatureJoint) {
  BVHParsedData data;
  SkeletonMotion motion = namingTheFile(path, [&] {
    data = parseBVH(path, scale);
    return makeMotion(path, data, scale, hasArmatureJoint);
  });
  BVHImportResult result{std::move(motion), ImportDiagnostics{std::move(data.warnings)}, data.frameCount,
                         data.frameTime, 1.0f / data.frameTime};
  printWarnings(path, result.diagnostics);
  return result;
}

}  // namespace HX::Asset
