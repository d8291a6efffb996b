// SPDX-License-Identifier: BSD-3-Clause
// JPEG files through the public interface for tests: recompressed with
// VogEncoderAddJPEGFrame, and rebuilt to JPEG bytes by the decoder.
#ifndef ENCODER_API_JPEG_FILE_ROUND_TRIP_H_
#define ENCODER_API_JPEG_FILE_ROUND_TRIP_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include <vog/decode.h>
#include <vog/encode.h>
#include <vog/thread_parallel_runner.h>

#include "encoder_api/encoder_test_helpers.h"

namespace vog {
namespace testing {

// Turns JPEG bytes into a recompressed file and back, each way in one call that owns its encoder
// or decoder and, when threads are asked for, a pool of four. The options struct is read only on
// the way in, where its values become frame settings before the JPEG frame is added. Both
// directions then loop on the library's status codes, growing a byte vector when the output does
// not fit. Failure comes back as an empty vector rather than a test failure, so callers check for
// emptiness.
struct JpegRecompressOptions {
  // VOG_OPTION_JPEG_CHROMA_FROM_LUMA; -1 keeps the default (on).
  int chroma_from_luma = -1;
  // Store the reconstruction data ("jbrd").
  bool store = false;
  // Passed on only when above 0, so both -1 and 0 keep the encoder's default.
  int effort = -1;
  // Unlike the effort, 0 is passed on as a value of its own; negative values keep the default.
  int decoding_speed = -1;
  // Four pool threads.
  bool threads = false;
  // VOG_OPTION_CENTRE_FIRST_GROUP_ORDER on.
  bool centre_first = false;
  // Progressive AC passes: 1, 2 (VOG_OPTION_TWO_PASS_AC) or 3
  // (VOG_OPTION_THREE_PASS_AC).
  int passes = 1;
  // VOG_OPTION_PHOTON_NOISE when above 0; VOG_OPTION_NOISE unless -1.
  float photon_noise = 0.0f;
  int noise = -1;
  // VOG_OPTION_MODULAR; -1 keeps the default.
  int modular = -1;
  // Lossless frame settings (VogEncoderSetFrameLossless).
  bool lossless = false;
};

// The file as VogEncoderAddJPEGFrame and VogEncoderProcessOutput give it;
// empty on any failure (`error` receives the code).
inline std::vector<uint8_t> RecompressJpegFile(const std::vector<uint8_t>& jpeg,
                                               const JpegRecompressOptions& options,
                                               int* error = nullptr) {
  EncoderPtr enc = NewEncoder();
  void* runner = nullptr;
  if (options.threads) {
    runner = VogThreadParallelRunnerCreate(nullptr, 4);
    VogEncoderSetParallelRunner(enc.get(), VogThreadParallelRunner, runner);
  }
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  if (options.store) VogEncoderStoreJPEGMetadata(enc.get(), VOG_TRUE);
  // Set without a condition: -1 goes to the encoder as the value for its default.
  VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_JPEG_CHROMA_FROM_LUMA,
                                   options.chroma_from_luma);
  if (options.effort > 0) {
    VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EFFORT, options.effort);
  }
  if (options.decoding_speed >= 0) {
    VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_DECODING_SPEED, options.decoding_speed);
  }
  if (options.centre_first) {
    VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_CENTRE_FIRST_GROUP_ORDER, 1);
  }
  if (options.passes == 2) VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_TWO_PASS_AC, 1);
  if (options.passes == 3) VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_THREE_PASS_AC, 1);
  if (options.photon_noise > 0.0f) {
    VogEncoderFrameSettingsSetFloatOption(settings, VOG_OPTION_PHOTON_NOISE, options.photon_noise);
  }
  if (options.noise != -1) VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_NOISE, options.noise);
  if (options.modular >= 0) {
    VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_MODULAR, options.modular);
  }
  if (options.lossless) VogEncoderSetFrameLossless(settings, VOG_TRUE);
  std::vector<uint8_t> out;
  if (VogEncoderAddJPEGFrame(settings, jpeg.data(), jpeg.size()) == VOG_ENCODER_SUCCESS) {
    VogEncoderCloseInput(enc.get());
    // Starts at 65536 bytes and doubles whenever the encoder asks for more room.
    out.resize(1 << 16);
    size_t used = 0;
    for (;;) {
      // Worked out anew in each round, since the resize below can move the storage. With 65536
      // bytes filled and the vector grown to 131072, writing goes on at offset 65536 with 65536
      // bytes available.
      uint8_t* next = out.data() + used;
      size_t avail = out.size() - used;
      const VogEncoderStatus status = VogEncoderProcessOutput(enc.get(), &next, &avail);
      used = out.size() - avail;
      if (status == VOG_ENCODER_NEED_MORE_OUTPUT) {
        out.resize(out.size() * 2);
        continue;
      }
      // Cuts off the unwritten tail on success; any other final status drops the partial file too.
      out.resize(status == VOG_ENCODER_SUCCESS ? used : 0);
      break;
    }
  }
  if (error != nullptr) *error = VogEncoderGetError(enc.get());
  if (runner != nullptr) VogThreadParallelRunnerDestroy(runner);
  return out;
}

