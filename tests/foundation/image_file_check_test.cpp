// What the image-file check lets through to the decoder and what it refuses,
// on small files and on inputs kept from fuzzing that made the decoder
// allocate gigabytes or write past its tables.

#include "foundation/image_file_check.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libdeflate.h>
#ifdef HX_TEST_WITH_LIBJPEG
#include <jpeglib.h>
#endif

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <glm/gtc/type_precision.hpp>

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
        // Uncompressed TGA headers announcing 20000 x 20000 and 8000 x 8000
        // pixels: the decoder would allocate up to 1.2 GB and fill it pixel by
        // pixel.
        CheckCase{"BeyondTheSizeLimit", std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x20\x4e\x20\x4e\x18\0", 18) + "rgb",
                  "a 20000x20000 image is larger than images may be (at most 16384 pixels a side and 268435456 "
                  "pixels)"},
        // A GIF's canvas is decoded whole: 4000 x 4000 from a 14-byte file.
        CheckCase{"GifCanvasBeyondItsData", std::string("GIF89a\xa0\x0f\xa0\x0f\0\0\0;", 14),
                  "a 4000x4000 GIF image cannot be stored in 14 bytes"},
        CheckCase{"ImpossibleDimensions", std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x40\x1f\x40\x1f\x18\0", 18) + "rgb",
                  "a 8000x8000 TGA image cannot be stored in 21 bytes"}),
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
  const std::string fifo = HX::Test::makeFifo(dir.path() / "fifo.png").string();
  ASSERT_TRUE(HX::Test::returnsWithin(20, [&] { loadImageFile(fifo, 0, false); })) << "blocked on a FIFO";
  EXPECT_EQ(loadImageFile(fifo, 0, false).problem, "can't fopen");
  EXPECT_EQ(loadImageFile(empty.string(), 0, false).problem, "empty file");
  const std::filesystem::path good = dir.path() / "good.png";
  std::ofstream(good, std::ios::binary) << greyPng();
  EXPECT_EQ(loadImageFile(good.string(), 0, false).width, 4);
}

// ---------------------------------------------------------------------------
// Valid images of every kind the size bound must let through, small and large
// (the large ones as compressible as real texture maps are), each written
// here: PNGs by the encoder below, JPEGs by libjpeg.

// Pixel (x, y)'s sample of channel c, below 2^depth.
using SampleOf = std::function<uint32_t(uint32_t x, uint32_t y, int c)>;

struct PngSpec {
  uint32_t width, height;
  int depth;       // bits per sample: 1, 2, 4, 8 or 16
  int colourType;  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
  bool interlaced;
};

int samplesPerPixel(int colourType) { return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1; }

// The palette of a palette image: entry i is (i, 255 - i, i / 2) scaled to 8 bits.
glm::u8vec3 paletteEntry(uint32_t i, int depth) {
  const uint32_t v = i * 255 / ((1u << depth) - 1);
  return {uint8_t(v), uint8_t(255 - v), uint8_t(v / 2)};
}

void appendBe32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xFF));
}

void appendChunk(std::string& png, const char* type, const std::string& data) {
  appendBe32(png, uint32_t(data.size()));
  const std::string typed = std::string(type, 4) + data;
  png += typed;
  appendBe32(png, uint32_t(libdeflate_crc32(0, typed.data(), typed.size())));
}

