// SPDX-License-Identifier: BSD-3-Clause
// Drives the whole decoder to the pixels over any input: every run must end
// in success or failure, and the file given in pieces, or decoded on
// several threads, must give the same events and pixels as the file given
// whole on one thread. Each input runs one of four modes and images above
// kMaxPixels are passed over, so that the work per input stays small.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include <hwy/targets.h>
#include <vog/decode.h>
#include <vog/thread_parallel_runner.h>

#include "testing/container_builder.h"
#include "testing/feature_test_streams.h"
#include "testing/fuzz_seeds.h"
#include "testing/libfuzzer_flags.h"
#include "testing/jpeg_recompressed_file.h"
#include "testing/jpeg_seed_files.h"
#include "testing/pixel_decode.h"
#include "testing/test_codestream.h"
#include "testing/vardct_test_frame.h"

namespace {

constexpr size_t kMaxInputSize = 1 << 16;
constexpr uint64_t kMaxPixels = 1 << 16;
// Under libFuzzer: fewer pixels, and input in pieces of the chosen size only
// for the first kMaxSmallPieces pieces, the rest in at most kMaxLargePieces,
// so that one input costs a few milliseconds with the sanitizers and
// coverage (a 54 kB file in 1-byte pieces took 54,000 rounds). The replay
// test keeps the larger bound and the even pieces.
constexpr uint64_t kMaxFuzzPixels = 1 << 13;
constexpr size_t kMaxSmallPieces = 64;
constexpr size_t kMaxLargePieces = 16;

// The image size of `file`, read by a decoder that stops at the image
// information; 0 when the headers do not give one.
uint64_t ImagePixels(const vog::testing::Bytes& file) {
  VogDecoder* dec = VogDecoderCreate(nullptr);
  VogDecoderSubscribeEvents(dec, VOG_EVENT_IMAGE_INFO);
  VogDecoderSetInput(dec, file.data(), file.size());
  VogDecoderCloseInput(dec);
  uint64_t pixels = 0;
  VogBasicInfo info;
  if (VogDecoderProcessInput(dec) == VOG_EVENT_IMAGE_INFO &&
      VogDecoderGetBasicInfo(dec, &info) == VOG_DECODER_OK) {
    pixels = uint64_t{info.xsize} * info.ysize;
  }
  VogDecoderDestroy(dec);
  return pixels;
}

// Where the pieces of a file of `size` bytes end under libFuzzer: `chunk`
// bytes each at first, then larger ones.
std::vector<size_t> BoundedPieceEnds(size_t size, size_t chunk) {
  std::vector<size_t> ends;
  size_t end = 0;
  for (size_t i = 0; i < kMaxSmallPieces && end + chunk < size; ++i) ends.push_back(end += chunk);
  const size_t large = std::max(chunk, (size - end + kMaxLargePieces - 1) / kMaxLargePieces);
  while (end + large < size) ends.push_back(end += large);
  return ends;
}

// Pools made once for the process and reused: starting threads for every
// input cost more than decoding a small image.
void* SharedPool(size_t threads) {
  static void* const two = VogThreadParallelRunnerCreate(nullptr, 2);
  static void* const four = VogThreadParallelRunnerCreate(nullptr, 4);
  void* pool = threads == 2 ? two : four;
  if (pool == nullptr) abort();
  return pool;
}

}  // namespace

