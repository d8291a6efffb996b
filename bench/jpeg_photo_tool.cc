// A command-line program over the public interface alone, for whole-process
// timings of recompressed JPEG files beside djpeg and jpegtran:
//
//   jpeg_photo_tool recompress IN.jpg OUT      lossless recompression, with
//                                              reconstruction data
//   jpeg_photo_tool jpeg IN THREADS [OUT.jpg]  the JPEG file back
//
// `jpeg` prints on standard error the time of the decode call alone (from
// VogDecoderCreate to the end of VogDecoderDestroy, the output buffer's
// allocation included). Pixels of the same files come from
// lossless_photo_tool's `decode`.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <vog/decode.h>
#include <vog/encode.h>
#include <vog/thread_parallel_runner.h>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "recompress") == 0) return Recompress(argv[2], argv[3]);
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "jpeg") == 0) {
    const long threads = strtol(argv[3], nullptr, 10);
    if (threads < 1 || threads > 256) return 2;
    return RebuildJpeg(argv[2], static_cast<size_t>(threads), argc == 5 ? argv[4] : nullptr);
  }
  fprintf(stderr, "usage: %s recompress IN.jpg OUT | jpeg IN THREADS [OUT.jpg]\n",
          argc > 0 ? argv[0] : "jpeg_photo_tool");
  return 2;
}
