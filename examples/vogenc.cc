// SPDX-License-Identifier: BSD-3-Clause
// vogenc: encodes a PNG, PAM, PGM or PPM file into a libvog file, lossily at
// a perceptual distance or losslessly, and recompresses JPEG files
// losslessly.
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include <vog/encode.h>

#include "examples/command_line.h"
#include "examples/encoder_fault.h"
#include "examples/example_image.h"
#include "examples/file_io.h"
#include "examples/icc_header.h"
#include "examples/jpeg_markers.h"

namespace vog_examples {
namespace {

// Turns one picture file into one coded file and prints a summary line. Run reads the command line
// into EncodeOptions, loads the input and settles the choices that depend on it, such as lossless
// coding for palette pictures, by changing those options. It then hands them with a fresh encoder
// to Encode for pixels or to EncodeJpeg for a JPEG file, and both finish in TakeOutput, which
// drains the encoder into a byte vector. Errors travel back as strings, empty for success, and
// have to be composed while the encoder still exists. The output is written only after encoding
// has succeeded.
struct EncodeOptions {
  CommonOptions common;
  // Held as long because the option table in Run stores parsed integers through a pointer to it;
  // Run may raise 1 to 2 for progressive lossless files.
  long effort = 7;
  // The perceptual distance of lossy coding; 0 codes losslessly.
  double distance = 1.0;
  // Tells an explicit --distance 1 from the default of 1: only the explicit one keeps a palette
  // PNG lossy.
  bool distance_given = false;
  // Read only when quality_given is set, and then converted into distance; the default here has no
  // effect on the coding.
  double quality = 90.0;
  bool quality_given = false;
  // Set by --lossless, and also by Run for a distance of 0, for JPEG input and for palette
  // pictures without a chosen coding. Code after those steps tests this flag, not distance, which
  // may still hold 1.
  bool lossless = false;
  bool progressive = false;
  // Run replaces -1 with 1 for progressive lossy coding; a value still at -1 is not passed to the
  // encoder at all.
  long progressive_dc = -1;  // -1: the encoder's choice
  bool container = false;
  bool keep_metadata = true;
  bool keep_icc = true;
};

// The smallest lossy distance: the encoder raises distances between 0 and
// this to it.
constexpr double kMinLossyDistance = 0.01;

// The defaults, ranges and limits in this text are repeated by hand in EncodeOptions,
// kMinLossyDistance and the option table in Run, so a change to one needs the same change here.
constexpr char kUsage[] =
    "usage: vogenc [options] INPUT OUTPUT\n"
    "Encodes INPUT (PNG, PAM, PGM or PPM; 8 or 16 bits; grey, grey + alpha, RGB or\n"
    "RGBA) into OUTPUT, lossily at distance 1 unless told otherwise; a palette\n"
    "(indexed-colour) PNG is coded losslessly unless given a distance or quality. A\n"
    "JPEG INPUT is recompressed losslessly, with the data that vogdec needs to give\n"
    "back the identical JPEG file. Inputs are told apart by their first bytes,\n"
    "whatever their names; an OUTPUT named as another image format's file (.png,\n"
    ".jpg, .ppm, .webp and the like) is refused. \"-\" reads standard input or writes\n"
    "standard output; options take their value as --name VALUE or --name=VALUE, and\n"
    "\"--\" ends the options.\n"
    "  --distance D    perceptual distance, 0 (lossless) to 25; 1 is visually\n"
    "                  lossless, higher values give smaller files (default 1);\n"
    "                  distances below 0.01 are coded at 0.01\n"
    "  --quality Q     0 to 100 instead of a distance: 90 is distance 1, 100 lossless\n"
    "  --lossless      keep every sample exactly, in the input's own colour space\n"
    "  --progressive   a file that sharpens as it arrives: lossy files send their DC\n"
    "                  progressively (in a DC frame) and then their AC in two passes,\n"
    "                  lossless files are coded responsively (squeezed)\n"
    "  --progressive-dc N  0 to 2 DC frames for a lossy file (default: 1 with\n"
    "                  --progressive, else the encoder's choice)\n"
    "  --effort N      1 (fastest) to 10 (densest), default 7\n"
    "  --threads N     worker threads, 0 for none; default: one per processor the\n"
    "                  process may run on (started only for pictures large enough\n"
    "                  to share out)\n"
    "  --container     write the container format even without metadata\n"
    "  --strip         leave out the Exif and XMP metadata of a PNG input\n"
    "  --ignore-icc    leave out the ICC profile of a PNG input: its pixels are then\n"
    "                  taken as sRGB (for a profile the encoder refuses)\n"
    "  --quiet         print no summary line (notes and errors still go to stderr)\n"
    "  --version       print the versions of vogenc, libvog and libpng\n"
    "  --help          print this text\n"
    "The ICC profile, Exif and XMP of a PNG input travel in the file (the metadata as\n"
    "boxes of the container); gAMA and cHRM chunks are not read (such files are taken\n"
    "as sRGB, with a note), and of an animated PNG only the default image is encoded.\n"
    "PNG inputs of more than 2^28 pixels (16384 x 16384) are refused. Alpha is kept\n"
    "exactly in lossy files too. Each run prints one line: the picture's size, the\n"
    "distance used or \"lossless\", the bytes written, bits per pixel and megapixels\n"
    "per second.\n"
    "Exit status: 0 done, 1 bad input or a failed encode or write (one message,\n"
    "nothing written), 2 a wrong command line.\n";

// Why the last encoder call failed, for the one-line message.
const char* EncoderErrorText(VogEncoder* enc) {
  // Reads the error state kept in the encoder, so it has to be called before another encoder call
  // can replace that state and before the encoder is destroyed.
  switch (VogEncoderGetError(enc)) {
    case VOG_ENCODER_ERROR_BAD_INPUT:
      return "the input is invalid";
    case VOG_ENCODER_ERROR_NOT_SUPPORTED:
      return "a setting is not supported";
    case VOG_ENCODER_ERROR_API_USAGE:
      return "the encoder refused the settings";
    case VOG_ENCODER_ERROR_JPEG_DATA:
      return "JPEG data could not be stored";
    default:
      return "encoding failed";
  }
}

// The distance the file is coded at: the encoder raises distances below its
// smallest lossy distance to it.
double DistanceUsed(const EncodeOptions& options) {
  // For example 0.005 gives 0.01, while 1 stays 1. The result serves messages only: Encode passes
  // the unraised distance to the encoder. In lossless runs it has no meaning of its own, since
  // distance may be 0 or the unused default.
  return options.distance < kMinLossyDistance ? kMinLossyDistance : options.distance;
}

// Collects the coded file once every input is queued. Returns "" on
// success, else the message to print: the encoder's generic error here is
// a fault of the encoder, named with the settings that met it.
std::string TakeOutput(const EncodeOptions& options, bool jpeg, VogEncoder* enc,
                       std::vector<uint8_t>* file) {
  // 64 KiB to begin with, and never zero, since doubling an empty vector would leave it empty.
  file->resize(1 << 16);
  size_t used = 0;
  for (;;) {
    // Both are worked out anew in each round, because the resize at the end of the loop may move
    // the storage and leave an older pointer dangling.
    uint8_t* next = file->data() + used;
    size_t avail = file->size() - used;
    const VogEncoderStatus status = VogEncoderProcessOutput(enc, &next, &avail);
    // The encoder lowers avail by what it wrote: with 65536 bytes in the vector and 1000 left
    // over, used becomes 64536. This comes before the status checks so that the bytes of the last
    // round count too.
    used = file->size() - avail;
    if (status == VOG_ENCODER_SUCCESS) break;
    if (status != VOG_ENCODER_NEED_MORE_OUTPUT) {
      if (VogEncoderGetError(enc) == VOG_ENCODER_ERROR_GENERIC) {
        return "encoding: " + InternalEncoderFaultText(options.effort, DistanceUsed(options),
                                                       options.lossless, jpeg);
      }
      return std::string("encoding: ") + EncoderErrorText(enc);
    }
    // Doubling keeps the number of rounds small. A coded file of 200000 bytes takes buffers of
    // 65536, 131072 and 262144 bytes and is then cut back to 200000. The bytes already written
    // survive the resize.
    file->resize(file->size() * 2);
  }
  // The caller writes the vector's whole size to disk, so the unused tail has to go.
  file->resize(used);
  return "";
}

// Returns "" on success, else the message to print.
std::string Encode(const EncodeOptions& options, const ExampleImage& image, VogEncoder* enc,
                   std::vector<uint8_t>* file) {
  // Puts the name of the failed step before the encoder's reason, as in "effort: a setting is not
  // supported". It has to run directly after the failing call, whose error it reads.
  const auto fail = [enc](const char* step) {
    return std::string(step) + ": " + EncoderErrorText(enc);
  };
  VogBasicInfo info;
  VogEncoderInitBasicInfo(&info);
  info.xsize = image.xsize;
  info.ysize = image.ysize;
  info.bits_per_sample = image.bits;
  // Alpha is not a colour channel: 1 and 2 channels (grey, grey with alpha) give 1, while 3 and 4
  // (RGB, RGBA) give 3.
  info.num_color_channels = image.channels >= 3 ? 3 : 1;
  // Lossless coding keeps the samples in their own colour space; lossy
  // coding works in the encoder's perceptual (XYB) space.
  info.uses_stored_profile = options.lossless ? VOG_TRUE : VOG_FALSE;
  if (image.HasAlpha()) {
    // Alpha is declared as one extra channel with the same depth as the colour samples, since both
    // lie interleaved in one buffer of a single sample type.
    info.num_extra_channels = 1;
    info.alpha_bits = image.bits;
  }
  if (VogEncoderSetBasicInfo(enc, &info) != VOG_ENCODER_SUCCESS) return fail("image size or depth");
  // Exactly one of the two branches describes the colour: the picture's own profile, or sRGB when
  // it has none or --ignore-icc was given.
  if (!image.icc.empty() && options.keep_icc) {
    if (VogEncoderSetICCProfile(enc, image.icc.data(), image.icc.size()) != VOG_ENCODER_SUCCESS) {
      // The encoder's own reason is too general here, so the profile's header is examined for a
      // specific fault; an empty result falls back to the general wording.
      const std::string fault = IccHeaderFault(image.icc, image.channels);
      return "its ICC profile cannot be used: " +
             (fault.empty() ? std::string("the colour-management module cannot read it")
                            : fault) +
             "; --ignore-icc encodes the pixels without it, as sRGB";
    }
  } else {
    VogColorEncoding srgb;
    // Grey pictures, with or without alpha, need the grey form of sRGB so that the encoding agrees
    // with the one colour channel declared above.
    VogColorEncodingSetToSRGB(&srgb, image.channels < 3 ? VOG_TRUE : VOG_FALSE);
    if (VogEncoderSetColorEncoding(enc, &srgb) != VOG_ENCODER_SUCCESS) return fail("colour");
  }
  if (options.container && VogEncoderUseContainer(enc, VOG_TRUE) != VOG_ENCODER_SUCCESS) {
    return fail("container");
  }
  const bool exif = options.keep_metadata && !image.exif.empty();
  const bool xmp = options.keep_metadata && !image.xmp.empty();
  // Boxes are switched on only when there is one to add, and before the first is added; a picture
  // without metadata, or one coded with --strip, skips this.
  if (exif || xmp) {
    if (VogEncoderUseBoxes(enc) != VOG_ENCODER_SUCCESS) return fail("metadata boxes");
  }
  if (exif) {
    // The box starts with the offset of the TIFF header within what follows.
    std::vector<uint8_t> box(4, 0);
    // Four zero bytes mean offset 0: the TIFF header follows at once. The Exif data of the picture
    // therefore has to begin with that header, without a prefix of its own.
    box.insert(box.end(), image.exif.begin(), image.exif.end());
    if (VogEncoderAddBox(enc, "Exif", box.data(), box.size(), VOG_FALSE) != VOG_ENCODER_SUCCESS) {
      return fail("Exif box");
    }
  }
  if (xmp && VogEncoderAddBox(enc, "xml ", image.xmp.data(), image.xmp.size(), VOG_FALSE) !=
                 VOG_ENCODER_SUCCESS) {
    return fail("XMP box");
  }

  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc, nullptr);
  if (settings == nullptr) return "out of memory";
  // Lossless mode and a distance are alternatives. The distance is left unset in lossless mode,
  // where options.distance may still be the default of 1.
  if (options.lossless) {
    if (VogEncoderSetFrameLossless(settings, VOG_TRUE) != VOG_ENCODER_SUCCESS) {
      return fail("lossless");
    }
  } else if (VogEncoderSetFrameDistance(settings, static_cast<float>(options.distance)) !=
             VOG_ENCODER_SUCCESS) {
    return fail("distance");
  }
  if (VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EFFORT, options.effort) !=
      VOG_ENCODER_SUCCESS) {
    return fail("effort");
  }
  // One switch, two encoder options: responsive coding for lossless files, two AC passes for lossy
  // ones. The DC part of a progressive lossy file comes from progressive_dc below, which Run has
  // already filled in.
  if (options.progressive &&
      VogEncoderFrameSettingsSetOption(
          settings, options.lossless ? VOG_OPTION_RESPONSIVE : VOG_OPTION_TWO_PASS_AC, 1) !=
          VOG_ENCODER_SUCCESS) {
    return fail("progressive");
  }
  // 0 is a real choice, no DC frames, and is passed on; only -1 leaves the encoder its own
  // default.
  if (options.progressive_dc >= 0 &&
      VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_PROGRESSIVE_DC,
                                       options.progressive_dc) != VOG_ENCODER_SUCCESS) {
    return fail("progressive DC");
  }
  // At 8 and 16 bits the samples fill their buffer type, so nothing needs saying. A 10-bit picture
  // holds values up to 1023 in 16-bit words, which would look almost black if read against 65535.
  if (image.bits != 8 && image.bits != 16) {
    // Samples span the image's own bit depth, not the buffer type's range.
    const VogBitDepth depth = {VOG_BIT_DEPTH_FROM_CODESTREAM, 0, 0};
    if (VogEncoderSetFrameBitDepth(settings, &depth) != VOG_ENCODER_SUCCESS) return fail("bit depth");
  }
  VogPixelFormat format = {};
  format.num_channels = image.channels;
  // Any depth above 8 takes two bytes a sample, so 10 bits are handed over as 16-bit words. Their
  // high byte comes first, as PNG and netpbm files store them; the byte order has no effect on
  // 8-bit samples.
  format.data_type = image.bits > 8 ? VOG_DATA_TYPE_UINT16 : VOG_DATA_TYPE_UINT8;
  format.endianness = VOG_ENDIAN_BIG;
  if (VogEncoderAddImageFrame(settings, &format, image.samples.data(), image.samples.size()) !=
      VOG_ENCODER_SUCCESS) {
    return fail("pixels");
  }
  // Comes after the last box and frame and before TakeOutput, which expects all input to be
  // queued.
  VogEncoderCloseInput(enc);
  std::string error = TakeOutput(options, false, enc, file);
  // Tested only after a failure, so a CMYK profile that the encoder copes with is no error. The
  // text replaces the encoder's reason because it can name the two options that get round the
  // problem; with --ignore-icc the profile was not used and cannot be the cause.
  if (!error.empty() && !options.lossless && options.keep_icc &&
      IccColourSpace(image.icc) == "CMYK") {
    error = "lossy coding cannot take its ICC profile of CMYK colour; --lossless keeps the "
            "samples and the profile as they are, --ignore-icc codes the pixels as sRGB";
  }
  return error;
}

