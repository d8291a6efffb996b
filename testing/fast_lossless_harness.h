// SPDX-License-Identifier: BSD-3-Clause
// Test plumbing for the fast lossless encoder: a chunked source over an
// interleaved pixel buffer, a seekable byte output, and a reader that parses
// the written frame (header, TOC, sections) with the decoder's functions and
// decodes its pixels.
#ifndef TESTING_FAST_LOSSLESS_HARNESS_H_
#define TESTING_FAST_LOSSLESS_HARNESS_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <random>
#include <vector>

#include <vog/encode.h>

#include "core/bit_reader.h"
#include "core/frame_header.h"
#include "core/toc.h"
#include "decode/toc_reader.h"
#include "fast_lossless/fast_lossless_frame.h"
#include "testing/bundle_bits.h"
#include "testing/modular_frame_codec.h"

namespace vog {
namespace testing {

// Interleaved samples, 1 byte each up to 8 bits, else 2 bytes.
struct FastLosslessTestImage {
  // The three dimensions and `bits` together determine the layout of `bytes`, so changing any of
  // them means resizing and refilling that vector.
  size_t xsize = 0, ysize = 0, channels = 0;
  uint32_t bits = 8;
  bool big_endian = false;
  std::vector<uint8_t> bytes;

  size_t bytes_per_sample() const { return bits <= 8 ? 1 : 2; }
  // Rows are packed without padding: 5 pixels of 3 channels at 10 bits take 5 * 3 * 2 = 30 bytes.
  size_t stride() const { return xsize * channels * bytes_per_sample(); }
  // Coordinates are not checked; they must lie inside the image.
  uint32_t Get(size_t x, size_t y, size_t c) const {
    const uint8_t* p = bytes.data() + y * stride() + (x * channels + c) * bytes_per_sample();
    if (bits <= 8) return p[0];
    return big_endian ? (uint32_t{p[0]} << 8) | p[1] : (uint32_t{p[1]} << 8) | p[0];
  }
  // Keeps the low 8 or 16 bits of `v` without masking to `bits`, so the caller must pass a value
  // in range: at 10 bits, 1023 is the largest.
  void Set(size_t x, size_t y, size_t c, uint32_t v) {
    uint8_t* p = bytes.data() + y * stride() + (x * channels + c) * bytes_per_sample();
    if (bits <= 8) {
      p[0] = static_cast<uint8_t>(v);
    } else if (big_endian) {
      p[0] = static_cast<uint8_t>(v >> 8);
      p[1] = static_cast<uint8_t>(v);
    } else {
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
    }
  }
};

enum class FastLosslessContent { kNoise, kConstant, kZero, kGradient, kFewColours };

// The same arguments give the same image, as all randomness comes from `seed`. `bits` may be at
// most 16, since a sample has two bytes at most, and `channels` at most 4, the width of the
// palette. Samples are stored little-endian because `big_endian` keeps its default.
inline FastLosslessTestImage MakeFastLosslessImage(size_t xsize, size_t ysize, size_t channels,
                                                   uint32_t bits, FastLosslessContent content,
                                                   uint32_t seed = 1) {
  FastLosslessTestImage image;
  image.xsize = xsize;
  image.ysize = ysize;
  image.channels = channels;
  image.bits = bits;
  // Must follow the assignments above: stride() reads the width, the channel count and the bit
  // depth.
  image.bytes.assign(image.stride() * ysize, 0);
  std::mt19937 rng(seed);
  const uint32_t max_value = (1u << bits) - 1;
  uint32_t colours[5][4];
  // The palette is drawn whatever the content, so the per-pixel draws below start from the same
  // generator state for every kind.
  for (auto& colour : colours) {
    for (uint32_t& v : colour) v = rng() & max_value;
  }
  for (size_t y = 0; y < ysize; ++y) {
    for (size_t x = 0; x < xsize; ++x) {
      // Drawn once per pixel, outside the channel loop, so that all channels come from one palette
      // entry and the image has at most five distinct pixels.
      const uint32_t pick = rng() % 5;
      for (size_t c = 0; c < channels; ++c) {
        uint32_t v = 0;
        switch (content) {
          case FastLosslessContent::kNoise: v = rng() & max_value; break;
          // At 8 bits this is 255 * 2 / 3 = 170, so the channels hold 170, 171, 172 and 173; the
          // mask wraps the sum at small depths.
          case FastLosslessContent::kConstant: v = (max_value * 2 / 3 + c) & max_value; break;
          case FastLosslessContent::kZero: v = 0; break;
          case FastLosslessContent::kGradient:
            // A slope with noise of 0 to 3 that wraps at the sample range: at 8 bits, x = 100 in
            // row 0 of channel 0 gives 300 to 303, stored as 44 to 47.
            v = static_cast<uint32_t>((x * 3 + y * 5 + c * 7 + (rng() & 3)) & max_value);
            break;
          case FastLosslessContent::kFewColours: v = colours[pick][c]; break;
        }
        image.Set(x, y, c, v);
      }
    }
  }
  return image;
}

// A chunked source over an image, counting outstanding buffers. With
// `copy_rects` every rectangle is handed out as a copy of exactly its size,
// so that a read outside it is a read outside an allocation.
class FastLosslessTestSource {
 public:
  // Only the pointer is kept, so the image must outlive the source.
  explicit FastLosslessTestSource(const FastLosslessTestImage* image, bool copy_rects = false)
      : image_(image), copy_rects_(copy_rects) {}

