#include "foundation/image_file_check.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>

#include <stb_image.h>

#include "foundation/regular_file.h"

namespace HX::Foundation {
namespace {

// An image may not declare more pixels than its file's data can hold: a
// header announcing more is hostile or corrupt, and decoding it anyway would
// allocate and fill up to a gigabyte from a few bytes (uncompressed TGA, for
// one, is decoded pixel by pixel past the end of its data). What a format can
// hold follows its coding, so that no valid image is refused:
// - PNG: deflate expands by at most 1032:1 (two one-bit codes for a match of
//   258 bytes), over the filtered rows at the image's own bit depth;
// - JPEG: every 8x8 block of the component sampled at full resolution costs
//   at least one bit (a Huffman code: a DC difference in baseline and in a
//   progressive first DC scan), so a byte holds at most 8 x 64 pixels;
// - the rest by their run lengths, in pixels per file byte (below).
constexpr uint64_t kDeflateMaxExpansion = 1032;
constexpr uint64_t kExpansionAllowance = uint64_t{1} << 16;  // headers and tiny files, in bytes or pixels

struct PixelsPerByte {
  std::string_view magic;  // the file's first bytes; empty: any file not matched before
  std::string_view format;
  uint64_t pixels;  // at most this many pixels per file byte; 0: bounded by a check of its own
};

// A GIF's LZW codes take at least three bits and stand for at most 4096
// pixels; its canvas is counted (the decoder allocates it whole, nine bytes a
// pixel), so a first frame covering a small part of a canvas far larger than
// its data is refused. Softimage PIC runs of up to 65535 pixels take at least
// four bytes. Radiance HDR rows code each of four components in runs of at
// most 127 bytes, two bytes a run; BMP rows hold at least one bit a pixel (the
// decoder takes no RLE); PSD channels are PackBits runs of at most 128 bytes
// in two; TGA, which has no magic, runs 128 pixels of at least one byte
// behind one header byte. PNM and PNG are checked exactly, elsewhere.
constexpr PixelsPerByte kPixelsPerByte[] = {
    {"\x89PNG", "PNG", 0},
    {"\xFF\xD8", "JPEG", 512},
    {"GIF8", "GIF", 10923},
    {"\x53\x80\xF6\x34", "PIC", 16384},
    {"#?RADIANCE", "HDR", 16},
    {"#?RGBE", "HDR", 16},
    {"BM", "BMP", 8},
    {"8BPS", "PSD", 64},
    {"", "TGA", 64},
};

// The bytes of filtered pixel rows a PNG image holds, each row behind its
// filter-type byte: the seven Adam7 passes of an interlaced image, each a
// sub-image of its own (empty passes have no rows).
uint64_t pngFilteredBytes(uint64_t width, uint64_t height, uint64_t bitsPerPixel, bool interlaced) {
  const auto rows = [&](uint64_t w, uint64_t h) { return w == 0 || h == 0 ? 0 : h * (1 + (w * bitsPerPixel + 7) / 8); };
  if (!interlaced) return rows(width, height);
  struct Pass {
    uint64_t x0, y0, dx, dy;
  };
  constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  uint64_t total = 0;
  for (const Pass& p : kAdam7) {
    total += rows(width > p.x0 ? (width - p.x0 + p.dx - 1) / p.dx : 0,
                  height > p.y0 ? (height - p.y0 + p.dy - 1) / p.dy : 0);
  }
  return total;
}

// stb_image's binary PGM/PPM ("P5"/"P6") reader has two faults on hostile
// input: it reads the header numbers into an int without an overflow check
// (undefined behaviour for ten or more digits), and it returns the pixel
// buffer even when the file ends early, leaving the missing pixels
// uninitialised. Such files are refused before decoding. The header walk
// mirrors stb's: white space and '#' comments between the numbers, and one
// byte after the last number before the pixels. Returns the reason, or
// nullopt for any other file.
std::optional<std::string> pnmProblem(std::string_view bytes) {
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) return std::nullopt;
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  size_t i = 2;
  uint64_t numbers[3] = {0, 0, 0};  // width, height, maximum value
  for (uint64_t& value : numbers) {
    for (;;) {
      while (i < bytes.size() && isSpace(bytes[i])) ++i;
      if (i >= bytes.size() || bytes[i] != '#') break;
      while (i < bytes.size() && bytes[i] != '\n' && bytes[i] != '\r') ++i;
    }
    size_t digits = 0;
    for (; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i, ++digits) {
      if (digits == 9) return "PNM header number out of range";
      value = value * 10 + uint64_t(bytes[i] - '0');
    }
  }
  const uint64_t channels = bytes[1] == '5' ? 1 : 3;
  const uint64_t bytesPerSample = numbers[2] > 255 ? 2 : 1;
  const uint64_t pixelBytes = numbers[0] * numbers[1] * channels * bytesPerSample;
  const uint64_t available = bytes.size() > i + 1 ? bytes.size() - (i + 1) : 0;
  if (available < pixelBytes) return "PNM pixel data truncated";
  return std::nullopt;
}

// stb_image's PNG reader grows its compressed-data buffer to an IDAT chunk's
// declared length before it reads the chunk, so a few bytes declaring a 2 GB
// chunk allocate 2 GB first and fail only afterwards. The decoder stops at
// IEND and fails on any chunk that runs past the end of the file, so a PNG
// whose chunks up to IEND do not fit in the file is refused here with the
// chunk named; so is one whose IHDR declares more filtered rows than its IDAT
// chunks can inflate to. Returns the reason, or nullopt for any other file.
std::optional<std::string> pngProblem(std::string_view bytes) {
  constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (bytes.substr(0, kSignature.size()) != kSignature) return std::nullopt;
  const auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
    return v;
  };
  size_t header = 0;  // offset of the IHDR data, 0 until seen
  uint64_t compressed = 0;
  for (size_t at = kSignature.size(); at + 8 <= bytes.size();) {
    const uint64_t length = be32(at);
    const std::string_view type = bytes.substr(at + 4, 4);
    if (type == "IEND") break;  // read without its data
    const uint64_t remaining = bytes.size() - (at + 8);
    if (length > remaining) {
      std::string printable;
      for (const char c : type) printable.push_back(std::isalpha(static_cast<unsigned char>(c)) ? c : '?');
      return "PNG chunk '" + printable + "' at byte " + std::to_string(at) + " declares " + std::to_string(length) +
             " bytes, but only " + std::to_string(remaining) + " follow";
    }
    if (type == "IHDR" && length == 13 && header == 0) header = at + 8;
    if (type == "IDAT") compressed += length;
    at += 8 + length + 4;  // length and type, data, CRC
  }
  if (header == 0) return std::nullopt;  // the decoder refuses it
  // Samples per pixel by colour type: grey, -, RGB, palette index, grey and alpha, -, RGBA.
  constexpr uint64_t kSamples[] = {1, 0, 3, 1, 2, 0, 4};
  const uint64_t width = be32(header);
  const uint64_t height = be32(header + 4);
  const auto depth = uint64_t(static_cast<unsigned char>(bytes[header + 8]));
  const auto colourType = size_t(static_cast<unsigned char>(bytes[header + 9]));
  const bool interlaced = bytes[header + 12] != 0;
  // Larger images are refused by their size alone.
  if (width > uint64_t(kMaxImageSide) || height > uint64_t(kMaxImageSide)) return std::nullopt;
  if (colourType >= std::size(kSamples) || kSamples[colourType] == 0 || depth == 0 || depth > 16) return std::nullopt;
  const uint64_t filtered = pngFilteredBytes(width, height, kSamples[colourType] * depth, interlaced);
  if (filtered > kDeflateMaxExpansion * compressed + kExpansionAllowance) {
    return "a " + std::to_string(width) + "x" + std::to_string(height) + " PNG of " + std::to_string(depth) +
           "-bit samples needs " + std::to_string(filtered) + " bytes of pixel rows, more than its " +
           std::to_string(compressed) + " bytes of image data can inflate to";
  }
  return std::nullopt;
}