// Under libFuzzer: inputs no longer than the largest seed within
// kMaxFuzzPixels, the tighter bounds above, and the plain power schedule:
// the entropic one updates a feature-frequency table (4 MB, one random
// access per coverage feature) for each of the ~20,000 features a decode
// reaches, which took half the time of a run.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vog::testing::AddLibFuzzerDefaults(argc, argv, {"-max_len=8192", "-entropic=0"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kMaxInputSize) return 0;
  // Byte 0: the events, the output format and coalescing; byte 1: the span
  // size (bits 0 to 3), the mode (bits 4 and 5: whole only; whole and in
  // pieces; whole inline and on 4 threads; whole and in pieces on 2
  // threads) and the SIMD target.
  const uint8_t control = data[0];
  const uint8_t split = data[1];
  vog::testing::PixelDecodeOptions options;
  // Damaged sizes must survive a refused block as a failure.
  options.memory_manager = vog::testing::CappedHeap();
  options.events = VOG_EVENT_IMAGE_INFO | VOG_EVENT_IMAGE_READY;
  if ((control & 1) != 0) options.events |= VOG_EVENT_FRAME_START | VOG_EVENT_COLOUR_INFO;
  if ((control & 2) != 0) options.events |= VOG_EVENT_PREVIEW_READY;
  if ((control & 4) != 0) options.events |= VOG_EVENT_FRAME_PROGRESS;
  static const VogPixelFormat kFormats[4] = {
      {4, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0},
      {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0},
      {4, VOG_DATA_TYPE_UINT16, VOG_ENDIAN_BIG, 16},
      {2, VOG_DATA_TYPE_FLOAT16, VOG_ENDIAN_LITTLE, 0},
  };
  options.format = kFormats[(control >> 3) & 3];
  options.coalescing = (control & 32) == 0;
  options.extra_buffers = (control & 64) != 0;
  options.use_callback = (control & 128) != 0;
  const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
  hwy::SetSupportedTargetsForTest(targets[(split >> 6) % targets.size()]);

  const vog::testing::Bytes file(data + 2, data + size);
  const bool fuzzing = vog::testing::UnderLibFuzzer();
  if (ImagePixels(file) > (fuzzing ? kMaxFuzzPixels : kMaxPixels)) return 0;
  const vog::testing::PixelDecodeResult whole = vog::testing::DecodePixels(file, options);
  const int last = whole.events.empty() ? -1 : whole.events.back();
  // A colour image refuses the two-channel format; the helper then stops at
  // the buffer request.
  const bool refused_grey_format = options.format.num_channels < 3 &&
                                   whole.info.num_color_channels == 3 &&
                                   (last == VOG_DECODER_WANTS_IMAGE_BUFFER ||
                                    last == VOG_DECODER_WANTS_PREVIEW_BUFFER);
  if (refused_grey_format) return 0;
  if (last != VOG_DECODER_OK && last != VOG_DECODER_FAILED) abort();

  const uint8_t mode = (split >> 4) & 3;
  if (mode == 0) {
    hwy::SetSupportedTargetsForTest(0);
    return 0;
  }
  // The same file in pieces, whole on several threads, or both.
  if (mode != 2) {
    const size_t chunk = 1 + (split & 15) * 37;
    if (fuzzing) {
      options.cuts = BoundedPieceEnds(file.size(), chunk);
    } else {
      options.chunk = chunk;
    }
  }
  if (mode >= 2) {
    options.runner = VogThreadParallelRunner;
    options.runner_opaque = SharedPool(mode == 2 ? 4 : 2);
  }
  const vog::testing::PixelDecodeResult pieces = vog::testing::DecodePixels(file, options);
  hwy::SetSupportedTargetsForTest(0);
  // A failure may come at another event when the input comes in pieces;
  // a success must be the same.
  if (last == VOG_DECODER_OK && !(pieces == whole)) abort();
  return 0;
}