// Recompresses a JPEG file losslessly, with the reconstruction data that
// gives it back byte for byte. Same result convention as Encode.
std::string EncodeJpeg(const EncodeOptions& options, const std::vector<uint8_t>& jpeg,
                       VogEncoder* enc, std::vector<uint8_t>* file) {
  const auto fail = [enc](const char* step) {
    return std::string(step) + ": " + EncoderErrorText(enc);
  };
  if (options.container && VogEncoderUseContainer(enc, VOG_TRUE) != VOG_ENCODER_SUCCESS) {
    return fail("container");
  }
  // Asked for before the frame is added; vogdec depends on this data to rebuild the JPEG file and
  // refuses a .jpg output without it.
  if (VogEncoderStoreJPEGMetadata(enc, VOG_TRUE) != VOG_ENCODER_SUCCESS) {
    return fail("JPEG reconstruction data");
  }
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc, nullptr);
  if (settings == nullptr) return "out of memory";
  if (VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EFFORT, options.effort) !=
      VOG_ENCODER_SUCCESS) {
    return fail("effort");
  }
  if (VogEncoderAddJPEGFrame(settings, jpeg.data(), jpeg.size()) != VOG_ENCODER_SUCCESS) {
    // The markers are examined only once the encoder has refused the file, to find a better
    // message. A property that recompression does not take is named first, then a missing end of
    // the image, and the encoder's own reason is the last resort.
    const JpegOutline outline = OutlineJpeg(jpeg, false);
    const std::string property = UnrecompressibleProperty(outline);
    if (property.empty() && !outline.reached_end_of_image) return "the JPEG file ends early";
    if (property.empty()) {
      return "the JPEG file is damaged or uses something lossless recompression does not "
             "take (" + std::string(EncoderErrorText(enc)) + ")";
    }
    return "lossless JPEG recompression does not take this file: " + property +
           "; decode it to pixels (djpeg) to encode it";
  }
  VogEncoderCloseInput(enc);
  // The flag marks a JPEG run for the text about an internal encoder fault; it does not change how
  // the output is collected.
  return TakeOutput(options, true, enc, file);
}

