// SPDX-License-Identifier: BSD-3-Clause
// The section and coefficient plumbing shared by the test-side VarDCT frame
// writers: one bit writer per section (one for the whole frame when it has
// a single section), modular streams at their stream index, natural
// coefficient orders, a group's coefficients turned into tokens, and the
// frame put together behind its TOC.
#ifndef TESTING_VARDCT_TEST_SECTIONS_H_
#define TESTING_VARDCT_TEST_SECTIONS_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "core/bit_writer.h"
#include "core/fields.h"
#include "core/frame_grid.h"
#include "core/image_ops.h"
#include "decode/ac_context.h"
#include "decode/block_context_map.h"
#include "decode/modular_decode.h"
#include "decode/transform_type.h"
#include "encode_entropy/ac_tokenize.h"
#include "encode_entropy/modular_group_encode.h"
#include "encode_entropy/toc_writer.h"

namespace vog {
namespace testing {

class VarDctTestSections {
 public:
  // `max_sections` is the most sections the frame will have; `single` puts
  // everything into the first.
  VarDctTestSections(const VogMemoryManager* manager, const FrameGrid& grid, size_t max_sections,
                     bool single)
      : manager_(manager), grid_(grid), single_(single) {
    // Room for every section up front: `writer_` points into the list.
    sections_.reserve(max_sections);
    sections_.emplace_back(manager_);
    writer_ = &sections_.back();
  }

  BitWriter* writer() { return writer_; }

  // Starts the next section (nothing for a single-section frame).
  void NextSection() {
    if (single_) return;
    sections_.emplace_back(manager_);
    writer_ = &sections_.back();
  }

  void Bits(size_t n, uint64_t value) {
    if (n == 0) return;
    writer_->WriteBounded(n, 0, nullptr, [&]() -> Status {
      writer_->Write(n, value);
      return STATUS_OK;
    }).IgnoreError();
  }

  void F16(float value) {
    writer_->WriteBounded(16, 0, nullptr, [&]() -> Status { return WriteF16(value, writer_); })
        .IgnoreError();
  }

  // Writes `image` with default settings as the modular stream of `kind`
  // for DC group (or quantization table) `index`.
  bool Compress(const ModularImage& image, ModularStreamKind kind, uint32_t index) {
    ModularStreamNumber number;
    number.kind = kind;
    number.group = index;
    number.table = index;
    ModularEncodingSettings settings;
    ModularGroupTargets targets;
    targets.writer = writer_;
    targets.stream_id = ModularStreamIndex(number, static_cast<uint32_t>(grid_.num_dc_groups),
                                           static_cast<uint32_t>(grid_.num_groups));
    return CompressModularGroup(image, settings, targets).ok();
  }

  // Pads every section to a byte, then writes `write_headers(BitWriter*)`
  // (returning Status), the TOC and the sections into `bytes`, section i
  // at stream position permutation[i] (in order when it is empty);
  // `header_bytes` receives the size of the headers and the TOC.
  template <typename WriteHeadersFn>
  bool Finish(WriteHeadersFn&& write_headers, std::vector<uint8_t>* bytes,
              size_t* header_bytes = nullptr, const std::vector<uint32_t>& permutation = {}) {
    for (BitWriter& section : sections_) {
      if (!section.ZeroPadToByte(0, nullptr).ok()) return false;
    }
    const size_t n = sections_.size();
    if (!permutation.empty() && permutation.size() != n) return false;
    std::vector<const BitWriter*> stored(n, nullptr);
    for (size_t i = 0; i < n; ++i) {
      const size_t position = permutation.empty() ? i : permutation[i];
      if (position >= n || stored[position] != nullptr) return false;
      stored[position] = &sections_[i];
    }
    BitWriter frame(manager_);
    if (!write_headers(&frame).ok()) return false;
    if (!WriteToc(stored, permutation, &frame, nullptr).ok()) return false;
    if (header_bytes != nullptr) *header_bytes = frame.WrittenBytes();
    if (!frame.AppendByteAligned(stored).ok()) return false;
    bytes->assign(frame.data(), frame.data() + frame.WrittenBytes());
    return true;
  }

 private:
  const VogMemoryManager* manager_;
  FrameGrid grid_;
  bool single_;
  std::vector<BitWriter> sections_;
  BitWriter* writer_ = nullptr;
};

// The natural coefficient order of every transform type and channel.
inline std::vector<uint32_t> NaturalCoefficientOrders() {
  std::vector<uint32_t> orders(kCoefficientOrderSize);
  for (uint8_t type = 0; type < kNumTransformTypes; ++type) {
    for (size_t c = 0; c < 3; ++c) {
      NaturalCoefficientOrder(type, orders.data() + CoefficientOrderOffset(kOrderBucket[type], c));
    }
  }
  return orders;
}

// The tokens of group `g`'s coefficients, `rows` holding its three
// channels' values in varblock order.
inline Status GroupCoefficientTokens(const std::vector<uint32_t>& orders, const FrameGrid& grid,
                                     size_t g, const int32_t* const rows[3],
                                     const TransformTypeImage& types,
                                     const ChromaSubsampling& subsampling,
                                     ThreePlaneImage* counts, const ImagePlane& dc_classes,
                                     const ImagePlane& quant, const BlockContextMap& map,
                                     TokenStream* tokens) {
  const size_t group_blocks = grid.group_dim / 8;
  const size_t x0 = (g % grid.xsize_groups) * group_blocks;
  const size_t y0 = (g / grid.xsize_groups) * group_blocks;
  const Rect rect{x0, y0, std::min(group_blocks, grid.xsize_blocks - x0),
                  std::min(group_blocks, grid.ysize_blocks - y0)};
  return MakeCoefficientTokens(orders.data(), rect, rows, types, subsampling, counts, tokens,
                               dc_classes, quant, map);
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_VARDCT_TEST_SECTIONS_H_
