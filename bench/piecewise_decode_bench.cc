// SPDX-License-Identifier: BSD-3-Clause
// The public decoder fed in small pieces, as over a network: for each file,
// the time of a decode in pieces of 1, 13 and 64 bytes against one piece
// (counter "x_one_piece": thread CPU time over that of the one-piece run of
// the same file, registered first) and the input offset at which the first rows reached
// the output (counter "first_rows_at"; 0 for a decode to the image
// information only).
// Files: image headers with 4096 extra channels named by 1071 bytes each;
// 500 small animation frames, each named by 1071 bytes; a 3840 x 2160
// lossless picture from the encoder at effort 3 (written DC group by DC
// group); a cjpeg file recompressed by the encoder; two large ICC profiles,
// one coded with prefix codes alone and one with LZ77.
#include <stdint.h>

#include <time.h>

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <vog/decode.h>
#include <vog/encode.h>

#include "bench/bench_pictures.h"
#include "core/frame_header.h"
#include "testing/bundle_bits.h"
#include "testing/icc_test_profiles.h"
#include "testing/jpeg_tools.h"
#include "testing/modular_test_frame.h"
#include "testing/test_codestream.h"

namespace vog {
namespace {

using testing::Bytes;

struct BenchFile {
  std::string name;
  Bytes bytes;
  int events;
};

// Everything the encoder writes for the frames added to `enc`.
Bytes PullEncoderOutput(VogEncoder* enc) {
  Bytes out(1 << 20);
  size_t used = 0;
  for (;;) {
    uint8_t* next = out.data() + used;
    size_t avail = out.size() - used;
    const VogEncoderStatus status = VogEncoderProcessOutput(enc, &next, &avail);
    used = out.size() - avail;
    if (status == VOG_ENCODER_SUCCESS) break;
    if (status != VOG_ENCODER_NEED_MORE_OUTPUT) return Bytes();
    out.resize(out.size() * 2);
  }
  out.resize(used);
  return out;
}

Bytes NamedChannelHeaders() {
  Bytes bytes = testing::DepthChannelHeaders(4096, 1071);
  if (!bytes.empty()) bytes.insert(bytes.end(), 16, 0);
  return bytes;
}

Bytes NamedFrames() {
  testing::TestImageShape shape;
  shape.xsize = 8;
  shape.ysize = 8;
  shape.animation = true;
  static CodestreamMetadata metadata = testing::TestMetadata(shape);
  std::vector<testing::TestFrame> frames(500);
  std::vector<const testing::TestFrame*> list;
  for (size_t i = 0; i < frames.size(); ++i) {
    FrameHeader header = testing::TestFrameHeader(&metadata, i + 1 == frames.size());
    header.animation_frame.duration = 1;
    header.name.assign(1071, static_cast<char>('a' + i % 26));
    testing::TestFrameOptions options;
    options.seed = static_cast<uint32_t>(i);
    if (!testing::MakeModularTestFrame(header, options, &frames[i])) return Bytes();
    list.push_back(&frames[i]);
  }
  return testing::TestCodestream(&metadata, list);
}

Bytes LosslessPicture() {
  const size_t xsize = 3840, ysize = 2160;
  const bench::Rgb rgb = bench::SyntheticPicture(xsize, ysize);
  VogEncoder* enc = VogEncoderCreate(nullptr);
  VogBasicInfo info;
  VogEncoderInitBasicInfo(&info);
  info.xsize = xsize;
  info.ysize = ysize;
  info.bits_per_sample = 8;
  info.uses_stored_profile = VOG_TRUE;
  Bytes out;
  if (VogEncoderSetBasicInfo(enc, &info) == VOG_ENCODER_SUCCESS) {
    VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc, nullptr);
    VogEncoderSetFrameLossless(settings, VOG_TRUE);
    VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EFFORT, 3);
    const VogPixelFormat format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
    if (VogEncoderAddImageFrame(settings, &format, rgb.samples.data(), rgb.samples.size()) ==
        VOG_ENCODER_SUCCESS) {
      VogEncoderCloseInput(enc);
      out = PullEncoderOutput(enc);
    }
  }
  VogEncoderDestroy(enc);
  return out;
}

Bytes RecompressedJpeg() {
  const Bytes jpeg = testing::RunCjpeg("-quality 90", testing::MakeTestPnm(1600, 1200, false, 1));
  if (jpeg.empty()) return Bytes();
  VogEncoder* enc = VogEncoderCreate(nullptr);
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc, nullptr);
  Bytes out;
  if (VogEncoderAddJPEGFrame(settings, jpeg.data(), jpeg.size()) == VOG_ENCODER_SUCCESS) {
    VogEncoderCloseInput(enc);
    out = PullEncoderOutput(enc);
  }
  VogEncoderDestroy(enc);
  return out;
}

// An 8 x 8 picture carrying the table profile of `grid`: our encoder codes
// the 384 kB profile of grid 40 with prefix codes alone, the 105 kB one of
// grid 26 with LZ77 copies.
Bytes LargeProfilePicture(uint32_t grid) {
  const std::vector<uint8_t> icc = testing::MakeLargeTableProfile(grid);
  const std::vector<uint8_t> samples(8 * 8 * 3, 100);
  VogEncoder* enc = VogEncoderCreate(nullptr);
  VogBasicInfo info;
  VogEncoderInitBasicInfo(&info);
  info.xsize = 8;
  info.ysize = 8;
  info.uses_stored_profile = VOG_TRUE;
  Bytes out;
  if (VogEncoderSetBasicInfo(enc, &info) == VOG_ENCODER_SUCCESS &&
      VogEncoderSetICCProfile(enc, icc.data(), icc.size()) == VOG_ENCODER_SUCCESS) {
    VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc, nullptr);
    VogEncoderSetFrameLossless(settings, VOG_TRUE);
    const VogPixelFormat format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
    if (VogEncoderAddImageFrame(settings, &format, samples.data(), samples.size()) ==
        VOG_ENCODER_SUCCESS) {
      VogEncoderCloseInput(enc);
      out = PullEncoderOutput(enc);
    }
  }
  VogEncoderDestroy(enc);
  return out;
}

