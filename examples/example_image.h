// SPDX-License-Identifier: BSD-3-Clause
// The in-memory picture the example programs read from and write to image files.
#ifndef EXAMPLES_EXAMPLE_IMAGE_H_
#define EXAMPLES_EXAMPLE_IMAGE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace vog_examples {

// Memory for large sample buffers: blocks of 4 MiB or more are aligned to
// 2 MiB and asked to be backed by huge pages where the system offers them
// for the asking, so that filling one takes a fault per 2 MiB instead of
// one per 4 KiB (a few milliseconds for a 12 MB picture where faults are
// dear). Smaller blocks come from operator new. Throws std::bad_alloc.
void* AllocateSampleMemory(size_t bytes);
void FreeSampleMemory(void* block, size_t bytes);

// An allocator whose vectors leave new elements unset when they grow: a
// buffer that a decoder or a file reader fills whole is written once, not
// zeroed first. Its memory comes from AllocateSampleMemory.
template <typename T>
struct UnsetAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <typename U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(AllocateSampleMemory(n * sizeof(T)));
  }
  void deallocate(T* block, size_t n) noexcept { FreeSampleMemory(block, n * sizeof(T)); }
};
using SampleBytes = std::vector<uint8_t, UnsetAllocator<uint8_t>>;

// Interleaved samples, rows packed. Samples of more than 8 bits take two
// bytes, big-endian (the order of both PNG and the netpbm formats).
struct ExampleImage {
  uint32_t xsize = 0;
  uint32_t ysize = 0;
  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA.
  uint32_t channels = 0;
  // Significant bits of each sample, 1 to 16; every sample is below 2^bits.
  uint32_t bits = 8;
  SampleBytes samples;
  // An ICC profile of the colour, or empty for sRGB.
  std::vector<uint8_t> icc;
  // Exif data as a TIFF structure (starting "II" or "MM"), or empty.
  std::vector<uint8_t> exif;
  // XMP packet, or empty.
  std::vector<uint8_t> xmp;
  // The file described its colour in a way not read here (PNG gAMA or cHRM
  // without sRGB or iCCP), so it is taken as sRGB.
  bool colour_taken_as_srgb = false;
  // The file was an indexed-colour (palette) PNG, read as RGB or RGBA.
  bool palette = false;
  // Frames of an animated PNG (acTL chunk), 0 for a still picture: only its
  // default image is read.
  uint32_t animation_frames = 0;

  size_t BytesPerSample() const { return bits > 8 ? 2 : 1; }
  bool HasAlpha() const { return channels == 2 || channels == 4; }
};

// Largest picture read from a PNG file (2^28 pixels, 16384 x 16384): a
// hostile file may claim any size in a few bytes.
constexpr uint64_t kMaxPngPixels = uint64_t{1} << 28;

// Whether `bytes` start like a JPEG file (SOI and the next marker's FF).
bool LooksLikeJpeg(const std::vector<uint8_t>& bytes);

// Decodes a PNG, PAM, PGM or PPM file, told apart by its first bytes.
// Returns an empty string on success, else why not.
std::string DecodeImage(const std::vector<uint8_t>& bytes, ExampleImage* image);

// The kinds of file an image is written as, chosen by the output's name.
enum class OutputKind { kPng, kPgm, kPpm, kPam, kJpeg, kUnknown };

// ".png", ".pgm", ".ppm", ".pam" (ASCII letters of any case), ".jpg" and
// ".jpeg"; standard output ("-") and names without an extension are PAM;
// any other extension is kUnknown.
OutputKind OutputKindOf(const std::string& path);
// The extensions OutputKindOf knows, for messages.
extern const char kOutputExtensions[];

// Writes `image` as a file of `kind` (PNG, PGM, PPM or PAM): PGM holds grey
// images and PPM RGB ones, without alpha. Netpbm files are written from the
// samples as they are, behind their header. Same result convention.
std::string WriteImageFile(const std::string& path, OutputKind kind, const ExampleImage& image);

// The image format whose extension ends `path` (".png", ".jpg", ".jpeg",
// ".pam", ".pgm", ".ppm", ".webp", ".avif", ".gif", ".bmp", ".tif", ".tiff",
// ASCII letters of any case) as a name such as "PNG", or NULL.
const char* ImageFormatOfName(const std::string& path);

// `path` with its extension, if it has one, replaced by `extension`.
std::string WithExtension(const std::string& path, const char* extension);

// Whether `path` ends in `suffix` (ASCII letters of any case).
bool EndsWith(const std::string& path, const char* suffix);

}  // namespace vog_examples

#endif  // EXAMPLES_EXAMPLE_IMAGE_H_
