// SPDX-License-Identifier: BSD-3-Clause
// Drives the public decoder to the JPEG file a recompressed file was made
// from: input whole or in pieces, on a thread runner or inline, into a JPEG
// buffer that may start too small.
#ifndef TESTING_JPEG_OUTPUT_DECODE_H_
#define TESTING_JPEG_OUTPUT_DECODE_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include <vog/decode.h>
#include <vog/thread_parallel_runner.h>

namespace vog {
namespace testing {

using Bytes = std::vector<uint8_t>;

struct JpegOutputRun {
  // Input given in pieces of this size (0: whole).
  size_t piece = 0;
  // Threads of a thread runner (0: none, tasks inline).
  size_t threads = 0;
  // A thread runner of the caller's, used instead of one made for the run.
  void* thread_runner = nullptr;
  // First JPEG buffer; a full one is replaced by the large one.
  size_t jpeg_buffer = 1 << 22;
  // The buffer that replaces a full one.
  size_t large_buffer = 1 << 22;
  // Set the buffer only after VOG_EVENT_JPEG_READY.
  bool subscribe_jpeg = true;
  const VogMemoryManager* memory_manager = nullptr;
};

struct JpegOutputResult {
  bool ok = false;
  Bytes jpeg;
  size_t buffer_full = 0;
  bool jpeg_ready = false;
  std::string failure;
  // Every setter and release answered as documented.
  bool calls_as_documented = true;
};

// Decodes `file` to its JPEG file through the public decoder.
inline JpegOutputResult DecodeToJpeg(const Bytes& file, const JpegOutputRun& options) {
  JpegOutputResult result;
  VogDecoder* dec = VogDecoderCreate(options.memory_manager);
  void* own_runner = options.thread_runner == nullptr && options.threads > 0
                        ? VogThreadParallelRunnerCreate(nullptr, options.threads)
                        : nullptr;
  void* runner = options.thread_runner != nullptr ? options.thread_runner : own_runner;
  auto check = [&](bool condition) { result.calls_as_documented &= condition; };
  if (runner != nullptr) {
    check(VogDecoderSetParallelRunner(dec, VogThreadParallelRunner, runner) == VOG_DECODER_OK);
  }
  const int events = VOG_EVENT_IMAGE_READY | (options.subscribe_jpeg ? VOG_EVENT_JPEG_READY : 0);
  check(VogDecoderSubscribeEvents(dec, events) == VOG_DECODER_OK);
  Bytes buffer(std::max<size_t>(options.jpeg_buffer, 1));
  size_t buffer_size = options.jpeg_buffer;
  if (!options.subscribe_jpeg) VogDecoderSetJPEGBuffer(dec, buffer.data(), buffer_size);
  size_t given = 0;
  // Bytes of the current span the decoder has not consumed are given again.
  size_t span_start = 0;
  auto give = [&]() {
    if (options.piece == 0) {
      given = file.size();
    } else {
      given = std::min(file.size(), given + options.piece);
    }
    VogDecoderSetInput(dec, file.data() + span_start, given - span_start);
    if (given == file.size()) VogDecoderCloseInput(dec);
  };
  give();
  for (int turns = 0; turns < 100000; ++turns) {
    const VogDecoderStatus status = VogDecoderProcessInput(dec);
    if (status == VOG_DECODER_WANTS_INPUT) {
      const size_t left = VogDecoderReleaseInput(dec);
      span_start = given - left;
      if (given == file.size()) {
        result.failure = "input wanted after the end";
        break;
      }
      give();
    } else if (status == VOG_EVENT_JPEG_READY) {
      result.jpeg_ready = true;
      check(VogDecoderSetJPEGBuffer(dec, buffer.data(), buffer_size) == VOG_DECODER_OK);
      // A second buffer while one is set is refused.
      check(VogDecoderSetJPEGBuffer(dec, buffer.data(), buffer_size) == VOG_DECODER_FAILED);
    } else if (status == VOG_DECODER_JPEG_BUFFER_FULL) {
      if (++result.buffer_full > 2) {
        result.failure = "buffer full again";
        break;
      }
      // Nothing of a buffer too small is kept: all of it comes back.
      check(VogDecoderReleaseJPEGBuffer(dec) == buffer_size);
      buffer_size = options.large_buffer;
      buffer.assign(buffer_size, 0);
      check(VogDecoderSetJPEGBuffer(dec, buffer.data(), buffer_size) == VOG_DECODER_OK);
    } else if (status == VOG_EVENT_IMAGE_READY) {
      const size_t left = VogDecoderReleaseJPEGBuffer(dec);
      result.jpeg.assign(buffer.begin(), buffer.begin() + (buffer_size - left));
    } else if (status == VOG_DECODER_OK) {
      result.ok = !result.jpeg.empty();
      if (!result.ok) result.failure = "finished without a JPEG file";
      break;
    } else {
      result.failure = "status " + std::to_string(status);
      break;
    }
  }
  VogDecoderDestroy(dec);
  if (own_runner != nullptr) VogThreadParallelRunnerDestroy(own_runner);
  return result;
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_JPEG_OUTPUT_DECODE_H_
