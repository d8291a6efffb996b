// SPDX-License-Identifier: BSD-3-Clause
// A command-line program over the public interface alone, for the
// whole-process timings of bench/lossless_photo_bench.sh and
// bench/speed_bench.sh:
//
//   lossless_photo_tool encode IN.ppm OUT [EFFORT [THREADS]]
//   lossless_photo_tool lossy IN.ppm OUT DISTANCE EFFORT THREADS
//   lossless_photo_tool decode IN THREADS [OUT.ppm]
//   lossless_photo_tool recompress IN.jpg OUT [THREADS]
//   lossless_photo_tool reconstruct IN OUT.jpg
//
// encode writes the picture losslessly at EFFORT (default: the encoder's
// default) on THREADS threads of the libvog_threads pool (default: one per
// core; 1: inline) and prints on standard error the time of the encode
// calls alone, from VogEncoderCreate to the end of VogEncoderDestroy, the
// file read and the pool started before it. lossy does the same at a
// perceptual DISTANCE above 0 instead of losslessly. recompress does the same for a
// JPEG file, stored with its reconstruction data, and reconstruct rebuilds
// that JPEG file (printing the time of its decoder calls).
//
// decode turns the file into 8-bit RGB pixels (written as a binary PPM when
// OUT is given) on THREADS threads of the libvog_threads pool (1: inline),
// and prints on standard error the decoder's peak memory, counted through
// its memory manager, and the time of the decode call alone: from
// VogDecoderCreate to the end of VogDecoderDestroy, the pixel buffer's
// allocation included, with the file read and the pool started before it
// (the span `dwebp -v` reports as its decode time).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <vog/decode.h>
#include <vog/encode.h>
#include <vog/thread_parallel_runner.h>

namespace {

// Elements left uninitialised by resize, as malloc leaves them: a file read
// into a vector is then written once, by the read, instead of being zeroed
// first (a pass over the file's pages that a timing would count). Blocks of
// 4 MiB or more take whole 2 MiB pages advised as huge, as the library's
// own large buffers are: the read then faults once per 2 MiB instead of
// once per 4 KiB, a serial cost in front of the encode that the kernel of
// a virtual machine can make larger than the encode's own first steps.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  static constexpr size_t kHugePage = size_t{2} << 20;
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n < 2 * kHugePage / sizeof(T)) return std::allocator<T>::allocate(n);
    if (n > SIZE_MAX / sizeof(T) - kHugePage) throw std::bad_alloc();
    const size_t rounded = (n * sizeof(T) + kHugePage - 1) / kHugePage * kHugePage;
    void* block = aligned_alloc(kHugePage, rounded);
    if (block == nullptr) throw std::bad_alloc();
    madvise(block, rounded, MADV_HUGEPAGE);
    return static_cast<T*>(block);
  }
  void deallocate(T* p, size_t n) {
    if (n < 2 * kHugePage / sizeof(T)) {
      std::allocator<T>::deallocate(p, n);
    } else {
      free(p);
    }
  }
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using Bytes = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