// stb_image's JPEG reader fills a Huffman table's 257-entry code-length list
// from the table's sixteen counts without checking that they sum to at most
// 256, so a table declaring more writes past the list (and past the 256
// symbol values). The walk visits every segment the decoder can process as a
// table definition (DHT, FFC4): from SOI, each marker's segment by its
// length, and after a start of scan the entropy-coded data up to the first
// marker that is neither a stuffed zero nor a restart; fill bytes (FF) before
// a marker are skipped, as the decoder does. Returns the reason, or nullopt
// for any other file.
std::optional<std::string> jpegProblem(std::string_view bytes) {
  const size_t size = bytes.size();
  const auto u8 = [&](size_t at) { return at < size ? unsigned(static_cast<unsigned char>(bytes[at])) : 0u; };
  // The marker at or after `at` (-1 at the end of the file); `at` moves past it.
  const auto nextMarker = [&](size_t& at) {
    while (at < size && u8(at) != 0xFF) ++at;
    while (at < size && u8(at) == 0xFF) ++at;
    return at < size ? int(u8(at++)) : -1;
  };
  size_t at = 0;
  if (u8(0) != 0xFF || nextMarker(at) != 0xD8) return std::nullopt;
  for (;;) {
    const int marker = nextMarker(at);
    if (marker < 0 || marker == 0xD9) return std::nullopt;
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no segment
    const size_t length = size_t(u8(at)) << 8 | u8(at + 1);  // counts its own two bytes
    if (marker == 0xC4) {
      // Tables follow each other while the decoder's count of the segment's
      // remaining bytes stays positive: class/slot byte, 16 counts, symbols.
      int64_t left = int64_t(length) - 2;
      for (size_t table = at + 2; left > 0 && table < size;) {
        unsigned codes = 0;
        for (size_t k = 1; k <= 16; ++k) codes += u8(table + k);
        if (codes > 256) {
          return "JPEG Huffman table " + std::to_string(u8(table) >> 4) + "/" + std::to_string(u8(table) & 15) +
                 " at byte " + std::to_string(table) + " declares " + std::to_string(codes) + " codes (at most 256)";
        }
        table += 17 + codes;
        left -= 17 + int64_t(codes);
      }
    }
    at += length;
    if (marker == 0xDA) {
      for (;;) {
        while (at < size && u8(at) != 0xFF) ++at;
        size_t next = at;
        while (next < size && u8(next) == 0xFF) ++next;
        if (next >= size) return std::nullopt;
        if (u8(next) != 0x00 && !(u8(next) >= 0xD0 && u8(next) <= 0xD7)) break;  // `at` is at the marker's FF
        at = next + 1;
      }
    }
  }
}

}  // namespace

