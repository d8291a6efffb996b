// SPDX-License-Identifier: BSD-3-Clause
// A command-line program over the public interface alone, for whole-process
// timings of recompressed JPEG files beside djpeg and jpegtran:
//
//   jpeg_photo_tool recompress IN.jpg OUT      lossless recompression, with
//                                              reconstruction data
//   jpeg_photo_tool jpeg IN THREADS [OUT.jpg]  the JPEG file back
//   jpeg_photo_tool pixels IN THREADS OUTPUT [REPEAT]
//                                              8-bit RGB pixels
//
// OUTPUT says where the pixels go: `buffer`, a fresh malloc'd image buffer
// (what lossless_photo_tool's `decode` does); `hugepages`, a fresh buffer
// that asks the kernel for transparent huge pages (a caller that keeps its
// frame buffers so); `discard`, rows handed to the multi-threaded output
// callback and dropped, as `djpeg -ppm` writes its rows to /dev/null.
// REPEAT (default 1) decodes the file that many times in the process, the
// image buffer reused, which shows the decoder's cost once the process's
// memory is mapped. Both modes print on standard error the time of each
// decode call (from VogDecoderCreate to the end of VogDecoderDestroy, the
// output buffer's allocation included).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <vog/decode.h>
#include <vog/encode.h>
#include <vog/thread_parallel_runner.h>

#include <atomic>
#include <vector>

namespace {

bool ReadFile(const char* path, std::vector<uint8_t>* bytes) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  bool ok = fseek(f, 0, SEEK_END) == 0;
  const long size = ok ? ftell(f) : -1;
  ok = ok && size >= 0 && fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    bytes->resize(static_cast<size_t>(size));
    ok = fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
  }
  fclose(f);
  return ok;
}

bool WriteFile(const char* path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path, "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

double SecondsNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int Recompress(const char* in, const char* out) {
  std::vector<uint8_t> jpeg;
  if (!ReadFile(in, &jpeg)) {
    fprintf(stderr, "%s: cannot read\n", in);
    return 1;
  }
  VogEncoder* enc = VogEncoderCreate(nullptr);
  void* runner =
      VogThreadParallelRunnerCreate(nullptr, VogThreadParallelRunnerDefaultNumWorkerThreads());
  VogEncoderSetParallelRunner(enc, VogThreadParallelRunner, runner);
  VogEncoderStoreJPEGMetadata(enc, VOG_TRUE);
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc, nullptr);
  bool ok = settings != nullptr &&
            VogEncoderAddJPEGFrame(settings, jpeg.data(), jpeg.size()) == VOG_ENCODER_SUCCESS;
  VogEncoderCloseInput(enc);
  std::vector<uint8_t> file;
  while (ok) {
    const size_t used = file.size();
    file.resize(used + (size_t{1} << 20));
    uint8_t* next = file.data() + used;
    size_t avail = size_t{1} << 20;
    const VogEncoderStatus status = VogEncoderProcessOutput(enc, &next, &avail);
    file.resize(file.size() - avail);
    if (status == VOG_ENCODER_SUCCESS) break;
    ok = status == VOG_ENCODER_NEED_MORE_OUTPUT;
  }
  VogEncoderDestroy(enc);
  VogThreadParallelRunnerDestroy(runner);
  if (!ok || !WriteFile(out, file.data(), file.size())) {
    fprintf(stderr, "%s: recompression failed\n", in);
    return 1;
  }
  return 0;
}

int RebuildJpeg(const char* in, size_t threads, const char* out) {
  std::vector<uint8_t> file;
  if (!ReadFile(in, &file)) {
    fprintf(stderr, "%s: cannot read\n", in);
    return 1;
  }
  void* runner = threads > 1 ? VogThreadParallelRunnerCreate(nullptr, threads) : nullptr;
  const double start = SecondsNow();
  VogDecoder* dec = VogDecoderCreate(nullptr);
  if (runner != nullptr) VogDecoderSetParallelRunner(dec, VogThreadParallelRunner, runner);
  VogDecoderSubscribeEvents(dec, VOG_EVENT_JPEG_READY | VOG_EVENT_IMAGE_READY);
  VogDecoderSetInput(dec, file.data(), file.size());
  VogDecoderCloseInput(dec);
  // The rebuilt file is about as large as the recompressed one and a bit;
  // a buffer that runs full is grown and the file written again.
  std::vector<uint8_t> jpeg(file.size() * 2 + 65536);
  size_t written = 0;
  bool ok = false;
  for (;;) {
    const VogDecoderStatus status = VogDecoderProcessInput(dec);
    if (status == VOG_EVENT_JPEG_READY) {
      if (VogDecoderSetJPEGBuffer(dec, jpeg.data(), jpeg.size()) != VOG_DECODER_OK) break;
      continue;
    }
    if (status == VOG_DECODER_JPEG_BUFFER_FULL) {
      VogDecoderReleaseJPEGBuffer(dec);
      jpeg.resize(jpeg.size() * 2);
      if (VogDecoderSetJPEGBuffer(dec, jpeg.data(), jpeg.size()) != VOG_DECODER_OK) break;
      continue;
    }
    if (status == VOG_EVENT_IMAGE_READY) {
      written = jpeg.size() - VogDecoderReleaseJPEGBuffer(dec);
      continue;
    }
    ok = status == VOG_DECODER_OK && written > 0;
    break;
  }
  VogDecoderDestroy(dec);
  const double call_seconds = SecondsNow() - start;
  if (runner != nullptr) VogThreadParallelRunnerDestroy(runner);
  if (!ok) {
    fprintf(stderr, "%s: no JPEG file rebuilt\n", in);
    return 1;
  }
  fprintf(stderr, "decode call %.6f s\n", call_seconds);
  if (out != nullptr && !WriteFile(out, jpeg.data(), written)) return 1;
  return 0;
}