// Reads the whole file with one allocation of its size: growing a vector
// piece by piece costs copies and page faults that a timing would count.
bool ReadFile(const char* path, Bytes* bytes) {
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

// A binary PPM of maximum value 255: its size and the offset of its pixels.
bool ParsePpm(const Bytes& file, size_t* xsize, size_t* ysize, size_t* offset) {
  size_t pos = 0;
  auto skip_space = [&] {
    while (pos < file.size()) {
      if (file[pos] == '#') {
        while (pos < file.size() && file[pos] != '\n') ++pos;
      } else if (file[pos] == ' ' || file[pos] == '\n' || file[pos] == '\r' ||
                 file[pos] == '\t') {
        ++pos;
      } else {
        break;
      }
    }
  };
  auto number = [&](size_t* value) {
    skip_space();
    size_t v = 0;
    const size_t start = pos;
    while (pos < file.size() && file[pos] >= '0' && file[pos] <= '9' && v < (size_t{1} << 32)) {
      v = v * 10 + (file[pos++] - '0');
    }
    *value = v;
    return pos > start;
  };
  if (file.size() < 2 || file[0] != 'P' || file[1] != '6') return false;
  pos = 2;
  size_t maxval = 0;
  if (!number(xsize) || !number(ysize) || !number(&maxval) || maxval != 255) return false;
  ++pos;  // the one whitespace byte before the pixels
  *offset = pos;
  return *xsize > 0 && *ysize > 0 && file.size() >= pos &&
         (file.size() - pos) / 3 / *xsize >= *ysize;
}

double SecondsNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Drains the encoder's output into `file` (grown without zeroing it first).
bool TakeOutput(VogEncoder* enc, Bytes* file) {
  for (;;) {
    const size_t used = file->size();
    file->resize(used + (size_t{1} << 20));
    uint8_t* next = file->data() + used;
    size_t avail = size_t{1} << 20;
    const VogEncoderStatus status = VogEncoderProcessOutput(enc, &next, &avail);
    file->resize(file->size() - avail);
    if (status == VOG_ENCODER_SUCCESS) return true;
    if (status != VOG_ENCODER_NEED_MORE_OUTPUT) return false;
  }
}

// Runs `add` (which queues the frame) on a fresh encoder on `threads`
// threads (0: one per core, 1: inline), writes the file to `out` and prints
// the time of the encoder calls.
template <typename AddFrame>
int EncodeWith(const char* in, const char* out, size_t threads, AddFrame add) {
  if (threads == 0) threads = VogThreadParallelRunnerDefaultNumWorkerThreads();
  void* runner = threads > 1 ? VogThreadParallelRunnerCreate(nullptr, threads) : nullptr;
  const double start = SecondsNow();
  VogEncoder* enc = VogEncoderCreate(nullptr);
  if (runner != nullptr) VogEncoderSetParallelRunner(enc, VogThreadParallelRunner, runner);
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc, nullptr);
  bool ok = settings != nullptr && add(enc, settings);
  VogEncoderCloseInput(enc);
  Bytes file;
  ok = ok && TakeOutput(enc, &file);
  VogEncoderDestroy(enc);
  const double call_seconds = SecondsNow() - start;
  if (runner != nullptr) VogThreadParallelRunnerDestroy(runner);
  if (!ok || !WriteFile(out, file.data(), file.size())) {
    fprintf(stderr, "%s: encoding failed\n", in);
    return 1;
  }
  fprintf(stderr, "encode call %.6f s\n", call_seconds);
  return 0;
}

// Lossless when `distance` is 0.
int Encode(const char* in, const char* out, int effort, size_t threads, float distance) {
  Bytes ppm;
  size_t xsize = 0, ysize = 0, offset = 0;
  if (!ReadFile(in, &ppm) || !ParsePpm(ppm, &xsize, &ysize, &offset)) {
    fprintf(stderr, "%s: not a binary 8-bit PPM\n", in);
    return 1;
  }
  return EncodeWith(in, out, threads, [&](VogEncoder* enc, VogEncoderFrameSettings* settings) {
    VogBasicInfo info;
    VogEncoderInitBasicInfo(&info);
    info.xsize = static_cast<uint32_t>(xsize);
    info.ysize = static_cast<uint32_t>(ysize);
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    // Lossy coding works in the encoder's perceptual colour space, as vogenc's.
    info.uses_stored_profile = distance > 0 ? VOG_FALSE : VOG_TRUE;
    bool ok = VogEncoderSetBasicInfo(enc, &info) == VOG_ENCODER_SUCCESS;
    VogColorEncoding srgb;
    VogColorEncodingSetToSRGB(&srgb, VOG_FALSE);
    ok = ok && VogEncoderSetColorEncoding(enc, &srgb) == VOG_ENCODER_SUCCESS;
    if (distance > 0) {
      ok = ok && VogEncoderSetFrameDistance(settings, distance) == VOG_ENCODER_SUCCESS;
    } else {
      ok = ok && VogEncoderSetFrameLossless(settings, VOG_TRUE) == VOG_ENCODER_SUCCESS;
    }
    if (effort > 0) {
      ok = ok && VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EFFORT, effort) ==
                     VOG_ENCODER_SUCCESS;
    }
    const VogPixelFormat format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
    return ok && VogEncoderAddImageFrame(settings, &format, ppm.data() + offset,
                                         xsize * ysize * 3) == VOG_ENCODER_SUCCESS;
  });
}

// Recompresses a JPEG file with its reconstruction data.
int Recompress(const char* in, const char* out, size_t threads) {
  Bytes jpeg;
  if (!ReadFile(in, &jpeg)) {
    fprintf(stderr, "%s: cannot read\n", in);
    return 1;
  }
  return EncodeWith(in, out, threads, [&](VogEncoder* enc, VogEncoderFrameSettings* settings) {
    return VogEncoderStoreJPEGMetadata(enc, VOG_TRUE) == VOG_ENCODER_SUCCESS &&
           VogEncoderAddJPEGFrame(settings, jpeg.data(), jpeg.size()) == VOG_ENCODER_SUCCESS;
  });
}