std::optional<std::string> imageFileProblem(std::string_view bytes) {
  // The decoder takes the length as an int.
  if (bytes.size() > size_t(std::numeric_limits<int>::max())) return "file too large";
  for (const auto check : {pnmProblem, pngProblem, jpegProblem}) {
    if (std::optional<std::string> problem = check(bytes)) return problem;
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &width, &height,
                             &channels)) {
    return std::nullopt;  // the decoder refuses it
  }
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  if (width > kMaxImageSide || height > kMaxImageSide || pixels > kMaxImagePixels) {
    return "a " + size + " image is larger than images may be (at most " + std::to_string(kMaxImageSide) +
           " pixels a side and " + std::to_string(kMaxImagePixels) + " pixels)";
  }
  const PixelsPerByte& bound = *std::find_if(std::begin(kPixelsPerByte), std::end(kPixelsPerByte),
                                             [&](const PixelsPerByte& b) { return bytes.starts_with(b.magic); });
  if (bound.pixels != 0 && pixels > bound.pixels * bytes.size() + kExpansionAllowance) {
    return "a " + size + " " + std::string(bound.format) + " image cannot be stored in " +
           std::to_string(bytes.size()) + " bytes";
  }
  return std::nullopt;
}

void DecodedPixelsDeleter::operator()(unsigned char* pixels) const { stbi_image_free(pixels); }

DecodedImage decodeImageFile(std::string_view bytes, int desiredChannels, bool flipVertically) {
  DecodedImage image;
  if (std::optional<std::string> problem = imageFileProblem(bytes)) {
    image.problem = std::move(*problem);
    return image;
  }
  // The flag is per thread and set for every decode, so no other image load
  // on this or any other thread can turn the rows upside down.
  stbi_set_flip_vertically_on_load_thread(flipVertically ? 1 : 0);
  image.pixels.reset(stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()),
                                           &image.width, &image.height, &image.channels, desiredChannels));
  if (!image.pixels) {
    const char* reason = stbi_failure_reason();
    image.problem = reason ? reason : "unknown error";
    image.width = image.height = image.channels = 0;
  }
  return image;
}

DecodedImage loadImageFile(const std::string& path, int desiredChannels, bool flipVertically) {
  DecodedImage image;
  std::ifstream in = openRegularFile(path, std::ios::binary | std::ios::ate);
  if (!in.is_open()) {
    image.problem = "can't fopen";
    return image;
  }
  const std::streamoff size = in.tellg();
  std::string bytes;
  if (size > 0) {
    bytes.resize(size_t(size));
    in.seekg(0);
    in.read(bytes.data(), size);
  }
  if (size < 0 || !in) {
    image.problem = "read error";
  } else if (size == 0) {
    image.problem = "empty file";
  } else {
    return decodeImageFile(bytes, desiredChannels, flipVertically);
  }
  return image;
}

}  // namespace HX::Foundation