// The JPEG file the public decoder rebuilds from `file` (input in spans of
// `chunk` bytes, 0 for whole; a JPEG buffer of `buffer_size`, grown when
// full); empty on failure.
inline std::vector<uint8_t> RebuildJpegFile(const std::vector<uint8_t>& file, size_t chunk,
                                            size_t buffer_size, bool threads) {
  VogDecoder* dec = VogDecoderCreate(nullptr);
  void* runner = nullptr;
  if (threads) {
    runner = VogThreadParallelRunnerCreate(nullptr, 4);
    VogDecoderSetParallelRunner(dec, VogThreadParallelRunner, runner);
  }
  VogDecoderSubscribeEvents(dec, VOG_EVENT_JPEG_READY | VOG_EVENT_IMAGE_READY);
  std::vector<uint8_t> out(buffer_size);
  std::vector<uint8_t> result;
  size_t given = 0;
  // Stays true on each early break and when the call limit runs out; only a final VOG_DECODER_OK
  // clears it.
  bool failed = true;
  for (size_t calls = 0; calls < 1000000; ++calls) {
    const VogDecoderStatus status = VogDecoderProcessInput(dec);
    if (status == VOG_DECODER_WANTS_INPUT) {
      // The whole file has been handed over and the decoder still wants more, so it is truncated,
      // or was empty from the start.
      if (given == file.size()) break;
      const size_t unconsumed = VogDecoderReleaseInput(dec);
      const size_t end = chunk == 0 ? file.size() : std::min(file.size(), given + chunk);
      // The new span begins with the bytes the decoder left unread. With chunk 3000, given 3000
      // and 100 unread, it starts at offset 2900 and holds 3100 bytes, up to offset 6000.
      VogDecoderSetInput(dec, file.data() + given - unconsumed, end - given + unconsumed);
      given = end;
      if (given == file.size()) VogDecoderCloseInput(dec);
    } else if (status == VOG_EVENT_JPEG_READY) {
      if (VogDecoderSetJPEGBuffer(dec, out.data(), out.size()) != VOG_DECODER_OK) break;
    } else if (status == VOG_DECODER_JPEG_BUFFER_FULL) {
      VogDecoderReleaseJPEGBuffer(dec);
      // The added 1 lets a buffer of size 0 grow as well: 0, 1, 3, 7.
      out.resize(out.size() * 2 + 1);
      if (VogDecoderSetJPEGBuffer(dec, out.data(), out.size()) != VOG_DECODER_OK) break;
    } else if (status == VOG_EVENT_IMAGE_READY) {
      const size_t left = VogDecoderReleaseJPEGBuffer(dec);
      // The release returned the count of unwritten bytes at the end: a 1000-byte buffer with 200
      // left gives an 800-byte JPEG. The loop goes on, as the result counts only once the decoder
      // finishes.
      result.assign(out.begin(), out.end() - static_cast<std::ptrdiff_t>(left));
    } else {
      failed = status != VOG_DECODER_OK;
      break;
    }
  }
  // Goes before the runner, which the decoder was given a pointer to.
  VogDecoderDestroy(dec);
  if (runner != nullptr) VogThreadParallelRunnerDestroy(runner);
  return failed ? std::vector<uint8_t>() : result;
}

}  // namespace testing
}  // namespace vog

#endif  // ENCODER_API_JPEG_FILE_ROUND_TRIP_H_
