// SPDX-License-Identifier: BSD-3-Clause
// vogdec: decodes a libvog file into a PNG, PAM, PGM or PPM file, or gives
// back the JPEG file it was made from.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <vog/cms.h>
#include <vog/decode.h>

#include "examples/command_line.h"
#include "examples/example_image.h"
#include "examples/file_io.h"

namespace vog_examples {
namespace {

// Largest metadata box kept; a compressed box may claim any size.
constexpr size_t kMaxMetadataBox = size_t{64} << 20;
// Largest JPEG file rebuilt.
constexpr size_t kMaxJpegFile = size_t{1} << 30;

constexpr char kUsage[] =
    "usage: vogdec [options] INPUT OUTPUT\n"
    "Decodes INPUT into OUTPUT, chosen by its name: a PNG file for .png, PGM for .pgm\n"
    "(grey pictures), PPM for .ppm (RGB pictures, grey ones expanded to RGB), PAM for\n"
    ".pam and for names without an extension. A .jpg or .jpeg OUTPUT is the JPEG\n"
    "file that INPUT was recompressed from, byte for byte. Other extensions are\n"
    "refused. An animation gives its first frame. \"-\" reads standard input or\n"
    "writes standard output (a PAM file); \"--\" ends the options.\n"
    "  --threads N     worker threads, 0 for none; default: one per processor the\n"
    "                  process may run on (also --threads=N; started only for\n"
    "                  pictures large enough to share out)\n"
    "  --quiet         print no summary line (notes and errors still go to stderr)\n"
    "  --version       print the versions of vogdec, libvog and libpng\n"
    "  --help          print this text\n"
    "Samples keep their bit depth: 8 or 16 bits in PNG, also other depths in netpbm\n"
    "files; float samples come out as 16 bits. The colour profile and the Exif and\n"
    "XMP boxes of the input go into a PNG output; netpbm files hold none (with a\n"
    "note).\n"
    "Each run prints one line: the picture's size, channels and bits, the size of\n"
    "INPUT, bits per pixel and megapixels per second.\n"
    "Exit status: 0 done, 1 a file that cannot be read, decoded or written (one\n"
    "message saying where it failed; nothing written), 2 a wrong command line.\n";

// Steps the decoder over a file given whole. The input is left open until
// the decoder asks for more, and only then closed: a decoder that fails
// after that ran out of bytes (the file ends early), one that fails before
// found the bytes it had wrong. Frame and header events say where it stood.
class DecodeSteps {
 public:
  explicit DecodeSteps(VogDecoder* dec) : dec_(dec) {}

  VogDecoderStatus Next() {
    for (;;) {
      const VogDecoderStatus status = VogDecoderProcessInput(dec_);
      if (status == VOG_DECODER_WANTS_INPUT && !ran_out_) {
        // Every byte is given: what it waits for will not come.
        VogDecoderCloseInput(dec_);
        ran_out_ = true;
        continue;
      }
      if (status == VOG_EVENT_IMAGE_INFO) stage_ = Stage::kColour;
      if (status == VOG_EVENT_COLOUR_INFO) stage_ = Stage::kFrames;
      if (status == VOG_EVENT_FRAME_START) ++frames_started_;
      return status;
    }
  }

  // The message for a status that ends decoding without success.
  std::string Failure(VogDecoderStatus status) const {
    std::string where;
    if (stage_ == Stage::kHeader) {
      where = "its image header";
    } else if (stage_ == Stage::kColour) {
      where = "its colour information";
    } else if (frames_started_ == 0) {
      where = "the headers before its first frame";
    } else {
      where = "frame " + std::to_string(frames_started_);
    }
    if (ran_out_ || status == VOG_DECODER_WANTS_INPUT) return "the file ends early, in " + where;
    return where + " is damaged or uses a feature this decoder does not support";
  }

