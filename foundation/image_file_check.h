#pragma once
// Checks on encoded image files (PNG, JPEG, PNM, and anything else stb_image
// reads) before their bytes reach the decoder, and the one checked decode
// that every loader of image files named by assets goes through. The checks
// refuse files that would make stb_image allocate gigabytes, write past its
// own tables, read undefined numbers or hand back uninitialised pixels.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace HX::Foundation {

// The largest image any loader decodes (textures, cube-map faces, height
// maps): at most this many pixels along either side and in all. At four
// channels such an image decodes to 1 GiB.
inline constexpr int kMaxImageSide = 16384;
inline constexpr uint64_t kMaxImagePixels = uint64_t{1} << 28;

// Why the encoded image `bytes` must not be decoded (naming the chunk, table
// or size at fault), or nullopt when the decoder may read them: an image
// beyond kMaxImageSide or kMaxImagePixels, or one declaring more pixels than
// its format could store in the file's bytes, is refused. Files of no format
// the checks know pass; the decoder reports those itself. Never throws except
// std::bad_alloc.
std::optional<std::string> imageFileProblem(std::string_view bytes);

// Frees pixels the decoder returned.
struct DecodedPixelsDeleter {
  void operator()(unsigned char* pixels) const;
};

struct DecodedImage {
  // Rows top first (or bottom first when decoded flipped), `channels` bytes
  // per pixel; null when the image was refused or failed to decode.
  std::unique_ptr<unsigned char, DecodedPixelsDeleter> pixels;
  int width = 0;
  int height = 0;
  int channels = 0;     // as stored in the file; the pixels hold `desiredChannels` when that was not 0
  std::string problem;  // why `pixels` is null: the check's or the decoder's reason
};

// Checks `bytes` with imageFileProblem, then decodes them with
// `desiredChannels` channels per pixel (0: as stored), flipped vertically
// when asked. The flip is set on the calling thread for this call only.
DecodedImage decodeImageFile(std::string_view bytes, int desiredChannels, bool flipVertically);

// Reads the file at `path` whole and decodes it as decodeImageFile does; a
// path that is not a regular file (isRegularFile: a directory, a FIFO, a
// device) or does not open gives "can't fopen", one of
// size 0 "empty file", one that fails part way "read error".
DecodedImage loadImageFile(const std::string& path, int desiredChannels, bool flipVertically);

}  // namespace HX::Foundation