  // The record carries `this` as its opaque pointer, so the source must stay alive and in place
  // while the record is in use.
  VogChunkedFrameInputSource Record() {
    VogChunkedFrameInputSource source{};
    source.opaque = this;
    source.colour_data = [](void* opaque, size_t x, size_t y, size_t w, size_t h,
                            size_t* row_offset) -> const void* {
      auto* self = static_cast<FastLosslessTestSource*>(opaque);
      const FastLosslessTestImage& image = *self->image_;
      // Refused before the counters change, so a null result leaves no buffer to release.
      if (self->fail_requests_ || x + w > image.xsize || y + h > image.ysize) return nullptr;
      ++self->outstanding_;
      ++self->requests_;
      const uint8_t* first = image.bytes.data() + y * image.stride() +
                             x * image.channels * image.bytes_per_sample();
      // Without copies the caller reads the image's own memory, and the row offset is the full
      // image stride even for a narrow rectangle.
      if (!self->copy_rects_) {
        *row_offset = image.stride();
        return first;
      }
      const size_t row_bytes = w * image.channels * image.bytes_per_sample();
      // Owned by the caller until it passes the pointer to release_buffer, which frees it with the
      // matching delete[].
      uint8_t* copy = new uint8_t[row_bytes * h];
      for (size_t r = 0; r < h; ++r) {
        memcpy(copy + r * row_bytes, first + r * image.stride(), row_bytes);
      }
      *row_offset = row_bytes;
      return copy;
    };
    source.release_buffer = [](void* opaque, const void* buffer) {
      auto* self = static_cast<FastLosslessTestSource*>(opaque);
      --self->outstanding_;
      if (self->copy_rects_) delete[] static_cast<const uint8_t*>(buffer);
    };
    return source;
  }

  int outstanding() const { return outstanding_; }
  // Counts granted requests only; refused ones are not included.
  int requests() const { return requests_; }
  void set_fail_requests(bool fail) { fail_requests_ = fail; }

