// SPDX-License-Identifier: BSD-3-Clause
// Test-side reading of what the encoder writes: container boxes, the
// codestream headers, and the frames of a modular lossless image decoded
// with the decoder's header, TOC and modular stream readers.
#ifndef TESTING_CODESTREAM_READER_H_
#define TESTING_CODESTREAM_READER_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "core/fields.h"
#include "core/frame_grid.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "decode/toc_reader.h"
#include "testing/modular_frame_codec.h"

namespace vog {
namespace testing {

struct ParsedBox {
  std::string type;
  std::vector<uint8_t> contents;
  // Bytes of the header: 8, or 16 with a 64-bit size.
  size_t header_size = 8;
};

// Splits a container file into its boxes; false on a malformed box.
inline bool ParseBoxes(const std::vector<uint8_t>& file, std::vector<ParsedBox>* boxes) {
  size_t pos = 0;
  while (pos < file.size()) {
    if (file.size() - pos < 8) return false;
    uint64_t size = (uint64_t{file[pos]} << 24) | (uint64_t{file[pos + 1]} << 16) |
                    (uint64_t{file[pos + 2]} << 8) | file[pos + 3];
    ParsedBox box;
    box.type.assign(reinterpret_cast<const char*>(&file[pos + 4]), 4);
    if (size == 1) {
      if (file.size() - pos < 16) return false;
      size = 0;
      for (int i = 0; i < 8; ++i) size = (size << 8) | file[pos + 8 + i];
      box.header_size = 16;
    } else if (size == 0) {
      size = file.size() - pos;
    }
    if (size < box.header_size || size > file.size() - pos) return false;
    box.contents.assign(file.begin() + pos + box.header_size, file.begin() + pos + size);
    boxes->push_back(std::move(box));
    pos += size;
  }
  return true;
}

inline uint32_t LoadBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The codestream of a container ("jxlc", or the "jxlp" parts in order), or
// the file itself when it is a bare codestream. Empty when the parts are out
// of order or the file is malformed.
inline std::vector<uint8_t> ExtractCodestream(const std::vector<uint8_t>& file) {
  if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0x0A) return file;
  std::vector<ParsedBox> boxes;
  if (!ParseBoxes(file, &boxes)) return {};
  std::vector<uint8_t> codestream;
  uint32_t next_part = 0;
  for (const ParsedBox& box : boxes) {
    if (box.type == "jxlc") {
      codestream.insert(codestream.end(), box.contents.begin(), box.contents.end());
    } else if (box.type == "jxlp") {
      if (box.contents.size() < 4) return {};
      if ((LoadBE32(box.contents.data()) & 0x7FFFFFFFu) != next_part++) return {};
      codestream.insert(codestream.end(), box.contents.begin() + 4, box.contents.end());
    }
  }
  return codestream;
}

// One decoded frame: its header and its channels (colour, then extra).
struct DecodedModularFrame {
  std::unique_ptr<FrameHeader> header;
  ModularImage image;
  size_t num_sections = 0;
  // The TOC's permutation: canonical section i sits at file position
  // permutation[i]; empty when the sections are in canonical order.
  std::vector<uint32_t> permutation;
  // Where the frame header starts in the codestream.
  uint64_t codestream_offset = 0;
};

struct DecodedCodestream {
  std::unique_ptr<CodestreamMetadata> metadata;
  std::vector<DecodedModularFrame> frames;
};

// Copies the bits of `bytes` after the first `skip` into a new byte vector.
inline std::vector<uint8_t> DropLeadingBits(const std::vector<uint8_t>& bytes, size_t skip) {
  BitReader reader(bytes.data(), bytes.size());
  reader.SkipBits(skip);
  BitWriter writer(Heap());
  uint64_t left = uint64_t{bytes.size()} * 8 - skip;
  while (left > 0) {
    const size_t n = left >= 8 ? 8 : static_cast<size_t>(left);
    const uint64_t v = reader.ReadBits(n);
    (void)writer.WriteBounded(n, 0, nullptr, [&]() -> Status {
      writer.Write(n, v);
      return STATUS_OK;
    });
    left -= n;
  }
  (void)writer.ZeroPadToByte(0, nullptr);
  (void)reader.Close();
  return std::vector<uint8_t>(writer.data(), writer.data() + writer.WrittenBytes());
}

// Reads the signature and image headers of a codestream without ICC
// profile into `md`, leaving `reader` at the first frame header.
inline Status ReadImageHeaders(BitReader* reader, CodestreamMetadata* md) {
  reader->SkipBits(16);
  VOG_RETURN_IF_ERROR(ReadBundle(reader, &md->size));
  VOG_RETURN_IF_ERROR(ReadBundle(reader, &md->image_metadata));
  md->transform_data.xyb_encoded = md->image_metadata.xyb_encoded;
  VOG_RETURN_IF_ERROR(ReadBundle(reader, &md->transform_data));
  if (md->image_metadata.colour_encoding.want_icc) {
    return VOG_FAILURE("ICC profiles are not read here");
  }
  return reader->JumpToByteBoundary();
}

// The start of a codestream's first frame, read with the decoder's header
// and TOC readers: the image headers (of an image without ICC profile), the
// frame header, the number of sections, whether the TOC permutes them, and
// the bytes of the DC-global section (first in the file in either order).
struct FirstFrameStart {
  std::unique_ptr<CodestreamMetadata> metadata;
  std::unique_ptr<FrameHeader> header;
  size_t num_sections = 0;
  bool permuted = false;
  std::vector<uint8_t> dc_global;
};

inline Status ReadFirstFrameStart(const std::vector<uint8_t>& codestream, FirstFrameStart* out) {
  if (codestream.size() < 2) return VOG_FAILURE("no codestream");
  out->metadata = std::make_unique<CodestreamMetadata>();
  CodestreamMetadata& md = *out->metadata;
  BitReader reader(codestream.data(), codestream.size());
  Status status = ReadImageHeaders(&reader, &md);
  out->header = std::make_unique<FrameHeader>(&md);
  if (status.ok()) status = ReadFrameHeader(&reader, out->header.get());
  std::vector<uint32_t> sizes, permutation;
  if (status.ok()) {
    const FrameGrid grid = FrameGridFromHeader(*out->header);
    const uint64_t passes = out->header->passes.num_passes;
    out->num_sections =
        grid.num_groups == 1 && passes == 1
            ? 1
            : static_cast<size_t>(grid.num_dc_groups + 2 + grid.num_groups * passes);
    status = ReadToc(Heap(), out->num_sections, &reader, &sizes, &permutation);
  }
  const uint64_t start = reader.TotalBitsConsumed() / 8;
  const Status closed = reader.Close();
  VOG_RETURN_IF_ERROR(status);
  VOG_RETURN_IF_ERROR(closed);
  out->permuted = !permutation.empty();
  if (sizes.empty() || sizes[0] > codestream.size() - start) {
    return VOG_FAILURE("DC global beyond the codestream");
  }
  out->dc_global.assign(codestream.begin() + static_cast<std::ptrdiff_t>(start),
                        codestream.begin() + static_cast<std::ptrdiff_t>(start + sizes[0]));
  return STATUS_OK;
}

// Reads a codestream of modular lossless frames without ICC profile and
// decodes every frame (its channels as `channel_options` asks). Fails at the
// first malformed part.
inline Status DecodeModularCodestream(const std::vector<uint8_t>& codestream,
                                      DecodedCodestream* out,
                                      const ChannelDecodeOptions& channel_options =
                                          ChannelDecodeOptions()) {
  if (codestream.size() < 2 || codestream[0] != 0xFF || codestream[1] != 0x0A) {
    return VOG_FAILURE("no codestream signature");
  }
  out->metadata = std::make_unique<CodestreamMetadata>();
  CodestreamMetadata& md = *out->metadata;
  BitReader reader(codestream.data(), codestream.size());
  Status status = ReadImageHeaders(&reader, &md);
  bool last = false;
  while (status.ok() && !last) {
    DecodedModularFrame frame;
    frame.header = std::make_unique<FrameHeader>(&md);
    frame.codestream_offset = reader.TotalBitsConsumed() / 8;
    status = ReadFrameHeader(&reader, frame.header.get());
    if (!status.ok()) break;
    if (!frame.header->IsModular()) {
      status = VOG_FAILURE("not a modular frame");
      break;
    }
    last = frame.header->is_last;
    const FrameGrid grid = FrameGridFromHeader(*frame.header);
    const size_t num_sections =
        grid.num_groups == 1 && frame.header->passes.num_passes == 1
            ? 1
            : static_cast<size_t>(grid.num_dc_groups + 2 +
                                  grid.num_groups * frame.header->passes.num_passes);
    std::vector<uint32_t> sizes, permutation;
    status = ReadToc(Heap(), num_sections, &reader, &sizes, &permutation);
    if (!status.ok()) break;
    const uint64_t start = reader.TotalBitsConsumed() / 8;
    uint64_t offset = start;
    // Sections in file order, then taken in canonical order.
    std::vector<std::vector<uint8_t>> in_file;
    for (size_t i = 0; i < num_sections; ++i) {
      if (sizes[i] > codestream.size() - offset) {
        status = VOG_FAILURE("section beyond the codestream");
        break;
      }
      in_file.emplace_back(codestream.begin() + offset, codestream.begin() + offset + sizes[i]);
      offset += sizes[i];
    }
    if (!status.ok()) break;
    ModularSections sections;
    for (size_t i = 0; i < num_sections; ++i) {
      const size_t position = permutation.empty() ? i : permutation[i];
      if (position >= in_file.size()) {
        status = VOG_FAILURE("permutation outside the sections");
        break;
      }
      std::vector<uint8_t> bytes = in_file[position];
      // The stream reader starts at the tree bit: drop the DC quantization
      // flag (which must say "defaults") and the empty AC global section.
      if (i == 0) {
        if (bytes.empty() || (bytes[0] & 1) == 0) {
          status = VOG_FAILURE("DC quantization weights not default");
          break;
        }
        bytes = DropLeadingBits(bytes, 1);
      }
      if (num_sections > 1 && i == grid.num_dc_groups + 1) {
        if (!bytes.empty()) status = VOG_FAILURE("AC global section of a modular frame");
        continue;
      }
      sections.bytes.push_back(std::move(bytes));
    }
    if (!status.ok()) break;
    frame.num_sections = num_sections;
    frame.permutation = permutation;
    ModularTestFrame test_frame;
    test_frame.metadata = std::make_unique<CodestreamMetadata>(md);
    test_frame.header = std::make_unique<FrameHeader>(*frame.header);
    test_frame.header->metadata = test_frame.metadata.get();
    test_frame.grid = grid;
    test_frame.colour_channels = md.image_metadata.colour_encoding.IsGrey() ? 1 : 3;
    ModularFrameReader frame_reader(test_frame, channel_options);
    status = frame_reader.Read(sections, &frame.image);
    if (!status.ok()) break;
    out->frames.push_back(std::move(frame));
    reader.SkipBits((offset - start) * 8);
  }
  const Status closed = reader.Close();
  VOG_RETURN_IF_ERROR(status);
  return closed;
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_CODESTREAM_READER_H_
