// retarget_bvh: puts a BVH motion onto a URDF or MJCF humanoid through
// full-body IK and writes what came of it.
//
//   retarget_bvh <motion.bvh> <robot.urdf|robot.xml> <joint map> <output dir> [--frames N] [--threads T]
//                [--ik-settings retarget|default]
//
// --ik-settings default solves with the IK's default settings (also the
// Python functions' defaults), to show what the retarget settings mend; the
// Python example passes the retarget settings.
//
// Writes <output dir>/robot_motion.csv (the robot's q per frame, within its
// joint limits) and <output dir>/contact_sheet.png (8 frames, front and side),
// and prints the residuals per effector before and after the joint limits.

#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "animation/full_body_ik.h"
#include "asset/bvh_loader.h"
#include "examples/retarget_bvh/contact_sheet.h"
#include "examples/retarget_bvh/retargeting.h"

namespace {

constexpr const char* kUsage =
    "usage: retarget_bvh <motion.bvh> <robot.urdf|robot.xml> <joint map> <output dir> [--frames N] [--threads T]\n"
    "                    [--ik-settings retarget|default]\n";

int positiveInt(std::string_view option, std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) {
    throw std::invalid_argument(std::string(option) + " expects a positive integer, got '" + std::string(text) + "'");
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace HX;
  if (argc < 5 || (argc - 5) % 2 != 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    int frames = -1;
    int threads = 0;
    Animation::FullBodyIKConfig config = Examples::retargetIKConfig();
    for (int i = 5; i < argc; i += 2) {
      const std::string_view option = argv[i];
      if (option == "--frames") {
        frames = positiveInt(option, argv[i + 1]);
      } else if (option == "--threads") {
        threads = positiveInt(option, argv[i + 1]);
      } else if (option == "--ik-settings") {
        const std::string_view settings = argv[i + 1];
        if (settings != "retarget" && settings != "default") {
          throw std::invalid_argument("--ik-settings expects retarget or default, got '" + std::string(settings) + "'");
        }
        config = settings == "default" ? Animation::FullBodyIKConfig{} : Examples::retargetIKConfig();
      } else {
        throw std::invalid_argument("unknown option '" + std::string(option) + "'\n" + kUsage);
      }
    }
    if (threads > 0) config.numThreads = threads;
    const Animation::SkeletonMotion human = Asset::BVHLoader::loadMotion(argv[1], 1.0f, false);
    const Asset::ArticulationDesc robot = Examples::loadRobot(argv[2]);
    const Examples::RetargetProblem problem =
        Examples::buildRetargetProblem(human, robot, Examples::readJointMap(argv[3]), frames);
    const Examples::RetargetResult result = Examples::retarget(problem, robot, config);

    const std::filesystem::path out = argv[4];
    std::filesystem::create_directories(out);
    Examples::writeJointMotionCsv((out / "robot_motion.csv").string(), result.jointMotion);
    Examples::writeContactSheet((out / "contact_sheet.png").string(), problem, result);
    std::fputs(Examples::retargetSummary(problem, result).c_str(), stdout);
    std::printf("Wrote %s and %s\n", (out / "robot_motion.csv").c_str(), (out / "contact_sheet.png").c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "retarget_bvh: %s\n", e.what());
    return 1;
  }
}
