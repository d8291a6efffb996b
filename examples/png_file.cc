// SPDX-License-Identifier: BSD-3-Clause
// PNG files through libpng: the setjmp-guarded calls stay in small functions
// that touch only plain data passed in by pointer.
#include "examples/png_file.h"

#include <png.h>
#include <setjmp.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vog_examples {
namespace {

constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";
// Deflate codes at most 258 bytes in 2 bits: the pixel data of a file cannot
// be more than 1032 times the size of the file (plus one match).
constexpr uint64_t kMaxDeflateRatio = 1032;
// Largest ICC profile kept.
constexpr size_t kMaxProfileSize = size_t{64} << 20;

struct PngContext {
  char message[256] = {0};
  // Input side.
  const std::vector<uint8_t>* input = nullptr;
  size_t input_pos = 0;
  // The data of the first iCCP chunk, as stored (name, method, zlib stream).
  std::vector<uint8_t> iccp;
  bool have_iccp = false;
  // The frame count of an acTL chunk (an animated PNG), 0 without one.
  uint32_t animation_frames = 0;
  // The message is about a valid file this reader does not take, not a
  // damaged one.
  bool refused = false;
  // Output side.
  std::vector<uint8_t>* output = nullptr;
};

void OnError(png_structp png, png_const_charp message) {
  PngContext* context = static_cast<PngContext*>(png_get_error_ptr(png));
  snprintf(context->message, sizeof(context->message), "%s", message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep data, size_t length) {
  PngContext* context = static_cast<PngContext*>(png_get_io_ptr(png));
  const std::vector<uint8_t>& input = *context->input;
  if (input.size() - context->input_pos < length) png_error(png, "the file ends early");
  memcpy(data, input.data() + context->input_pos, length);
  context->input_pos += length;
}

void WriteBytes(png_structp png, png_bytep data, size_t length) {
  PngContext* context = static_cast<PngContext*>(png_get_io_ptr(png));
  context->output->insert(context->output->end(), data, data + length);
}

void Flush(png_structp) {}

// libpng hands over the iCCP chunk unread (it is listed as unknown): its
// own reader drops profiles it judges wrong, which would relabel the
// picture. Other unknown chunks are dropped, unknown critical ones refused.
int OnUnknownChunk(png_structp png, png_unknown_chunkp chunk) {
  PngContext* context = static_cast<PngContext*>(png_get_user_chunk_ptr(png));
  if (memcmp(chunk->name, "iCCP", 4) == 0) {
    if (!context->have_iccp) context->iccp.assign(chunk->data, chunk->data + chunk->size);
    context->have_iccp = true;
    return 1;
  }
  // An animated PNG: libpng reads its default image, the frames are dropped.
  if (memcmp(chunk->name, "acTL", 4) == 0 && chunk->size >= 4) {
    const uint8_t* d = chunk->data;
    const uint32_t frames = uint32_t{d[0]} << 24 | uint32_t{d[1]} << 16 | uint32_t{d[2]} << 8 | d[3];
    context->animation_frames = frames == 0 ? 1 : frames;
    return 1;
  }
  const bool critical = (chunk->name[0] & 0x20) == 0;
  return critical ? 0 : 1;
}

// The profile of an iCCP chunk: a name of 1 to 79 bytes, a zero byte,
// compression method 0 and the zlib stream of the profile.
std::string InflateProfile(const std::vector<uint8_t>& chunk, std::vector<uint8_t>* profile) {
  if (chunk.empty()) return "the iCCP chunk is damaged";
  const uint8_t* start = chunk.data();
  const uint8_t* end = start + chunk.size();
  const uint8_t* end_of_name = static_cast<const uint8_t*>(memchr(start, 0, chunk.size()));
  if (end_of_name == nullptr || end_of_name == start || end_of_name - start > 79 ||
      end - end_of_name < 2 || end_of_name[1] != 0) {
    return "the iCCP chunk is damaged";
  }
  const uint8_t* stream = end_of_name + 2;
  z_stream z = {};
  if (inflateInit(&z) != Z_OK) return "zlib could not start";
  z.next_in = const_cast<Bytef*>(stream);
  z.avail_in = static_cast<uInt>(end - stream);
  profile->clear();
  int result = Z_OK;
  while (result == Z_OK) {
    if (profile->size() >= kMaxProfileSize) break;
    const size_t filled = profile->size();
    profile->resize(std::min(kMaxProfileSize, filled + (size_t{1} << 16)));
    z.next_out = profile->data() + filled;
    z.avail_out = static_cast<uInt>(profile->size() - filled);
    result = inflate(&z, Z_NO_FLUSH);
    profile->resize(profile->size() - z.avail_out);
  }
  inflateEnd(&z);
  if (result == Z_STREAM_END && !profile->empty()) return "";
  if (result == Z_OK) return "the ICC profile is larger than 64 MiB";
  return "the ICC profile in the iCCP chunk is damaged";
}

// Header and metadata, then the transformations to 8/16-bit grey/GA/RGB/RGBA.
// Returns 0 on success; libpng errors jump back here.
int ReadHeader(png_structp png, png_infop info, ExampleImage* image) {
  if (setjmp(png_jmpbuf(png))) return 1;
  png_read_info(png, info);
  png_uint_32 xsize = 0, ysize = 0;
  int bit_depth = 0, colour_type = 0;
  png_get_IHDR(png, info, &xsize, &ysize, &bit_depth, &colour_type, nullptr, nullptr, nullptr);
  // Checked before anything of the picture's size is allocated.
  PngContext* context = static_cast<PngContext*>(png_get_io_ptr(png));
  if (uint64_t{xsize} * ysize > kMaxPngPixels) {
    snprintf(context->message, sizeof(context->message),
             "the picture is %u x %u pixels, more than the %llu (2^28) read from a PNG file",
             static_cast<unsigned>(xsize), static_cast<unsigned>(ysize),
             static_cast<unsigned long long>(kMaxPngPixels));
    context->refused = true;
    png_longjmp(png, 1);
  }
  const uint64_t stored_bytes = uint64_t{ysize} * (png_get_rowbytes(png, info) + 1);
  if (stored_bytes > kMaxDeflateRatio * (context->input->size() + 258)) {
    png_error(png, "the file is too small for the picture size it declares");
  }
  image->palette = colour_type == PNG_COLOR_TYPE_PALETTE;
  if (image->palette) png_set_palette_to_rgb(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  image->xsize = xsize;
  image->ysize = ysize;
  image->channels = png_get_channels(png, info);
  image->bits = png_get_bit_depth(png, info);

  if (!context->have_iccp && !png_get_valid(png, info, PNG_INFO_sRGB) &&
      png_get_valid(png, info, PNG_INFO_gAMA | PNG_INFO_cHRM)) {
    image->colour_taken_as_srgb = true;
  }
  png_bytep exif = nullptr;
  png_uint_32 exif_size = 0;
  if (png_get_eXIf_1(png, info, &exif_size, &exif) && exif_size) {
    image->exif.assign(exif, exif + exif_size);
  }
  png_textp texts = nullptr;
  const int num_texts = png_get_text(png, info, &texts, nullptr);
  for (int i = 0; i < num_texts; ++i) {
    if (strcmp(texts[i].key, kXmpKeyword) == 0 && texts[i].compression >= PNG_ITXT_COMPRESSION_NONE) {
      const uint8_t* text = reinterpret_cast<const uint8_t*>(texts[i].text);
      image->xmp.assign(text, text + texts[i].itxt_length);
    }
  }
  return 0;
}

// Interlaced pictures: every pass goes over the whole picture.
int ReadRows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return 1;
  png_read_image(png, rows);
  png_read_end(png, info);
  return 0;
}

// Other pictures row by row, the buffer grown as rows arrive: a file that
// ends early costs no more memory than the rows it holds.
int ReadRowsInOrder(png_structp png, png_infop info, size_t row_bytes, size_t ysize,
                    SampleBytes* samples) {
  if (setjmp(png_jmpbuf(png))) return 1;
  const size_t total = row_bytes * ysize;
  for (size_t y = 0; y < ysize; ++y) {
    const size_t end = (y + 1) * row_bytes;
    if (samples->size() < end) samples->resize(std::min(total, std::max(end, 2 * samples->size())));
    png_read_row(png, samples->data() + y * row_bytes, nullptr);
  }
  png_read_end(png, info);
  return 0;
}

// `xmp_text` is the XMP packet as a zero-terminated string, or NULL;
// `iccp` the data of the iCCP chunk, or empty.
int WritePng(png_structp png, png_infop info, const ExampleImage& image, png_bytepp rows,
             png_charp xmp_text, const std::vector<uint8_t>& iccp) {
  if (setjmp(png_jmpbuf(png))) return 1;
  static const int kColourTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                     PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, image.xsize, image.ysize, static_cast<int>(image.bits),
               kColourTypes[image.channels - 1], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Written for speed: every row through the Up filter (a subtraction of
  // the row above) and zlib at level 3, its fast matcher with a longer
  // search. Against libpng's defaults (level 6, each row's filter chosen by
  // trying all five) this takes about a quarter of the instructions for
  // files about a fifth larger on photos and charts alike; zlib's
  // run-length strategy, as small on photos, doubles the size of charts.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_level(png, 3);
  if (image.icc.empty()) png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  if (!image.exif.empty()) {
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(image.exif.size()),
                   const_cast<png_bytep>(image.exif.data()));
  }
  if (xmp_text != nullptr) {
    png_text text = {};
    text.compression = PNG_ITXT_COMPRESSION_NONE;
    text.key = const_cast<png_charp>(kXmpKeyword);
    text.text = xmp_text;
    png_set_text(png, info, &text, 1);
  }
  // The profile is written as a chunk of its own, past libpng's checks of
  // profiles: it goes out as it came in, even where libpng would refuse it
  // (profiles it knows as faulty sRGB ones, or that it judges invalid).
  png_write_info_before_PLTE(png, info);
  if (!iccp.empty()) {
    static const png_byte kIccp[] = {'i', 'C', 'C', 'P', 0};
    png_write_chunk(png, kIccp, iccp.data(), iccp.size());
  }
  png_write_info(png, info);
  png_write_image(png, rows);
  // Every chunk of `info` went out before the pixels: handed `info` again,
  // libpng would write its eXIf chunk a second time after them.
  png_write_end(png, nullptr);
  return 0;
}

// The data of an iCCP chunk holding `profile`.
std::string DeflateProfile(const std::vector<uint8_t>& profile, std::vector<uint8_t>* chunk) {
  static const char kName[] = "icc";
  uLongf size = compressBound(static_cast<uLong>(profile.size()));
  chunk->assign(kName, kName + sizeof(kName));  // with its zero byte
  chunk->push_back(0);                          // compression method 0
  const size_t header = chunk->size();
  chunk->resize(header + size);
  if (compress2(chunk->data() + header, &size, profile.data(), static_cast<uLong>(profile.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    return "the ICC profile could not be compressed";
  }
  chunk->resize(header + size);
  return "";
}

}  // namespace

bool LooksLikePng(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
}

std::string DecodePng(const std::vector<uint8_t>& bytes, ExampleImage* image) {
  if (!LooksLikePng(bytes)) return "not a PNG file";
  PngContext context;
  context.input = &bytes;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning);
  if (png == nullptr) return "libpng could not start";
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return "libpng could not start";
  }
  png_set_read_fn(png, &context, ReadBytes);
  static const png_byte kKept[] = {'i', 'C', 'C', 'P', 0, 'a', 'c', 'T', 'L', 0};
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kKept, 2);
  png_set_read_user_chunk_fn(png, &context, OnUnknownChunk);
  *image = ExampleImage();
  std::string error;
  if (ReadHeader(png, info, image) != 0) {
    error = std::string(context.refused ? "" : "damaged PNG file: ") + context.message;
  } else if (context.have_iccp) {
    error = InflateProfile(context.iccp, &image->icc);
  }
  if (error.empty()) {
    const size_t row_bytes = png_get_rowbytes(png, info);
    int failed = 0;
    if (png_get_interlace_type(png, info) == PNG_INTERLACE_NONE) {
      failed = ReadRowsInOrder(png, info, row_bytes, image->ysize, &image->samples);
    } else {
      image->samples.resize(row_bytes * image->ysize);
      std::vector<png_bytep> rows(image->ysize);
      for (size_t y = 0; y < image->ysize; ++y) rows[y] = image->samples.data() + y * row_bytes;
      failed = ReadRows(png, info, rows.data());
    }
    if (failed != 0) error = std::string("damaged PNG file: ") + context.message;
  }
  image->animation_frames = context.animation_frames;
  png_destroy_read_struct(&png, &info, nullptr);
  return error;
}

