// PNG files through libpng: the setjmp-guarded calls stay in small functions
// that touch only plain data passed in by pointer.
#include "examples/png_file.h"

#include <png.h>
#include <setjmp.h>
#include <string.h>

#include <string>
#include <vector>

namespace vog_examples {
namespace {

constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";
// Largest picture decoded: hostile files may claim any size in a few bytes.
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

struct PngContext {
  char message[256] = {0};
  // Input side.
  const std::vector<uint8_t>* input = nullptr;
  size_t input_pos = 0;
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

// Header and metadata, then the transformations to 8/16-bit grey/GA/RGB/RGBA.
// Returns 0 on success; libpng errors jump back here.
int ReadHeader(png_structp png, png_infop info, ExampleImage* image) {
  if (setjmp(png_jmpbuf(png))) return 1;
  png_read_info(png, info);
  png_uint_32 xsize = 0, ysize = 0;
  int bit_depth = 0, colour_type = 0;
  png_get_IHDR(png, info, &xsize, &ysize, &bit_depth, &colour_type, nullptr, nullptr, nullptr);
  if (uint64_t{xsize} * ysize > kMaxPixels) png_error(png, "the picture is too large");
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  image->xsize = xsize;
  image->ysize = ysize;
  image->channels = png_get_channels(png, info);
  image->bits = png_get_bit_depth(png, info);

  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profile_size = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_size) && profile_size) {
    image->icc.assign(profile, profile + profile_size);
  }
  if (image->icc.empty() && !png_get_valid(png, info, PNG_INFO_sRGB) &&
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

int ReadRows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return 1;
  png_read_image(png, rows);
  png_read_end(png, info);
  return 0;
}

// `xmp_text` is the XMP packet as a zero-terminated string, or NULL.
int WritePng(png_structp png, png_infop info, const ExampleImage& image, png_bytepp rows,
             png_charp xmp_text) {
  if (setjmp(png_jmpbuf(png))) return 1;
  static const int kColourTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                     PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, image.xsize, image.ysize, static_cast<int>(image.bits),
               kColourTypes[image.channels - 1], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!image.icc.empty()) {
    png_set_iCCP(png, info, "icc", PNG_COMPRESSION_TYPE_BASE, image.icc.data(),
                 static_cast<png_uint_32>(image.icc.size()));
  } else {
    png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  }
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
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return 0;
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
  *image = ExampleImage();
  std::string error;
  if (ReadHeader(png, info, image) != 0) {
    error = std::string("damaged PNG file: ") + context.message;
  } else {
    const size_t row_bytes = png_get_rowbytes(png, info);
    image->samples.resize(row_bytes * image->ysize);
    std::vector<png_bytep> rows(image->ysize);
    for (size_t y = 0; y < image->ysize; ++y) rows[y] = image->samples.data() + y * row_bytes;
    if (ReadRows(png, info, rows.data()) != 0) {
      error = std::string("damaged PNG file: ") + context.message;
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return error;
}

std::string EncodePng(const ExampleImage& image, std::vector<uint8_t>* bytes) {
  if (image.bits != 8 && image.bits != 16) return "PNG holds 8- or 16-bit samples here";
  if (image.channels < 1 || image.channels > 4) return "PNG holds 1 to 4 channels";
  PngContext context;
  bytes->clear();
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
  if (WritePng(png, info, image, rows.data(), image.xmp.empty() ? nullptr : &xmp[0]) != 0) {
    error = std::string("writing the PNG failed: ") + context.message;
  }
  png_destroy_write_struct(&png, &info);
  return error;
}

}  // namespace vog_examples