// A PNG as the format stores it: filtered rows (filter type 0) of packed
// samples, one sub-image per Adam7 pass when interlaced, deflated whole.
std::string encodePng(const PngSpec& spec, const SampleOf& sample) {
  struct Pass {
    uint32_t x0, y0, dx, dy;
  };
  const std::vector<Pass> passes = spec.interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                                                        {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
                                                                        {0, 1, 1, 2}}
                                                   : std::vector<Pass>{{0, 0, 1, 1}};
  const int channels = samplesPerPixel(spec.colourType);
  std::string rows;
  for (const Pass& p : passes) {
    for (uint32_t y = p.y0; y < spec.height; y += p.dy) {
      if (p.x0 >= spec.width) break;
      rows.push_back('\0');
      uint32_t bits = 0;
      int filled = 0;
      for (uint32_t x = p.x0; x < spec.width; x += p.dx) {
        for (int c = 0; c < channels; ++c) {
          const uint32_t v = sample(x, y, c);
          if (spec.depth == 16) {
            rows.push_back(char(v >> 8));
            rows.push_back(char(v & 0xFF));
            continue;
          }
          bits = (bits << spec.depth) | v;
          filled += spec.depth;
          if (filled == 8) {
            rows.push_back(char(bits));
            bits = 0;
            filled = 0;
          }
        }
      }
      if (filled > 0) rows.push_back(char(bits << (8 - filled)));
    }
  }
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(9);
  std::string deflated(libdeflate_zlib_compress_bound(compressor, rows.size()), '\0');
  deflated.resize(libdeflate_zlib_compress(compressor, rows.data(), rows.size(), deflated.data(), deflated.size()));
  libdeflate_free_compressor(compressor);

  std::string png("\x89PNG\r\n\x1a\n", 8), header;
  appendBe32(header, spec.width);
  appendBe32(header, spec.height);
  header += {char(spec.depth), char(spec.colourType), 0, 0, char(spec.interlaced ? 1 : 0)};
  appendChunk(png, "IHDR", header);
  if (spec.colourType == 3) {
    std::string palette;
    for (uint32_t i = 0; i < (1u << spec.depth); ++i) {
      const glm::u8vec3 e = paletteEntry(i, spec.depth);
      palette += {char(e.r), char(e.g), char(e.b)};
    }
    appendChunk(png, "PLTE", palette);
  }
  appendChunk(png, "IDAT", deflated);
  appendChunk(png, "IEND", "");
  return png;
}

#ifdef HX_TEST_WITH_LIBJPEG
std::string encodeJpeg(uint32_t width, uint32_t height, int components, bool progressive, const SampleOf& sample) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(size_t(width) * size_t(components));
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c) row[size_t(x) * size_t(components) + size_t(c)] = JSAMPLE(sample(x, y, c));
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}
#endif

struct ValidImageCase {
  const char* name;
  std::function<std::string()> encode;
  uint32_t width, height;
  // The decoded pixel (x, y) at 8 bits per channel, as stored in the file.
  std::function<glm::u8vec4(uint32_t x, uint32_t y)> expected;
  int tolerance = 0;  // per channel: lossy formats differ a little
};

// Samples that change every `block` pixels: small images vary everywhere,
// large ones compress as flat regions of real maps do.
SampleOf blocks(uint32_t block, int depth) {
  return [=](uint32_t x, uint32_t y, int c) { return (x / block * 3 + y / block * 5 + uint32_t(c)) % (1u << depth); };
}

ValidImageCase paletteCase(const char* name, uint32_t side, int depth, uint32_t block, bool interlaced = false) {
  const SampleOf index = blocks(block, depth);
  return {name, [=] { return encodePng({side, side, depth, 3, interlaced}, index); }, side, side,
          [=](uint32_t x, uint32_t y) { return glm::u8vec4(paletteEntry(index(x, y, 0), depth), 255); }};
}

ValidImageCase greyCase(const char* name, uint32_t side, int depth, uint32_t block, bool interlaced = false) {
  const SampleOf value = blocks(block, depth);
  return {name, [=] { return encodePng({side, side, depth, 0, interlaced}, value); }, side, side,
          [=](uint32_t x, uint32_t y) {
            const uint32_t v = value(x, y, 0);
            const auto g = uint8_t(depth == 16 ? v >> 8 : v * 255 / ((1u << depth) - 1));
            return glm::u8vec4(g, g, g, 255);
          }};
}

#ifdef HX_TEST_WITH_LIBJPEG
ValidImageCase jpegCase(const char* name, uint32_t side, int components, bool progressive, uint32_t block) {
  // Smooth steps of 16 grey levels, so the lossy round trip stays close.
  const SampleOf value = [=](uint32_t x, uint32_t y, int c) {
    return (x / block + y / block + uint32_t(c)) % 8 * 16 + 64;
  };
  return {name, [=] { return encodeJpeg(side, side, components, progressive, value); }, side, side,
          [=](uint32_t x, uint32_t y) {
            const auto v = [&](int c) { return uint8_t(value(x, y, components == 1 ? 0 : c)); };
            return glm::u8vec4(v(0), v(1), v(2), 255);
          },
          24};
}
#endif

class ValidImage : public ::testing::TestWithParam<ValidImageCase> {};