// File `index`, made when first asked for.
const BenchFile& File(size_t index) {
  static std::map<size_t, BenchFile> made;
  auto found = made.find(index);
  if (found != made.end()) return found->second;
  BenchFile file;
  switch (index) {
    case 0:
      file = {"4096 named channels", NamedChannelHeaders(), VOG_EVENT_IMAGE_INFO};
      break;
    case 1:
      file = {"500 named frames", NamedFrames(), VOG_EVENT_IMAGE_READY};
      break;
    case 2:
      file = {"lossless 3840x2160 e3", LosslessPicture(), VOG_EVENT_IMAGE_READY};
      break;
    case 3:
      file = {"recompressed JPEG 1600x1200", RecompressedJpeg(), VOG_EVENT_IMAGE_READY};
      break;
    case 4:
      file = {"384 kB ICC profile", LargeProfilePicture(40), VOG_EVENT_COLOUR_INFO};
      break;
    default:
      file = {"105 kB ICC profile, LZ77", LargeProfilePicture(26), VOG_EVENT_COLOUR_INFO};
      break;
  }
  return made.emplace(index, std::move(file)).first->second;
}

struct RowWatch {
  const size_t* given;
  size_t first_rows_at;
};

void NoteRows(void* opaque, size_t, size_t, size_t, const void*) {
  RowWatch* watch = static_cast<RowWatch*>(opaque);
  if (watch->first_rows_at == 0) watch->first_rows_at = *watch->given;
}

// One decode with the input given `piece` bytes at a time (0: all at once);
// false on any failure.
bool DecodeInPieces(const BenchFile& file, size_t piece, size_t* first_rows_at) {
  VogDecoder* dec = VogDecoderCreate(nullptr);
  VogDecoderSubscribeEvents(dec, file.events);
  size_t given = 0;
  RowWatch watch = {&given, 0};
  const VogPixelFormat format = {4, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  bool ok = false;
  for (;;) {
    const VogDecoderStatus status = VogDecoderProcessInput(dec);
    if (status == VOG_DECODER_WANTS_INPUT) {
      if (given == file.bytes.size()) break;
      const size_t unconsumed = VogDecoderReleaseInput(dec);
      const size_t end = piece == 0 ? file.bytes.size() : std::min(file.bytes.size(), given + piece);
      VogDecoderSetInput(dec, file.bytes.data() + given - unconsumed, end - given + unconsumed);
      given = end;
      if (given == file.bytes.size()) VogDecoderCloseInput(dec);
      continue;
    }
    if (status == VOG_DECODER_WANTS_IMAGE_BUFFER) {
      if (VogDecoderSetImageOutCallback(dec, &format, NoteRows, &watch) != VOG_DECODER_OK) break;
      continue;
    }
    if (status == VOG_EVENT_IMAGE_INFO || status == VOG_EVENT_IMAGE_READY) continue;
    // The colour information is the last event the profile file asks for.
    ok = status == VOG_DECODER_OK || status == VOG_EVENT_COLOUR_INFO;
    break;
  }
  VogDecoderDestroy(dec);
  *first_rows_at = watch.first_rows_at;
  return ok;
}

// The decodes run on the calling thread: its CPU time, which other work on
// the machine does not stretch.
double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::map<size_t, double>& OnePieceSeconds() {
  static std::map<size_t, double> seconds;
  return seconds;
}

void BM_DecodeInPieces(benchmark::State& state) {
  const size_t index = static_cast<size_t>(state.range(0));
  const size_t piece = static_cast<size_t>(state.range(1));
  const BenchFile& file = File(index);
  state.SetLabel(file.name + " (" + std::to_string(file.bytes.size()) + " bytes)");
  if (file.bytes.empty()) {
    state.SkipWithError("no file");
    return;
  }
  size_t first_rows_at = 0;
  double seconds = 0;
  for (auto _ : state) {
    const double start = ThreadSeconds();
    if (!DecodeInPieces(file, piece, &first_rows_at)) {
      state.SkipWithError("decode failed");
      return;
    }
    seconds += ThreadSeconds() - start;
  }
  seconds /= static_cast<double>(state.iterations());
  if (piece == 0) OnePieceSeconds()[index] = seconds;
  const auto one = OnePieceSeconds().find(index);
  if (one != OnePieceSeconds().end()) state.counters["x_one_piece"] = seconds / one->second;
  state.counters["first_rows_at"] = static_cast<double>(first_rows_at);
}

void Pieces(benchmark::internal::Benchmark* b) {
  for (int64_t file = 0; file < 6; ++file) {
    for (int64_t piece : {0, 64, 13, 1}) b->Args({file, piece});
  }
}
BENCHMARK(BM_DecodeInPieces)->Apply(Pieces)->Unit(benchmark::kMillisecond)->MinTime(0.2);

}  // namespace
}  // namespace vog