// Counts the bytes the decoder holds through its memory manager. Lock-free,
// so that group tasks allocating at once on many threads do not queue on
// the counter in the timed runs.
struct PeakCounter {
  std::atomic<size_t> live{0};
  std::atomic<size_t> peak{0};

  static void* Alloc(void* opaque, size_t size) {
    PeakCounter* self = static_cast<PeakCounter*>(opaque);
    // The size sits in front of the block, which keeps 16-byte alignment.
    uint8_t* block = static_cast<uint8_t*>(malloc(size + 16));
    if (block == nullptr) return nullptr;
    memcpy(block, &size, sizeof(size));
    const size_t now = self->live.fetch_add(size, std::memory_order_relaxed) + size;
    size_t seen = self->peak.load(std::memory_order_relaxed);
    while (now > seen &&
           !self->peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    return block + 16;
  }
  static void Free(void* opaque, void* address) {
    if (address == nullptr) return;
    PeakCounter* self = static_cast<PeakCounter*>(opaque);
    uint8_t* block = static_cast<uint8_t*>(address) - 16;
    size_t size;
    memcpy(&size, block, sizeof(size));
    self->live.fetch_sub(size, std::memory_order_relaxed);
    free(block);
  }
};

int Decode(const char* in, size_t threads, const char* out) {
  Bytes file;
  if (!ReadFile(in, &file)) {
    fprintf(stderr, "%s: cannot read\n", in);
    return 1;
  }
  PeakCounter counter;
  VogMemoryManager manager = {&counter, PeakCounter::Alloc, PeakCounter::Free};
  void* runner = threads > 1 ? VogThreadParallelRunnerCreate(nullptr, threads) : nullptr;
  const double start = SecondsNow();
  VogDecoder* dec = VogDecoderCreate(&manager);
  if (runner != nullptr) VogDecoderSetParallelRunner(dec, VogThreadParallelRunner, runner);
  VogDecoderSubscribeEvents(dec, VOG_EVENT_IMAGE_INFO | VOG_EVENT_IMAGE_READY);
  VogDecoderSetInput(dec, file.data(), file.size());
  VogDecoderCloseInput(dec);
  const VogPixelFormat format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  VogBasicInfo info = {};
  // Left uninitialised, as a caller's image buffer would be: zeroing it
  // first would put a serial pass over the whole image in front of the
  // decoder's threads. Its 2 MiB pages are advised as huge, as vogdec's
  // sample buffers are (examples/sample_memory.cc), so that the call costs
  // what it costs in vogdec: on 4 KiB pages mapping the 12 MB of a 4 MP
  // image takes about 4 ms more here.
  Bytes pixels;
  size_t pixels_size = 0;
  bool ok = false;
  for (;;) {
    const VogDecoderStatus status = VogDecoderProcessInput(dec);
    if (status == VOG_EVENT_IMAGE_INFO) {
      if (VogDecoderGetBasicInfo(dec, &info) != VOG_DECODER_OK) break;
      pixels_size = size_t{info.xsize} * info.ysize * 3;
      pixels.resize(pixels_size);
      continue;
    }
    if (status == VOG_DECODER_WANTS_IMAGE_BUFFER) {
      if (VogDecoderSetImageOutBuffer(dec, &format, pixels.data(), pixels_size) !=
          VOG_DECODER_OK) {
        break;
      }
      continue;
    }
    if (status == VOG_EVENT_IMAGE_READY) continue;
    ok = status == VOG_DECODER_OK;
    break;
  }
  VogDecoderDestroy(dec);
  const double call_seconds = SecondsNow() - start;
  if (runner != nullptr) VogThreadParallelRunnerDestroy(runner);
  if (!ok) {
    fprintf(stderr, "%s: decoding failed\n", in);
    return 1;
  }
  const size_t peak = counter.peak.load();
  fprintf(stderr, "peak %zu bytes (%.2f bytes/pixel)\n", peak,
          static_cast<double>(peak) / (static_cast<double>(info.xsize) * info.ysize));
  fprintf(stderr, "decode call %.6f s\n", call_seconds);
  if (out != nullptr) {
    std::string header = "P6\n" + std::to_string(info.xsize) + " " +
                         std::to_string(info.ysize) + "\n255\n";
    std::vector<uint8_t> ppm(header.begin(), header.end());
    ppm.insert(ppm.end(), pixels.begin(), pixels.end());
    if (!WriteFile(out, ppm.data(), ppm.size())) return 1;
  }
  return 0;
}

// Rebuilds the JPEG file a recompressed file was made from.
int Reconstruct(const char* in, const char* out) {
  Bytes file;
  if (!ReadFile(in, &file)) {
    fprintf(stderr, "%s: cannot read\n", in);
    return 1;
  }
  const double start = SecondsNow();
  VogDecoder* dec = VogDecoderCreate(nullptr);
  VogDecoderSubscribeEvents(dec, VOG_EVENT_JPEG_READY | VOG_EVENT_IMAGE_READY);
  VogDecoderSetInput(dec, file.data(), file.size());
  VogDecoderCloseInput(dec);
  // Grows by doubling when the file does not fit; rewritten from its start.
  std::vector<uint8_t> jpeg(file.size() * 2 + 4096);
  bool ok = false, ready = false;
  for (;;) {
    const VogDecoderStatus status = VogDecoderProcessInput(dec);
    if (status == VOG_EVENT_JPEG_READY) {
      ready = VogDecoderSetJPEGBuffer(dec, jpeg.data(), jpeg.size()) == VOG_DECODER_OK;
      if (!ready) break;
      continue;
    }
    if (status == VOG_DECODER_JPEG_BUFFER_FULL) {
      VogDecoderReleaseJPEGBuffer(dec);
      jpeg.resize(jpeg.size() * 2);
      if (VogDecoderSetJPEGBuffer(dec, jpeg.data(), jpeg.size()) != VOG_DECODER_OK) break;
      continue;
    }
    if (status == VOG_EVENT_IMAGE_READY) {
      jpeg.resize(jpeg.size() - VogDecoderReleaseJPEGBuffer(dec));
      continue;
    }
    ok = status == VOG_DECODER_OK && ready;
    break;
  }
  VogDecoderDestroy(dec);
  const double call_seconds = SecondsNow() - start;
  if (!ok || !WriteFile(out, jpeg.data(), jpeg.size())) {
    fprintf(stderr, "%s: no JPEG file rebuilt\n", in);
    return 1;
  }
  fprintf(stderr, "reconstruct call %.6f s\n", call_seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && argc <= 6 && strcmp(argv[1], "encode") == 0) {
    const long effort = argc >= 5 ? strtol(argv[4], nullptr, 10) : 0;
    const long threads = argc >= 6 ? strtol(argv[5], nullptr, 10) : 0;
    if (effort < 0 || effort > 10 || threads < 0 || threads > 256) return 2;
    return Encode(argv[2], argv[3], static_cast<int>(effort), static_cast<size_t>(threads), 0);
  }
  if (argc == 7 && strcmp(argv[1], "lossy") == 0) {
    const float distance = strtof(argv[4], nullptr);
    const long effort = strtol(argv[5], nullptr, 10);
    const long threads = strtol(argv[6], nullptr, 10);
    if (!(distance > 0 && distance <= 25) || effort < 1 || effort > 10 || threads < 0 ||
        threads > 256) {
      return 2;
    }
    return Encode(argv[2], argv[3], static_cast<int>(effort), static_cast<size_t>(threads),
                  distance);
  }
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "recompress") == 0) {
    const long threads = argc == 5 ? strtol(argv[4], nullptr, 10) : 0;
    if (threads < 0 || threads > 256) return 2;
    return Recompress(argv[2], argv[3], static_cast<size_t>(threads));
  }
  if (argc == 4 && strcmp(argv[1], "reconstruct") == 0) return Reconstruct(argv[2], argv[3]);
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "decode") == 0) {
    const long threads = strtol(argv[3], nullptr, 10);
    if (threads < 1 || threads > 256) return 2;
    return Decode(argv[2], static_cast<size_t>(threads), argc == 5 ? argv[4] : nullptr);
  }
  fprintf(stderr,
          "usage: %s encode IN.ppm OUT [EFFORT [THREADS]] | decode IN THREADS [OUT.ppm] |\n"
          "       lossy IN.ppm OUT DISTANCE EFFORT THREADS |\n"
          "       recompress IN.jpg OUT [THREADS] | reconstruct IN OUT.jpg\n",
          argc > 0 ? argv[0] : "lossless_photo_tool");
  return 2;
}