enum class PixelOutput { kBuffer, kHugePages, kDiscard };

// An image buffer of `size` bytes, or null; huge pages round it up to whole
// 2 MiB pages, which the kernel may then map at once instead of by 4 KiB.
uint8_t* AllocateImage(size_t size, PixelOutput output) {
  if (output != PixelOutput::kHugePages) return static_cast<uint8_t*>(malloc(size));
  constexpr size_t kHugePage = size_t{2} << 20;
  const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* block = aligned_alloc(kHugePage, rounded);
  if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);
  return static_cast<uint8_t*>(block);
}

// Counts the pixels the callback was given, so that the decode cannot skip
// them.
std::atomic<size_t> g_discarded{0};
void* DiscardInit(void*, size_t, size_t) { return &g_discarded; }
void DiscardRun(void*, size_t, size_t, size_t, size_t num_pixels, const void* pixels) {
  g_discarded.fetch_add(num_pixels + (static_cast<const uint8_t*>(pixels)[0] & 1),
                        std::memory_order_relaxed);
}
void DiscardDestroy(void*) {}

// One decode to 8-bit RGB into `*image` (allocated on the first call, of
// `*image_size` bytes) or the discarding callback; the seconds it took.
bool DecodePixels(const std::vector<uint8_t>& file, void* runner, PixelOutput output,
                  uint8_t** image, size_t* image_size, double* seconds) {
  const double start = SecondsNow();
  VogDecoder* dec = VogDecoderCreate(nullptr);
  if (runner != nullptr) VogDecoderSetParallelRunner(dec, VogThreadParallelRunner, runner);
  VogDecoderSubscribeEvents(dec, VOG_EVENT_IMAGE_INFO | VOG_EVENT_IMAGE_READY);
  VogDecoderSetInput(dec, file.data(), file.size());
  VogDecoderCloseInput(dec);
  const VogPixelFormat format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  bool ok = false;
  for (;;) {
    const VogDecoderStatus status = VogDecoderProcessInput(dec);
    if (status == VOG_EVENT_IMAGE_INFO) {
      VogBasicInfo info;
      if (VogDecoderGetBasicInfo(dec, &info) != VOG_DECODER_OK) break;
      if (output != PixelOutput::kDiscard && *image == nullptr) {
        *image_size = size_t{info.xsize} * info.ysize * 3;
        *image = AllocateImage(*image_size, output);
        if (*image == nullptr) break;
      }
      continue;
    }
    if (status == VOG_DECODER_WANTS_IMAGE_BUFFER) {
      const VogDecoderStatus set =
          output == PixelOutput::kDiscard
              ? VogDecoderSetMultithreadedImageOutCallback(dec, &format, DiscardInit, DiscardRun,
                                                           DiscardDestroy, nullptr)
              : VogDecoderSetImageOutBuffer(dec, &format, *image, *image_size);
      if (set != VOG_DECODER_OK) break;
      continue;
    }
    if (status == VOG_EVENT_IMAGE_READY) continue;
    ok = status == VOG_DECODER_OK;
    break;
  }
  VogDecoderDestroy(dec);
  *seconds = SecondsNow() - start;
  return ok;
}

int Pixels(const char* in, size_t threads, const char* where, long repeat) {
  std::vector<uint8_t> file;
  if (!ReadFile(in, &file)) {
    fprintf(stderr, "%s: cannot read\n", in);
    return 1;
  }
  PixelOutput output;
  if (strcmp(where, "buffer") == 0) {
    output = PixelOutput::kBuffer;
  } else if (strcmp(where, "hugepages") == 0) {
    output = PixelOutput::kHugePages;
  } else if (strcmp(where, "discard") == 0) {
    output = PixelOutput::kDiscard;
  } else {
    return 2;
  }
  void* runner = threads > 1 ? VogThreadParallelRunnerCreate(nullptr, threads) : nullptr;
  uint8_t* image = nullptr;
  size_t image_size = 0;
  bool ok = true;
  for (long i = 0; i < repeat && ok; ++i) {
    double seconds = 0;
    ok = DecodePixels(file, runner, output, &image, &image_size, &seconds);
    if (ok) fprintf(stderr, "decode call %.6f s\n", seconds);
  }
  free(image);
  if (runner != nullptr) VogThreadParallelRunnerDestroy(runner);
  if (!ok) {
    fprintf(stderr, "%s: decoding failed\n", in);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "recompress") == 0) return Recompress(argv[2], argv[3]);
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "jpeg") == 0) {
    const long threads = strtol(argv[3], nullptr, 10);
    if (threads < 1 || threads > 256) return 2;
    return RebuildJpeg(argv[2], static_cast<size_t>(threads), argc == 5 ? argv[4] : nullptr);
  }
  if ((argc == 5 || argc == 6) && strcmp(argv[1], "pixels") == 0) {
    const long threads = strtol(argv[3], nullptr, 10);
    const long repeat = argc == 6 ? strtol(argv[5], nullptr, 10) : 1;
    if (threads < 1 || threads > 256 || repeat < 1) return 2;
    return Pixels(argv[2], static_cast<size_t>(threads), argv[4], repeat);
  }
  fprintf(stderr,
          "usage: %s recompress IN.jpg OUT | jpeg IN THREADS [OUT.jpg] |\n"
          "       pixels IN THREADS buffer|hugepages|discard [REPEAT]\n",
          argc > 0 ? argv[0] : "jpeg_photo_tool");
  return 2;
}