 private:
  enum class Stage { kHeader, kColour, kFrames };
  VogDecoder* dec_;
  Stage stage_ = Stage::kHeader;
  size_t frames_started_ = 0;
  bool ran_out_ = false;
};

// Rebuilds the JPEG file a recompressed file was made from. Returns "" on
// success, else the message to print.
std::string RebuildJpeg(const std::vector<uint8_t>& file, VogDecoder* dec, ThreadPool* pool,
                        uint32_t* xsize, uint32_t* ysize, SampleBytes* jpeg) {
  if (VogDecoderSubscribeEvents(dec, VOG_EVENT_IMAGE_INFO | VOG_EVENT_COLOUR_INFO |
                                         VOG_EVENT_FRAME_START | VOG_EVENT_JPEG_READY |
                                         VOG_EVENT_IMAGE_READY) != VOG_DECODER_OK ||
      VogDecoderSetInput(dec, file.data(), file.size()) != VOG_DECODER_OK) {
    return "the decoder refused its settings";
  }
  // Room for the JPEG file: recompression keeps it about this size.
  jpeg->resize(std::min(kMaxJpegFile, file.size() * 2 + 4096));
  bool rebuilt = false;
  DecodeSteps steps(dec);
  for (;;) {
    const VogDecoderStatus status = steps.Next();
    switch (status) {
      case VOG_DECODER_OK:
        if (!rebuilt) return "the file holds no frame to rebuild a JPEG file from";
        return "";
      case VOG_EVENT_IMAGE_INFO: {
        VogBasicInfo info;
        if (VogDecoderGetBasicInfo(dec, &info) != VOG_DECODER_OK) return "no image information";
        pool->SetPictureSize(info.xsize, info.ysize);
        *xsize = info.xsize;
        *ysize = info.ysize;
        break;
      }
      case VOG_EVENT_COLOUR_INFO:
      case VOG_EVENT_FRAME_START:
        break;
      case VOG_EVENT_JPEG_READY:
        if (VogDecoderSetJPEGBuffer(dec, jpeg->data(), jpeg->size()) != VOG_DECODER_OK) {
          return "the decoder refused the JPEG buffer";
        }
        break;
      case VOG_DECODER_JPEG_BUFFER_FULL:
        // The file is written again from its start into a larger buffer.
        VogDecoderReleaseJPEGBuffer(dec);
        if (jpeg->size() >= kMaxJpegFile) return "the JPEG file would be larger than 1 GiB";
        jpeg->resize(std::min(kMaxJpegFile, jpeg->size() * 2));
        if (VogDecoderSetJPEGBuffer(dec, jpeg->data(), jpeg->size()) != VOG_DECODER_OK) {
          return "the decoder refused the JPEG buffer";
        }
        break;
      case VOG_EVENT_IMAGE_READY:
        jpeg->resize(jpeg->size() - VogDecoderReleaseJPEGBuffer(dec));
        rebuilt = true;
        // Only the first frame can be a JPEG file.
        return "";
      case VOG_DECODER_WANTS_IMAGE_BUFFER:
        // Pixels are wanted: the frame came without reconstruction data.
        return "the file holds no JPEG reconstruction data (it was not made from a JPEG "
               "file); write a .png, .pam, .pgm or .ppm file instead";
      default:
        return steps.Failure(status);
    }
  }
}

// What the decoding loop collects.
struct Decoded {
  ExampleImage image;
  size_t frames = 0;
  bool dropped_metadata = false;
  // A lossy file's pixels came out in sRGB: its ICC profile could not be
  // delivered.
  bool srgb_instead_of_profile = false;
};

// A metadata box being received into a growing buffer.
struct BoxCapture {
  std::vector<uint8_t>* target = nullptr;  // NULL while no box is captured
  std::vector<uint8_t> bytes;
  size_t filled = 0;
};

std::string GiveBoxBuffer(VogDecoder* dec, BoxCapture* box) {
  if (box->bytes.size() - box->filled == 0) {
    if (box->bytes.size() >= kMaxMetadataBox) return "a metadata box is larger than 64 MiB";
    box->bytes.resize(box->bytes.empty() ? 4096 : box->bytes.size() * 2);
  }
  if (VogDecoderSetBoxBuffer(dec, box->bytes.data() + box->filled,
                             box->bytes.size() - box->filled) != VOG_DECODER_OK) {
    return "the decoder refused a box buffer";
  }
  return "";
}

void TakeBoxBuffer(VogDecoder* dec, BoxCapture* box) {
  const size_t unwritten = VogDecoderReleaseBoxBuffer(dec);
  box->filled = box->bytes.size() - unwritten;
}

// Keeps the TIFF structure of an Exif box (which starts with the offset of the
// TIFF header); a box whose offset points outside it is dropped.
void StoreExif(const std::vector<uint8_t>& box, std::vector<uint8_t>* exif) {
  if (box.size() < 4) return;
  const uint64_t offset = (uint64_t{box[0]} << 24) | (uint64_t{box[1]} << 16) |
                          (uint64_t{box[2]} << 8) | box[3];
  if (offset >= box.size() - 4) return;
  exif->assign(box.begin() + 4 + static_cast<ptrdiff_t>(offset), box.end());
}

// Decodes the first displayed frame of `file` for an output of `kind` (PNG
// or a netpbm kind), into a buffer the decoder writes once.
std::string DecodeFile(const std::vector<uint8_t>& file, OutputKind kind, VogDecoder* dec,
                       ThreadPool* pool, Decoded* out) {
  const bool png_output = kind == OutputKind::kPng;
  const int events = VOG_EVENT_IMAGE_INFO | VOG_EVENT_COLOUR_INFO | VOG_EVENT_FRAME_START |
                     VOG_EVENT_IMAGE_READY | VOG_EVENT_BOX_START | VOG_EVENT_BOX_END;
  if (VogDecoderSubscribeEvents(dec, events) != VOG_DECODER_OK ||
      VogDecoderSetDecompressBoxes(dec, VOG_TRUE) != VOG_DECODER_OK ||
      VogDecoderSetInput(dec, file.data(), file.size()) != VOG_DECODER_OK) {
    return "the decoder refused its settings";
  }
  ExampleImage& image = out->image;
  VogPixelFormat format = {};
  bool codestream_depth = false;
  bool xyb = false;
  bool grey = false;
  SampleBytes later_frames;  // frames after the first are decoded and dropped
  std::vector<uint8_t> exif_box;
  BoxCapture box;
  DecodeSteps steps(dec);
  for (;;) {
    const VogDecoderStatus status = steps.Next();
    if (status == VOG_DECODER_OK) break;
    switch (status) {
      case VOG_EVENT_IMAGE_INFO: {
        VogBasicInfo info;
        if (VogDecoderGetBasicInfo(dec, &info) != VOG_DECODER_OK) return "no image information";
        pool->SetPictureSize(info.xsize, info.ysize);
        image.xsize = info.xsize;
        image.ysize = info.ysize;
        grey = info.num_color_channels == 1;
        // A PPM file holds RGB: the decoder gives a grey picture without
        // alpha as RGB for it.
        const bool expand_grey = grey && info.alpha_bits == 0 && kind == OutputKind::kPpm;
        image.channels = (grey && !expand_grey ? 1 : 3) + (info.alpha_bits != 0 ? 1 : 0);
        // Integer samples keep their depth: exactly in 8 or 16 bits, in a
        // netpbm file also at any other depth; the rest are scaled to 8 or 16.
        const bool integer = info.exponent_bits_per_sample == 0;
        const uint32_t bits = integer ? info.bits_per_sample : 16;
        image.bits = bits > 8 ? 16 : 8;
        if (integer && !png_output && bits != image.bits) {
          image.bits = bits;
          codestream_depth = true;
        }
        xyb = !info.uses_stored_profile;
        format.num_channels = image.channels;
        format.data_type = bits > 8 ? VOG_DATA_TYPE_UINT16 : VOG_DATA_TYPE_UINT8;
        format.endianness = VOG_ENDIAN_BIG;
        break;
      }
      case VOG_EVENT_COLOUR_INFO: {
        // A lossy (XYB) file whose input came with an ICC profile would
        // otherwise come out in linear sRGB, which 8 bits hold poorly: ask
        // for the input's own profile, or else for sRGB.
        VogColorEncoding colour;
        if (xyb && VogDecoderGetColorAsEncodedProfile(dec, VOG_COLOR_PROFILE_TARGET_ORIGINAL,
                                                      &colour) != VOG_DECODER_OK) {
          size_t size = 0;
          std::vector<uint8_t> original;
          if (VogDecoderGetICCProfileSize(dec, VOG_COLOR_PROFILE_TARGET_ORIGINAL, &size) ==
              VOG_DECODER_OK) {
            original.resize(size);
          }
          VogDecoderSetCms(dec, *VogGetDefaultCms());
          const bool own_profile =
              !original.empty() &&
              VogDecoderGetColorAsICCProfile(dec, VOG_COLOR_PROFILE_TARGET_ORIGINAL,
                                             original.data(), size) == VOG_DECODER_OK &&
              VogDecoderSetOutputColorProfile(dec, nullptr, original.data(), size) ==
                  VOG_DECODER_OK;
          if (!own_profile) {
            VogColorEncoding srgb = {};
            srgb.color_space = grey ? VOG_COLOR_SPACE_GRAY : VOG_COLOR_SPACE_RGB;
            srgb.white_point = VOG_WHITE_POINT_D65;
            srgb.primaries = VOG_PRIMARIES_SRGB;
            srgb.transfer_function = VOG_TRANSFER_FUNCTION_SRGB;
            srgb.rendering_intent = VOG_RENDERING_INTENT_RELATIVE;
            if (VogDecoderSetPreferredColorProfile(dec, &srgb) != VOG_DECODER_OK) {
              return "the pixels cannot be given in a stored colour space";
            }
            out->srgb_instead_of_profile = true;
          }
        }
        // sRGB needs no profile in the output; anything else keeps one.
        const bool srgb =
            VogDecoderGetColorAsEncodedProfile(dec, VOG_COLOR_PROFILE_TARGET_DATA, &colour) ==
                VOG_DECODER_OK &&
            colour.transfer_function == VOG_TRANSFER_FUNCTION_SRGB &&
            colour.white_point == VOG_WHITE_POINT_D65 &&
            (colour.color_space == VOG_COLOR_SPACE_GRAY ||
             (colour.color_space == VOG_COLOR_SPACE_RGB && colour.primaries == VOG_PRIMARIES_SRGB));
        size_t icc_size = 0;
        if (!srgb && VogDecoderGetICCProfileSize(dec, VOG_COLOR_PROFILE_TARGET_DATA, &icc_size) ==
                         VOG_DECODER_OK) {
          image.icc.resize(icc_size);
          if (VogDecoderGetColorAsICCProfile(dec, VOG_COLOR_PROFILE_TARGET_DATA, image.icc.data(),
                                             icc_size) != VOG_DECODER_OK) {
            return "the colour profile could not be read";
          }
        }
        break;
      }
      case VOG_DECODER_WANTS_IMAGE_BUFFER: {
        size_t size = 0;
        if (VogDecoderImageOutBufferSize(dec, &format, &size) != VOG_DECODER_OK) {
          return "the image cannot be held in memory";
        }
        // Left unset: the decoder writes every byte.
        SampleBytes& pixels = out->frames == 0 ? image.samples : later_frames;
        pixels.resize(size);
        if (VogDecoderSetImageOutBuffer(dec, &format, pixels.data(), size) != VOG_DECODER_OK) {
          return "the decoder refused the output buffer";
        }
        if (codestream_depth) {
          const VogBitDepth depth = {VOG_BIT_DEPTH_FROM_CODESTREAM, 0, 0};
          if (VogDecoderSetImageOutBitDepth(dec, &depth) != VOG_DECODER_OK) {
            return "the decoder refused the output bit depth";
          }
        }
        break;
      }
      case VOG_EVENT_IMAGE_READY:
        ++out->frames;
        break;
      case VOG_EVENT_FRAME_START:
        break;
      case VOG_EVENT_BOX_START: {
        VogBoxType type;
        if (VogDecoderGetBoxType(dec, type, VOG_TRUE) != VOG_DECODER_OK) return "a box has no type";
        box = BoxCapture();
        if (memcmp(type, "Exif", 4) == 0) {
          box.target = &exif_box;
        } else if (memcmp(type, "xml ", 4) == 0) {
          box.target = &image.xmp;
        }
        if (box.target != nullptr) {
          const std::string error = GiveBoxBuffer(dec, &box);
          if (!error.empty()) return error;
        }
        break;
      }
      case VOG_DECODER_BOX_BUFFER_FULL: {
        TakeBoxBuffer(dec, &box);
        const std::string error = GiveBoxBuffer(dec, &box);
        if (!error.empty()) return error;
        break;
      }
      case VOG_EVENT_BOX_END:
        if (box.target != nullptr) {
          TakeBoxBuffer(dec, &box);
          box.bytes.resize(box.filled);
          *box.target = std::move(box.bytes);
          box = BoxCapture();
        }
        break;
      default:
        return steps.Failure(status);
    }
  }
  if (out->frames == 0) return "the file holds no displayed frame";
  StoreExif(exif_box, &image.exif);
  if (!png_output && (!image.exif.empty() || !image.xmp.empty() || !image.icc.empty())) {
    out->dropped_metadata = true;
  }
  return "";
}

int Run(int argc, char** argv) {
  CommonOptions common;
  const int parsed =
      ParseCommandLine("vogdec", kUsage, VogDecoderVersion(), argc, argv, {}, {}, {}, &common);
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  if (IsSameFile(common.input, common.output)) {
    fprintf(stderr, "vogdec: %s: the output is the input file; give another output\n",
            common.output.c_str());
    return 2;
  }
  const OutputKind kind = OutputKindOf(common.output);
  if (kind == OutputKind::kUnknown) {
    fprintf(stderr,
            "vogdec: %s: vogdec writes %s files (PAM for names without an extension and for "
            "\"-\")\n",
            common.output.c_str(), kOutputExtensions);
    return 2;
  }

  std::vector<uint8_t> file;
  std::string error = ReadWholeFile(common.input, &file);
  if (!error.empty()) {
    fprintf(stderr, "vogdec: %s\n", error.c_str());
    return 1;
  }
  if (file.empty()) {
    fprintf(stderr, "vogdec: %s: the file is empty\n", common.input.c_str());
    return 1;
  }
  const VogSignatureResult signature = VogSignatureCheck(file.data(), file.size());
  if (signature != VOG_SIGNATURE_BARE_CODESTREAM && signature != VOG_SIGNATURE_BOXED_FILE) {
    fprintf(stderr, "vogdec: %s: not a file of this format\n", common.input.c_str());
    return 1;
  }
  ThreadPool pool(ThreadCount(common));
  VogDecoder* dec = VogDecoderCreate(nullptr);
  if (dec == nullptr) {
    fprintf(stderr, "vogdec: cannot create the decoder\n");
    return 1;
  }
  if (pool.runner() != nullptr &&
      VogDecoderSetParallelRunner(dec, pool.function(), pool.runner()) != VOG_DECODER_OK) {
    VogDecoderDestroy(dec);
    fprintf(stderr, "vogdec: cannot use the thread pool\n");
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  if (kind == OutputKind::kJpeg) {
    uint32_t xsize = 0, ysize = 0;
    SampleBytes jpeg;  // left unset: the decoder writes it
    error = RebuildJpeg(file, dec, &pool, &xsize, &ysize, &jpeg);
    const double seconds = SecondsSince(start);
    VogDecoderDestroy(dec);
    if (error.empty()) error = WriteWholeFile(common.output, jpeg.data(), jpeg.size());
    if (!error.empty()) {
      fprintf(stderr, "vogdec: %s: %s\n", common.input.c_str(), error.c_str());
      return 1;
    }
    PrintSummary("vogdec", common,
                 std::to_string(xsize) + "x" + std::to_string(ysize) + ", the original JPEG file",
                 file.size(), size_t{xsize} * ysize, seconds);
    return 0;
  }
  Decoded decoded;
  error = DecodeFile(file, kind, dec, &pool, &decoded);
  const double seconds = SecondsSince(start);
  VogDecoderDestroy(dec);
  if (!error.empty()) {
    fprintf(stderr, "vogdec: %s: %s\n", common.input.c_str(), error.c_str());
    return 1;
  }
  error = WriteImageFile(common.output, kind, decoded.image);
  if (!error.empty()) {
    fprintf(stderr, "vogdec: %s\n", error.c_str());
    return 1;
  }
  if (decoded.dropped_metadata) {
    fprintf(stderr, "vogdec: note: %s keeps no colour profile, Exif or XMP; write a .png to keep them\n",
            common.output.c_str());
  }
  if (decoded.srgb_instead_of_profile) {
    fprintf(stderr, "vogdec: note: %s holds sRGB pixels: the file's ICC profile cannot be "
            "given for its lossy pixels\n", common.output.c_str());
  }
  if (decoded.frames > 1) {
    fprintf(stderr, "vogdec: note: wrote the first of %zu frames\n", decoded.frames);
  }
  const ExampleImage& image = decoded.image;
  PrintSummary("vogdec", common,
               std::to_string(image.xsize) + "x" + std::to_string(image.ysize) + ", " +
                   std::to_string(image.channels) +
                   (image.channels == 1 ? " channel, " : " channels, ") +
                   std::to_string(image.bits) + " bits",
               file.size(), size_t{image.xsize} * image.ysize, seconds);
  return 0;
}

}  // namespace
}  // namespace vog_examples

int main(int argc, char** argv) {
  vog_examples::IgnoreFileSizeLimitSignal();
  try {
    return vog_examples::Run(argc, argv);
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "vogdec: out of memory\n");
    return 1;
  }
}