 private:
  const FastLosslessTestImage* image_;
  bool copy_rects_;
  // Atomic, so that callbacks on several threads can update the counts; `fail_requests_` is a
  // plain bool and must not be changed while callbacks may run.
  std::atomic<int> outstanding_{0};
  std::atomic<int> requests_{0};
  bool fail_requests_ = false;
};

// A seekable output into a byte vector; buffers of at most `chunk` bytes.
class FastLosslessTestOutput : public FastLosslessOutput {
 public:
  explicit FastLosslessTestOutput(size_t chunk = 1 << 20) : chunk_(chunk) {}
  Status RequestBuffer(size_t min_size, size_t requested_size, uint8_t** data,
                       size_t* size) override {
    // The minimum wins over the chunk limit: with a chunk of 1000, a minimum of 4000 and a request
    // of 5000, the buffer has 4000 bytes.
    const size_t n = std::max(min_size, std::min(requested_size, chunk_));
    // Reuses the one pending buffer, so a pointer from an earlier request must no longer be used.
    pending_.assign(n, 0);
    *data = pending_.data();
    *size = n;
    return STATUS_OK;
  }
  Status CommitBuffer(size_t written) override {
    if (written > pending_.size()) return STATUS_ERROR;
    // Grows the vector but never shrinks it, so a commit after seeking back overwrites in place:
    // with 100 bytes written, Seek(10) and a commit of 4 replace bytes 10 to 13 and leave the size
    // at 100.
    if (bytes.size() < position_ + written) bytes.resize(position_ + written);
    memcpy(bytes.data() + position_, pending_.data(), written);
    position_ += written;
    return STATUS_OK;
  }
  Status Seek(uint64_t position) override {
    // Seeking past the end fills the gap with zeros; seeking back keeps what follows.
    if (bytes.size() < position) bytes.resize(position);
    position_ = position;
    return STATUS_OK;
  }
  uint64_t CurrentPosition() const override { return position_; }

  std::vector<uint8_t> bytes;