TEST_P(ValidImage, IsDecodedWhateverItsCompression) {
  const ValidImageCase& c = GetParam();
  const std::string bytes = c.encode();
  ASSERT_EQ(imageFileProblem(bytes).value_or(""), "") << bytes.size() << " bytes";
  const DecodedImage image = decodeImageFile(bytes, 4, false);
  ASSERT_NE(image.pixels, nullptr) << image.problem;
  ASSERT_EQ(image.width, int(c.width));
  ASSERT_EQ(image.height, int(c.height));
  // Pixels along the diagonal and the last row.
  for (uint32_t k = 0; k < c.width; k += 1 + c.width / 64) {
    for (const auto& [x, y] : {std::pair{k, k}, std::pair{k, c.height - 1}}) {
      const glm::u8vec4 want = c.expected(x, y);
      const unsigned char* got = image.pixels.get() + (size_t(y) * c.width + x) * 4;
      for (int ch = 0; ch < 4; ++ch) {
        ASSERT_NEAR(int(got[ch]), int(want[ch]), c.tolerance) << "pixel " << x << "," << y << " channel " << ch;
      }
    }
  }
}

std::vector<ValidImageCase> validImages() {
  std::vector<ValidImageCase> cases = {
      paletteCase("Palette1BitSmall", 37, 1, 1),  paletteCase("Palette1BitLarge", 2048, 1, 512),
      paletteCase("Palette2BitSmall", 37, 2, 1),  paletteCase("Palette2BitLarge", 2048, 2, 1024),
      paletteCase("Palette4BitSmall", 37, 4, 1),  paletteCase("Palette4BitLarge", 2048, 4, 1024),
      paletteCase("Palette8BitSmall", 37, 8, 1),  paletteCase("Palette8BitLarge", 2048, 8, 1024),
      greyCase("Grey1BitSmall", 29, 1, 1),        greyCase("Grey1BitLarge", 4096, 1, 1024),
      greyCase("Grey16BitSmall", 29, 16, 1),      greyCase("Grey16BitLarge", 2048, 16, 512),
      paletteCase("InterlacedPalette4BitSmall", 13, 4, 1, true),
      paletteCase("InterlacedPalette4BitLarge", 2048, 4, 1024, true),
      greyCase("InterlacedGrey1BitLarge", 4096, 1, 1024, true),
  };
#ifdef HX_TEST_WITH_LIBJPEG
  cases.insert(cases.end(), {jpegCase("BaselineGreyJpegSmall", 45, 1, false, 4),
                             jpegCase("BaselineGreyJpegLarge", 2048, 1, false, 512),
                             jpegCase("BaselineColourJpegLarge", 2048, 3, false, 512),
                             jpegCase("ProgressiveGreyJpegSmall", 45, 1, true, 4),
                             jpegCase("ProgressiveGreyJpegLarge", 2048, 1, true, 512),
                             jpegCase("ProgressiveColourJpegLarge", 2048, 3, true, 512)});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, ValidImage, ::testing::ValuesIn(validImages()),
                         [](const auto& info) { return std::string(info.param.name); });

// Headers declaring more pixels than their data can hold, as hostile files
// do, are refused with the size named.
TEST(ImageFileCheck, PngRowsBeyondWhatItsDataInflatesToAreRefused) {
  std::string forged = encodePng({2, 2, 8, 6, false}, blocks(1, 8));
  // Width and height 16000 in the IHDR (CRCs are not checked before decoding).
  for (const size_t at : {size_t(16), size_t(20)}) forged.replace(at, 4, std::string("\0\0\x3e\x80", 4));
  const std::optional<std::string> problem = imageFileProblem(forged);
  ASSERT_TRUE(problem.has_value());
  const std::string start = "a 16000x16000 PNG of 8-bit samples needs 1024016000 bytes of pixel rows, more than its ";
  EXPECT_EQ(problem->substr(0, start.size()), start);
  // A grey 30000 x 30000 (which the decoder itself would take), past the
  // size limit whatever the data.
  std::string huge = encodePng({2, 2, 8, 0, false}, blocks(1, 8));
  for (const size_t at : {size_t(16), size_t(20)}) huge.replace(at, 4, std::string("\0\0\x75\x30", 4));
  EXPECT_EQ(imageFileProblem(huge).value_or(""),
            "a 30000x30000 image is larger than images may be (at most 16384 pixels a side and 268435456 pixels)");
}

}  // namespace
}  // namespace HX::Foundation
