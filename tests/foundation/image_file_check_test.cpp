// What the image-file check lets through to the decoder and what it refuses,
// on small files and on inputs kept from fuzzing that made the decoder
// allocate gigabytes or write past its tables.

#include "foundation/image_file_check.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "test_support.h"

namespace HX::Foundation {
namespace {

void appendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

// A 4 x 2 grey gradient: pixel (x, y) = 30 x + 100 y.
const std::vector<uint8_t> kGrey = {0, 30, 60, 90, 100, 130, 160, 190};

std::string greyPng() {
  std::string out;
  stbi_write_png_to_func(appendBytes, &out, 4, 2, 1, kGrey.data(), 4);
  return out;
}

std::string greyJpeg() {
  std::string out;
  stbi_write_jpg_to_func(appendBytes, &out, 4, 2, 1, kGrey.data(), 100);
  return out;
}

// A kept fuzz input of the height-map target; its first byte chose the
// target's options and is not part of the image.
std::string heightmapFuzzInput(const std::string& name) {
  std::ifstream in("tests/asset/fuzz_regressions/heightmap/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return bytes.empty() ? bytes : bytes.substr(1);
}

struct CheckCase {
  const char* name;
  std::string bytes;
  std::string problem;  // the refusal's reason, or "" when the bytes may be decoded
};

class ImageFileCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ImageFileCheck, RefusesExactlyTheHostileFilesAndDecodesTheRest) {
  const CheckCase& c = GetParam();
  const std::optional<std::string> problem = imageFileProblem(c.bytes);
  EXPECT_EQ(problem.value_or(""), c.problem);
  const DecodedImage image = decodeImageFile(c.bytes, 0, false);
  if (problem) {
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.problem, *problem);
    EXPECT_EQ(image.width, 0);
  } else if (image.pixels) {
    EXPECT_GT(image.width, 0);
    EXPECT_TRUE(image.problem.empty());
  } else {
    EXPECT_FALSE(image.problem.empty());  // the decoder's own reason
  }
}

std::string truncated(std::string bytes, size_t size) { return bytes.substr(0, size); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageFileCheck,
    ::testing::Values(
        CheckCase{"GoodPng", greyPng(), ""}, CheckCase{"GoodJpeg", greyJpeg(), ""},
        CheckCase{"NotAnImage", "definitely not an image", ""},
        CheckCase{"BinaryPgmWithComments", std::string("P5\n# c\n3 2\n255\n\x00\x0a\x14\x1e\x28\x32", 21), ""},
        // Kept fuzz inputs: the decoder allocated a chunk's declared 1.2 GB
        // before reading it, and wrote past a Huffman table's code lengths.
        CheckCase{"FuzzPngOverlongChunk", heightmapFuzzInput("oom-b755e333dcc227592a206f1b90bc3cb436211e92"),
                  "PNG chunk 'IDAT' at byte 83 declares 1224736806 bytes, but only 0 follow"},
        CheckCase{"FuzzJpegHuffmanOverfull", heightmapFuzzInput("crash-2a0c8306e729dac90b6aace5b888f29f0412df83"),
                  "JPEG Huffman table 0/0 at byte 6 declares 451 codes (at most 256)"},
        CheckCase{"JpegHuffmanTableOverfull", std::string("\xff\xd8\xff\xc4\x00\x13\x00", 7) + std::string(16, '\x20'),
                  "JPEG Huffman table 0/0 at byte 6 declares 512 codes (at most 256)"},
        CheckCase{"TruncatedPng", truncated(greyPng(), 45), "PNG chunk 'IDAT' at byte 33 declares 18 bytes, but only 4 follow"},
        CheckCase{"TruncatedJpegHeader", truncated(greyJpeg(), 30), ""},
        CheckCase{"PnmNumberOverflow", "P5\n\n421 0999999999999999999606\n255\n\x01\x02", "PNM header number out of range"},
        CheckCase{"PnmTruncatedPixels", "P5 3 2 255\n\x01\x02\x03", "PNM pixel data truncated"},
        // An uncompressed TGA header announcing 20000 x 20000 pixels: the
        // decoder allocates 1.2 GB and fills it pixel by pixel.
        CheckCase{"ImpossibleDimensions", std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x20\x4e\x20\x4e\x18\0", 18) + "rgb",
                  "a 20000x20000 image cannot be stored in 21 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImageFileDecode, PixelsComeBackTopFirstOrFlippedWithTheChannelsAsked) {
  const std::string png = greyPng();
  const DecodedImage top = decodeImageFile(png, 0, false);
  ASSERT_NE(top.pixels, nullptr) << top.problem;
  EXPECT_EQ(std::vector<uint8_t>(top.pixels.get(), top.pixels.get() + 8), kGrey);
  const DecodedImage flipped = decodeImageFile(png, 4, true);
  ASSERT_NE(flipped.pixels, nullptr);
  EXPECT_EQ(flipped.channels, 1);  // as stored
  EXPECT_EQ(flipped.pixels.get()[0], 100);
  EXPECT_EQ(flipped.pixels.get()[3], 255);  // alpha filled in
  const DecodedImage jpeg = decodeImageFile(greyJpeg(), 0, false);
  ASSERT_NE(jpeg.pixels, nullptr) << jpeg.problem;
  EXPECT_EQ(jpeg.width, 4);
  EXPECT_EQ(jpeg.height, 2);
}

TEST(ImageFileDecode, FilesThatCannotBeReadSayWhy) {
  const HX::Test::TempDir dir;
  const std::filesystem::path empty = dir.path() / "empty.png";
  std::ofstream(empty).close();
  EXPECT_EQ(loadImageFile((dir.path() / "absent.png").string(), 0, false).problem, "can't fopen");
  EXPECT_EQ(loadImageFile(dir.path().string(), 0, false).problem, "can't fopen");
  EXPECT_EQ(loadImageFile(empty.string(), 0, false).problem, "empty file");
  const std::filesystem::path good = dir.path() / "good.png";
  std::ofstream(good, std::ios::binary) << greyPng();
  EXPECT_EQ(loadImageFile(good.string(), 0, false).width, 4);
}

}  // namespace
}  // namespace HX::Foundation