 private:
  size_t chunk_;
  size_t position_ = 0;
  std::vector<uint8_t> pending_;
};

// What the reader found in a frame.
struct FastLosslessParsedFrame {
  std::vector<uint32_t> toc;
  size_t header_bytes = 0;  // frame header and TOC
  ModularImage image;
};

// The layout of a frame written for `image`: its frame test headers, grid,
// TOC and where the sections start.
struct FastLosslessFrameLayout {
  ModularTestFrame frame;
  FrameGrid grid;
  std::vector<uint32_t> toc;
  size_t header_bytes = 0;
};

// Reads the frame header and TOC, and checks that the sections fill the rest.
inline Status ReadFastLosslessLayout(const std::vector<uint8_t>& bytes,
                                     const FastLosslessTestImage& image, bool is_last,
                                     FastLosslessFrameLayout* layout) {
  ModularFrameSpec shape;
  shape.xsize = image.xsize;
  shape.ysize = image.ysize;
  shape.bits = image.bits;
  shape.grey = image.channels < 3;
  // Two channels are grey plus one extra channel, four are three colours plus one extra, each
  // extra at the image's own bit depth.
  if (image.channels == 2 || image.channels == 4) shape.extra_channels.push_back({image.bits, 0});
  layout->frame = MakeModularTestFrame(shape);
  BitReader reader(bytes.data(), bytes.size());
  // Parsing the header needs the image metadata, so the test frame has to be made first.
  FrameHeader header(layout->frame.metadata.get());
  VOG_RETURN_IF_ERROR(ReadFrameHeader(&reader, &header));
  if (header.encoding != FrameEncoding::kModular || header.group_size_shift != 1 ||
      header.is_last != is_last || header.passes.num_passes != 1) {
    return VOG_FAILURE("unexpected frame header");
  }
  layout->grid = FrameGridFromHeader(header);
  const FrameGrid& grid = layout->grid;
  // A single group puts everything in one section. Otherwise there is one global section, one per
  // DC group, one AC global and one per group: 1 DC group and 6 groups give 2 + 1 + 6 = 9.
  const uint64_t entries = grid.num_groups == 1 ? 1 : 2 + grid.num_dc_groups + grid.num_groups;
  std::vector<uint32_t> permutation;
  VOG_RETURN_IF_ERROR(ReadToc(Heap(), entries, &reader, &layout->toc, &permutation));
  // Callers walk the sections in file order and take the index as the section's identity, which a
  // permutation would break.
  if (!permutation.empty()) return VOG_FAILURE("permuted TOC");
  layout->header_bytes = reader.TotalBitsConsumed() / 8;
  VOG_RETURN_IF_ERROR(reader.Close());
  // Summed in 64 bits, so that 32-bit section sizes cannot wrap the total.
  uint64_t total = layout->header_bytes;
  for (uint32_t size : layout->toc) total += size;
  if (total != bytes.size()) return VOG_FAILURE("sections do not fill the frame");
  return STATUS_OK;
}

// Parses and decodes a frame written for `image`'s layout.
inline Status ReadFastLosslessFrame(const std::vector<uint8_t>& bytes,
                                    const FastLosslessTestImage& image, bool is_last,
                                    FastLosslessParsedFrame* out) {
  // Checks the layout, cuts the bytes into sections, and passes them to the modular reader. The
  // TOC and header size are stored in `out` early, so they may be set even when a later step
  // fails.
  FastLosslessFrameLayout layout;
  VOG_RETURN_IF_ERROR(ReadFastLosslessLayout(bytes, image, is_last, &layout));
  const FrameGrid& grid = layout.grid;
  const uint64_t entries = layout.toc.size();
  out->toc = layout.toc;
  out->header_bytes = layout.header_bytes;
  ModularSections sections;
  size_t pos = out->header_bytes;
  for (size_t i = 0; i < out->toc.size(); ++i) {
    // Checked before the copy below, which would otherwise form iterators past the end of `bytes`.
    if (pos + out->toc[i] > bytes.size()) return VOG_FAILURE("section past the end");
    // The reader has no AC-global step: that section is empty here.
    if (entries > 1 && i == 1 + grid.num_dc_groups) {
      // With one DC group, index 0 is the global section, 1 the DC group, 2 this one, and the
      // groups start at 3. Skipping it makes `sections.bytes` one entry shorter than the TOC.
      if (out->toc[i] != 0) return VOG_FAILURE("non-empty AC global section");
    } else {
      // A copy, so the bit shift below leaves the caller's frame untouched.
      sections.bytes.emplace_back(bytes.begin() + pos, bytes.begin() + pos + out->toc[i]);
    }
    pos += out->toc[i];
  }
  if (pos != bytes.size()) return VOG_FAILURE("%zu bytes after the frame", bytes.size() - pos);
  // The global section opens with the LF dequantization flag of every frame,
  // which the stream reader does not read: check it and drop that bit.
  std::vector<uint8_t>& global = sections.bytes[0];
  if (global.empty() || (global[0] & 1) == 0) return VOG_FAILURE("LF dequantization not default");
  // Moves the whole section down by one bit, low bit first, each byte taking its top bit from the
  // next: 0x05 0x03 becomes 0x82 0x01. Going forward works in place because the next byte is still
  // unshifted when read.
  for (size_t i = 0; i < global.size(); ++i) {
    const uint32_t next = i + 1 < global.size() ? global[i + 1] : 0;
    global[i] = static_cast<uint8_t>((global[i] >> 1) | (next << 7));
  }
  // The reader must see the grid read from the header, so this comes before its construction.
  layout.frame.grid = grid;
  ModularFrameReader modular(layout.frame);
  return modular.Read(sections, &out->image);
}

// Whether the decoded channels equal the image's samples.
inline bool SameFastLosslessPixels(const FastLosslessTestImage& image, const ModularImage& decoded,
                                   std::string* where) {
  // Only the number of channels is compared, so each decoded channel must have at least the
  // image's width and height for the row reads below. `where` is written only on a mismatch and
  // names the first one, by channel, then row, then column.
  if (decoded.channels.size() != image.channels) {
    *where = "channel count " + std::to_string(decoded.channels.size());
    return false;
  }
  for (size_t c = 0; c < image.channels; ++c) {
    for (size_t y = 0; y < image.ysize; ++y) {
      for (size_t x = 0; x < image.xsize; ++x) {
        const int32_t got = decoded.channels[c].Row(y)[x];
        if (got != static_cast<int32_t>(image.Get(x, y, c))) {
          *where = "channel " + std::to_string(c) + " at (" + std::to_string(x) + ", " +
                   std::to_string(y) + "): " + std::to_string(got) + " instead of " +
                   std::to_string(image.Get(x, y, c));
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_FAST_LOSSLESS_HARNESS_H_