std::vector<std::vector<uint8_t>> GenerateFuzzSeeds() {
  using vog::testing::Bytes;
  std::vector<std::vector<uint8_t>> seeds;
  auto add = [&](uint8_t control, uint8_t split, const Bytes& file) {
    Bytes seed = {control, split};
    seed.insert(seed.end(), file.begin(), file.end());
    seeds.push_back(seed);
  };
  vog::testing::TestImageShape shape;
  shape.xsize = 21;
  shape.ysize = 13;
  shape.num_alpha = 1;
  shape.animation = true;
  vog::CodestreamMetadata metadata = vog::testing::TestMetadata(shape);
  std::vector<vog::testing::TestFrame> frames(2);
  for (size_t i = 0; i < 2; ++i) {
    vog::FrameHeader header = vog::testing::TestFrameHeader(&metadata, i == 1);
    header.animation_frame.duration = static_cast<uint32_t>(i);
    vog::testing::TestFrameOptions frame_options;
    frame_options.seed = static_cast<uint32_t>(i + 1);
    vog::testing::MakeModularTestFrame(header, frame_options, &frames[i]);
  }
  const Bytes animation = vog::testing::TestCodestream(&metadata, {&frames[0], &frames[1]});
  add(0x01, 0x00, animation);
  add(0x4B, 0x35, animation);
  add(0xA0, 0x13, vog::testing::ContainerBuilder().Signature().Ftyp().Jxlc(animation).bytes());

  vog::testing::TestImageShape grid_shape;
  grid_shape.xsize = 140;
  grid_shape.ysize = 130;
  grid_shape.grey = true;
  vog::CodestreamMetadata grid_metadata = vog::testing::TestMetadata(grid_shape);
  vog::testing::TestFrameOptions permuted;
  // 2 × 2 groups: DC global, one DC group, AC global and four groups.
  permuted.permutation = {3, 1, 0, 2, 6, 5, 4};
  vog::testing::TestFrame grid;
  vog::testing::MakeModularTestFrame(vog::testing::TestFrameHeader(&grid_metadata), permuted,
                                     &grid);
  add(0x09, 0x52, vog::testing::TestCodestream(&grid_metadata, {&grid}));
  // Within the fuzzing bound: two groups across, in permuted order.
  vog::testing::TestImageShape strip_shape = grid_shape;
  strip_shape.ysize = 20;
  vog::CodestreamMetadata strip_metadata = vog::testing::TestMetadata(strip_shape);
  vog::testing::TestFrameOptions strip_options;
  strip_options.permutation = {4, 1, 0, 3, 2};
  vog::testing::TestFrame strip;
  if (!vog::testing::MakeModularTestFrame(vog::testing::TestFrameHeader(&strip_metadata),
                                          strip_options, &strip)) {
    abort();
  }
  add(0x09, 0x42, vog::testing::TestCodestream(&strip_metadata, {&strip}));

  // VarDCT frames: one section with small varblocks, two groups with every
  // transform type that fits, two passes kept in coefficient storage, 4:2:0
  // chroma subsampling, and two empty groups that wait for the AC global
  // section at the frame's end.
  struct VarDctSeed {
    uint32_t xsize, ysize, passes;
    uint8_t max_type;
    bool subsampled;
    uint8_t control, split;
    bool empty_groups = false;
  };
  const VarDctSeed vardct_seeds[] = {
      {24, 16, 1, vog::DCT16X16, false, 0x01, 0x10},
      {264, 16, 1, vog::kNumTransformTypes - 1, false, 0x08, 0x35},
      {40, 24, 2, vog::DCT32X32, false, 0x44, 0x02},
      {32, 16, 2, vog::DCT8, true, 0x11, 0x21},
      {264, 16, 1, vog::DCT8, false, 0x08, 0x11, true},
  };
  for (const VarDctSeed& v : vardct_seeds) {
    vog::testing::TestImageShape vardct_shape;
    vardct_shape.xsize = v.xsize;
    vardct_shape.ysize = v.ysize;
    vog::CodestreamMetadata vardct_metadata = vog::testing::TestMetadata(vardct_shape);
    vog::FrameHeader header = vog::testing::TestFrameHeader(&vardct_metadata);
    header.encoding = vog::FrameEncoding::kVarDct;
    header.group_size_shift = 1;  // VarDCT groups are 256 pixels (the field is not coded)
    header.flags = vog::kFrameFlagSkipAdaptiveLfSmoothing;
    header.passes.num_passes = v.passes;
    if (v.passes == 2) {
      header.passes.shift[0] = 2;
      header.passes.shift[1] = 0;
    }
    if (v.subsampled) {
      header.colour_transform = vog::ColourTransform::kYCbCr;
      header.chroma_subsampling.channel_mode[1] = 1;  // Y full size, X and B halved
      header.chroma_subsampling.max_hshift = header.chroma_subsampling.max_vshift = 1;
    }
    vog::testing::VarDctTestOptions vardct_options;
    vardct_options.seed = v.xsize;
    vardct_options.max_type = v.max_type;
    if (v.empty_groups) {
      vardct_options.density = 0;
      vardct_options.prefix_codes = true;
    }
    vog::testing::VarDctTestFrame vardct;
    if (!vog::testing::MakeVarDctTestFrame(header, vardct_options, &vardct)) abort();
    vog::testing::TestFrame frame;
    frame.bytes = vardct.bytes;
    add(v.control, v.split, vog::testing::TestCodestream(&vardct_metadata, {&frame}));
  }
  // Recompressed JPEG files decoded to pixels: VarDCT frames with YCbCr,
  // chroma subsampling and raw quantization tables.
  for (const Bytes& jpeg : vog::testing::MakeJpegSeedFiles()) {
    vog::testing::RecompressedJpeg recompressed;
    if (!vog::testing::RecompressJpegForTest(jpeg, vog::testing::RecompressOptions(),
                                             &recompressed)) {
      continue;
    }
    add(0x02, 0x27, recompressed.container);
  }
  // A frame saved in slot 1 and a shown frame drawing patches from it, with
  // splines and noise.
  vog::FrameHeader saved_header = vog::testing::TestFrameHeader(&grid_metadata, false);
  saved_header.save_as_reference = 1;
  saved_header.save_before_colour_transform = true;
  vog::testing::TestFrame saved;
  vog::testing::MakeModularTestFrame(saved_header, vog::testing::TestFrameOptions(), &saved);
  vog::testing::DictPatch patch;
  patch.slot = 1;
  patch.x0 = 4;
  patch.xsize = 30;
  patch.ysize = 20;
  patch.positions = {{100, 100}, {120, 110}};
  patch.blendings = {{{vog::PATCH_BLEND_ADD, 0, false}}};
  vog::testing::TestSpline spline;
  spline.start_x = 10;
  spline.start_y = 120;
  spline.double_deltas = {{100, -20}};
  spline.colour[1][0] = 30;
  spline.sigma[0] = 40;
  vog::testing::TestFrameOptions featured;
  vog::testing::DictionaryStream({patch}, 0).WriteTo(&featured.features);
  vog::testing::SplineStream({spline}, 0).WriteTo(&featured.features);
  for (uint32_t v : {0u, 100u, 200u, 300u, 400u, 500u, 600u, 1023u}) featured.features.Bits(10, v);
  vog::FrameHeader shown_header = vog::testing::TestFrameHeader(&grid_metadata);
  shown_header.flags |= vog::kFrameFlagPatches | vog::kFrameFlagSplines | vog::kFrameFlagNoise;
  vog::testing::TestFrame shown;
  vog::testing::MakeModularTestFrame(shown_header, featured, &shown);
  add(0x09, 0x00, vog::testing::TestCodestream(&grid_metadata, {&saved, &shown}));
  return seeds;
}