std::string EncodePng(const ExampleImage& image, std::vector<uint8_t>* bytes) {
  if (image.bits != 8 && image.bits != 16) return "PNG holds 8- or 16-bit samples here";
  if (image.channels < 1 || image.channels > 4) return "PNG holds 1 to 4 channels";
  PngContext context;
  bytes->clear();
  // Room for the samples as they are, which the compressed file seldom
  // passes: the file is written once, not copied as it grows, and pages
  // left unused are never touched.
  const size_t raw_bytes = (size_t{image.xsize} * image.channels * image.BytesPerSample() + 1) *
                           image.ysize;
  bytes->reserve(raw_bytes + image.icc.size() + image.exif.size() + image.xmp.size() + 4096);
  context.output = bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning);
  if (png == nullptr) return "libpng could not start";
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return "libpng could not start";
  }
  png_set_write_fn(png, &context, WriteBytes, Flush);
  const size_t row_bytes = size_t{image.xsize} * image.channels * image.BytesPerSample();
  std::vector<png_bytep> rows(image.ysize);
  for (size_t y = 0; y < image.ysize; ++y) {
    rows[y] = const_cast<png_bytep>(image.samples.data()) + y * row_bytes;
  }
  // libpng takes the text up to its first zero byte.
  std::string xmp(image.xmp.begin(), image.xmp.end());
  std::string error;
  std::vector<uint8_t> iccp;
  if (!image.icc.empty()) {
    error = DeflateProfile(image.icc, &iccp);
    if (!error.empty()) {
      png_destroy_write_struct(&png, &info);
      return error;
    }
  }
  if (WritePng(png, info, image, rows.data(), image.xmp.empty() ? nullptr : &xmp[0], iccp) != 0) {
    error = std::string("writing the PNG failed: ") + context.message;
  }
  png_destroy_write_struct(&png, &info);
  return error;
}

}  // namespace vog_examples