int Run(int argc, char** argv) {
  EncodeOptions options;
  // Each table entry ties an option to the field it fills: the numeric ones carry their lowest and
  // highest value, the switches the value they store, which is false for --strip and --ignore-icc
  // because the fields say what to keep.
  const int parsed = ParseCommandLine(
      "vogenc", kUsage, VogEncoderVersion(), argc, argv,
      {{"--effort", 1, 10, &options.effort}, {"--progressive-dc", 0, 2, &options.progressive_dc}},
      {{"--distance", 0, 25, &options.distance, &options.distance_given},
       {"--quality", 0, 100, &options.quality, &options.quality_given}},
      {{"--lossless", true, &options.lossless},
       {"--progressive", true, &options.progressive},
       {"--container", true, &options.container},
       {"--strip", false, &options.keep_metadata},
       {"--ignore-icc", false, &options.keep_icc}},
      &options.common);
  // Zero means carry on. A negative result ends the program with status 0, and a positive one is
  // itself the exit status.
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  // Counts the options given; two or more conflict. This has to come before the step that sets
  // lossless for a distance of 0, or --distance 0 would count twice and be refused.
  if (int{options.distance_given} + int{options.quality_given} + int{options.lossless} > 1) {
    fprintf(stderr, "vogenc: give only one of --distance, --quality and --lossless\n");
    return 2;
  }
  if (options.quality_given) {
    // Done before the test for 0 below, so that a quality which converts to distance 0 selects
    // lossless coding as well.
    options.distance = VogEncoderDistanceFromQuality(static_cast<float>(options.quality));
  }
  // Distance 0 (and so quality 100) is lossless coding.
  if (options.distance == 0) options.lossless = true;
  // A distance, a quality, --lossless or the lossy DC option choose the
  // coding; without them a palette PNG is coded losslessly.
  const bool coding_given = options.distance_given || options.quality_given ||
                            options.lossless || options.progressive_dc >= 0;
  const CommonOptions& common = options.common;
  // Both checks of the output name run before the input is read, so a wrong command line fails
  // early with status 2.
  if (IsSameFile(common.input, common.output)) {
    fprintf(stderr, "vogenc: %s: the output is the input file; give another output\n",
            common.output.c_str());
    return 2;
  }
  const char* other_format = ImageFormatOfName(common.output);
  if (other_format != nullptr) {
    fprintf(stderr, "vogenc: %s: the name is that of a %s file, but vogenc writes JPEG XL "
            "files; name it %s (or give \"-\" for standard output)\n",
            common.output.c_str(), other_format, WithExtension(common.output, ".vog").c_str());
    return 2;
  }

  std::vector<uint8_t> input;
  std::string error = ReadWholeFile(common.input, &input);
  if (!error.empty()) {
    fprintf(stderr, "vogenc: %s\n", error.c_str());
    return 1;
  }
  // Decided from the content, not the name: a JPEG file called photo.png still takes the
  // recompression path.
  const bool jpeg = LooksLikeJpeg(input);
  ExampleImage image;
  if (jpeg) {
    // The JPEG's coefficients are kept as they are: nothing else is chosen.
    if (options.distance_given || options.quality_given || options.progressive ||
        options.progressive_dc >= 0 || !options.keep_metadata || !options.keep_icc) {
      // This command-line error can be found only now, since it depends on what the input holds.
      // --effort, --lossless and --container remain allowed because they do not conflict with
      // recompression.
      fprintf(stderr,
              "vogenc: %s: a JPEG file is recompressed losslessly, metadata and all; "
              "--distance, --quality, --progressive, --strip and --ignore-icc apply to PNG "
              "and netpbm inputs\n",
              common.input.c_str());
      return 2;
    }
    options.lossless = true;
    // Only the size is taken from the outline, for the thread pool and the summary; the sample
    // buffer of image stays empty on this path.
    const JpegOutline outline = OutlineJpeg(input, true);
    image.xsize = outline.xsize;
    image.ysize = outline.ysize;
  } else {
    error = DecodeImage(input, &image);
    if (!error.empty()) {
      fprintf(stderr, "vogenc: %s: %s\n", common.input.c_str(), error.c_str());
      return 1;
    }
    // Swapping with an empty vector gives the memory back, which clear() need not do, so the
    // file's bytes are not held beside the decoded samples during encoding. The JPEG path keeps
    // them, as EncodeJpeg reads them.
    std::vector<uint8_t>().swap(input);
  }
  // Palette pictures are graphics, which lossy coding makes several times
  // larger than lossless coding does.
  const bool palette_lossless = !jpeg && image.palette && !coding_given;
  // Has to come before the progressive rules below: a palette PNG with --progressive is then
  // treated as lossless, gets no DC frame and has effort 1 raised to 2.
  if (palette_lossless) options.lossless = true;
  // A progressive lossy file sends its DC in a DC frame unless told otherwise.
  if (options.progressive && !options.lossless && options.progressive_dc < 0) {
    options.progressive_dc = 1;
  }
  if (image.colour_taken_as_srgb) {
    fprintf(stderr, "vogenc: note: %s: gAMA/cHRM colour chunks are not read; taken as sRGB\n",
            common.input.c_str());
  }
  if (!image.icc.empty() && !options.keep_icc) {
    fprintf(stderr, "vogenc: note: %s: its ICC profile is left out (--ignore-icc); the pixels "
            "are taken as sRGB\n", common.input.c_str());
  }
  if (image.animation_frames > 0) {
    fprintf(stderr, "vogenc: note: %s is an animated PNG of %u frames; only its default image "
            "is encoded\n", common.input.c_str(), image.animation_frames);
  }
  // Effort 1 codes lossless files with the fast lossless encoder, which
  // writes no responsive file: effort 2 is the fastest that does.
  if (options.progressive && options.lossless && options.effort == 1) {
    fprintf(stderr, "vogenc: note: a progressive lossless file needs effort 2 or more; "
                    "using effort 2\n");
    options.effort = 2;
  }
  ThreadPool pool(ThreadCount(common));
  // The pool is told the size before encoding starts, as it starts threads only for pictures large
  // enough to share out.
  pool.SetPictureSize(image.xsize, image.ysize);
  VogEncoder* enc = VogEncoderCreate(nullptr);
  if (enc == nullptr) {
    fprintf(stderr, "vogenc: cannot create the encoder\n");
    return 1;
  }
  // Without a runner, as with --threads 0, this step is skipped and the encoder gets no parallel
  // runner.
  if (pool.runner() != nullptr &&
      VogEncoderSetParallelRunner(enc, pool.function(), pool.runner()) != VOG_ENCODER_SUCCESS) {
    VogEncoderDestroy(enc);
    fprintf(stderr, "vogenc: cannot use the thread pool\n");
    return 1;
  }
  // The time covers encoding alone, so the speed in the summary leaves out reading, decoding the
  // input and writing.
  const auto start = std::chrono::steady_clock::now();
  std::vector<uint8_t> file;
  error = jpeg ? EncodeJpeg(options, input, enc, &file) : Encode(options, image, enc, &file);
  const double seconds = SecondsSince(start);
  // The error text and the coded bytes are already copies in error and file, so the encoder can go
  // before either is used.
  VogEncoderDestroy(enc);
  if (!error.empty()) {
    fprintf(stderr, "vogenc: %s: %s\n", common.input.c_str(), error.c_str());
    return 1;
  }
  // Reached only with a complete coded file, so a failed encode leaves an existing output
  // untouched.
  error = WriteWholeFile(common.output, file.data(), file.size());
  if (!error.empty()) {
    fprintf(stderr, "vogenc: %s\n", error.c_str());
    return 1;
  }
  std::string details = std::to_string(image.xsize) + "x" + std::to_string(image.ysize);
  if (jpeg) {
    details += ", JPEG recompressed losslessly";
  } else if (palette_lossless) {
    details += ", lossless (the default for palette PNGs)";
  } else if (options.lossless) {
    details += ", lossless";
  } else {
    // The distance the file is coded at, which the encoder raises from
    // below its smallest lossy distance.
    const double used = DistanceUsed(options);
    char distance[80];
    // An exact comparison is enough, since DistanceUsed returns either the same value or the
    // constant. --distance 0.005 prints ", distance 0.01 (raised from 0.005)".
    if (used != options.distance) {
      snprintf(distance, sizeof(distance), ", distance %.3g (raised from %.3g)", used,
               options.distance);
    } else {
      snprintf(distance, sizeof(distance), ", distance %.3g", used);
    }
    details += distance;
  }
  // The width is widened before multiplying: 70000 x 70000 is 4.9 billion pixels, more than 32
  // bits hold.
  PrintSummary("vogenc", common, details, file.size(), size_t{image.xsize} * image.ysize, seconds);
  return 0;
}

}  // namespace
}  // namespace vog_examples

int main(int argc, char** argv) {
  vog_examples::IgnoreFileSizeLimitSignal();
  try {
    return vog_examples::Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Running out of memory in a vector or string anywhere below Run ends here, with one message
    // and status 1 like other failures.
    fprintf(stderr, "vogenc: out of memory\n");
    return 1;
  }
}
