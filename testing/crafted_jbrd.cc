// SPDX-License-Identifier: BSD-3-Clause
// Writes "jbrd" boxes field by field from a CraftedJbrd description.
#include "testing/crafted_jbrd.h"

#include <algorithm>

#include "testing/container_builder.h"

namespace vog {
namespace testing {
namespace {

// Least-significant-bit-first packing of fields.
class Bits {
 public:
  // Takes the low `n` bits of `value`, lowest first, and fills each byte from bit 0 up. Write(2,
  // 3) followed by Write(3, 2) gives the bits 1, 1, 0, 1, 0, which is the byte 0x0B.
  void Write(uint32_t n, uint64_t value) {
    for (uint32_t i = 0; i < n; ++i) {
      // New bytes start at zero, so the unused high bits of the final byte are zero padding.
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(1u << (used_ % 8));
      ++used_;
    }
  }
  void Bool(bool value) { Write(1, value ? 1 : 0); }
  // Leaves the writer without its bytes while used_ keeps its count, so nothing may be written
  // afterwards.
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t used_ = 0;
};

// One choice of a U32 field: a constant (bits 0) or `bits` bits plus an
// offset.
struct Choice {
  uint32_t bits;
  uint32_t offset;
};
// With no payload bits, the selector alone conveys the value.
constexpr Choice Val(uint32_t v) { return {0, v}; }
constexpr Choice BitsOffset(uint32_t n, uint32_t offset) { return {n, offset}; }

// Writes `value` with the first of the four choices that can hold it; a
// value none can hold is written with the last choice, cut to its bits.
void U32(Bits* out, uint64_t value, const Choice (&choices)[4]) {
  // The 2-bit selector comes first, then the payload less the offset. For 5 in kHuffmanCount,
  // choice 0 means exactly 4, so choice 1 is taken with payload 5 - 2 = 3 in 3 bits.
  for (uint32_t s = 0; s < 4; ++s) {
    const Choice& c = choices[s];
    if (value < c.offset) continue;
    if ((c.bits == 0 && value == c.offset) ||
        (c.bits > 0 && value - c.offset < (uint64_t{1} << c.bits))) {
      out->Write(2, s);
      out->Write(c.bits, value - c.offset);
      return;
    }
  }
  // In kOneToFour the last choice has no payload, so a count of 0 or 5 goes out as the bare
  // selector 3, which reads as 4.
  out->Write(2, 3);
  out->Write(choices[3].bits, (value - choices[3].offset) & ((uint64_t{1} << choices[3].bits) - 1));
}

constexpr Choice kOneToFour[4] = {Val(1), Val(2), Val(3), Val(4)};
constexpr Choice kAppType[4] = {Val(0), Val(1), BitsOffset(1, 2), BitsOffset(2, 4)};
constexpr Choice kHuffmanCount[4] = {Val(4), BitsOffset(3, 2), BitsOffset(4, 10),
                                     BitsOffset(6, 26)};
constexpr Choice kHuffmanLengthCount[4] = {Val(0), Val(1), BitsOffset(3, 2), BitsOffset(8, 0)};
// The offset of 1 lets the last choice reach 256, one more than a byte holds.
constexpr Choice kHuffmanValue[4] = {BitsOffset(2, 0), BitsOffset(2, 4), BitsOffset(4, 8),
                                     BitsOffset(8, 1)};
constexpr Choice kLastNeededPass[4] = {Val(0), Val(1), Val(2), BitsOffset(3, 3)};
// The largest count that fits is 20 + 65535 = 65555.
constexpr Choice kListCount[4] = {Val(0), BitsOffset(2, 1), BitsOffset(4, 4), BitsOffset(16, 20)};
constexpr Choice kGap[4] = {Val(0), BitsOffset(3, 1), BitsOffset(5, 9), BitsOffset(28, 41)};
constexpr Choice kZeroRunCount[4] = {Val(1), BitsOffset(2, 2), BitsOffset(4, 5),
                                     BitsOffset(8, 20)};
// The ranges follow on from each other: 0, 1 to 256, 257 to 65792, and from 65793 up to 4260096.
constexpr Choice kTailSize[4] = {Val(0), BitsOffset(8, 1), BitsOffset(16, 257),
                                 BitsOffset(22, 65793)};

// Writes increasing numbers as gaps: each is the previous one + 1 + gap,
// the first the gap itself.
void Gaps(Bits* out, const std::vector<uint32_t>& numbers) {
  for (size_t i = 0; i < numbers.size(); ++i) {
    // The numbers 3, 4, 10 become the gaps 3, 0, 5. A repeated or falling number wraps in 64 bits,
    // and U32 then cuts it to the 28 bits of the last choice.
    const uint64_t gap = i == 0 ? numbers[0] : uint64_t{numbers[i]} - numbers[i - 1] - 1;
    U32(out, gap, kGap);
  }
}

}  // namespace

// Writes the bit fields in a fixed order, then the stream from the next byte boundary. Several
// lists, such as the markers, component ids and Huffman values, go out without a count of their
// own, so a reader must derive their lengths from other fields. Nothing checks that the
// description is consistent, which is what allows malformed boxes.
std::vector<uint8_t> WriteCraftedJbrd(const CraftedJbrd& box) {
  Bits out;
  out.Bool(box.grey);
  // Markers 0xC0 to 0xFF map to 0 to 63; 0xDB becomes 27.
  for (uint8_t marker : box.marker_order) out.Write(6, static_cast<uint32_t>(marker - 0xC0) & 63);
  for (const CraftedJbrd::App& app : box.apps) {
    U32(&out, app.type, kAppType);
    // Storing length - 1 lets 16 bits cover 1 to 65536.
    out.Write(16, app.length - 1);
  }
  for (uint32_t length : box.com_lengths) out.Write(16, length - 1);
  U32(&out, box.quant.size(), kOneToFour);
  for (const CraftedJbrd::Quant& q : box.quant) {
    out.Write(1, q.precision);
    out.Write(2, q.index);
    out.Bool(q.is_last);
  }
  out.Write(2, box.component_type);
  // Types 0 to 2 stand for fixed id sets, so ids are written for type 3 only. The count is a
  // separate field and may differ from the number of ids.
  if (box.component_type == 3) {
    U32(&out, box.component_count, kOneToFour);
    for (uint32_t id : box.component_ids) out.Write(8, id);
  }
  for (uint32_t index : box.component_quant) out.Write(2, index);
  U32(&out, box.huffman.size(), kHuffmanCount);
  for (const CraftedJbrd::Huffman& code : box.huffman) {
    out.Bool(code.ac);
    out.Write(2, code.slot);
    out.Bool(code.is_last);
    for (uint32_t count : code.counts) U32(&out, count, kHuffmanLengthCount);
    for (uint32_t value : code.values) U32(&out, value, kHuffmanValue);
  }
  for (const CraftedJbrd::Scan& scan : box.scans) {
    U32(&out, scan.num_components, kOneToFour);
    out.Write(6, scan.Ss);
    out.Write(6, scan.Se);
    out.Write(4, scan.Al);
    out.Write(4, scan.Ah);
    for (const CraftedJbrd::ScanComponent& c : scan.components) {
      out.Write(2, c.index);
      out.Write(2, c.ac_slot);
      out.Write(2, c.dc_slot);
    }
    U32(&out, scan.last_needed_pass, kLastNeededPass);
  }
  // The interval has a place in the box only when the marker order contains 0xDD, the JPEG restart
  // interval marker.
  if (std::find(box.marker_order.begin(), box.marker_order.end(), 0xDD) != box.marker_order.end()) {
    out.Write(16, box.restart_interval);
  }
  // Scans are visited a second time because their reset points and zero runs come after the
  // headers of all the scans and the restart interval.
  for (const CraftedJbrd::Scan& scan : box.scans) {
    // An explicit count overrides the list's size, so a box can announce more points than it
    // holds.
    U32(&out, scan.reset_point_count.value_or(static_cast<uint32_t>(scan.reset_points.size())),
        kListCount);
    Gaps(&out, scan.reset_points);
    U32(&out, scan.extra_zero_runs.size(), kListCount);
    for (size_t i = 0; i < scan.extra_zero_runs.size(); ++i) {
      const auto& run = scan.extra_zero_runs[i];
      U32(&out, run.second, kZeroRunCount);
      // Same gap rule as Gaps, but interleaved with the run counts: blocks 0 and 3 give gaps 0 and
      // 2.
      const uint64_t gap =
          i == 0 ? run.first : uint64_t{run.first} - scan.extra_zero_runs[i - 1].first - 1;
      U32(&out, gap, kGap);
    }
  }
  for (uint32_t size : box.inter_marker_sizes) out.Write(16, size);
  U32(&out, box.tail_size, kTailSize);
  out.Bool(box.has_padding_bits);
  if (box.has_padding_bits) {
    // The count may be overridden here as well; the bits that follow are those in the list.
    out.Write(24, box.padding_bit_count.value_or(static_cast<uint32_t>(box.padding_bits.size())));
    for (uint8_t bit : box.padding_bits) out.Bool(bit != 0);
  }
  std::vector<uint8_t> bytes = out.Take();
  // A raw stream is appended as it stands, which allows data that is not valid Brotli.
  const std::vector<uint8_t> stream =
      box.raw_stream.has_value() ? *box.raw_stream : BrotliCompress(box.stream_content);
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  return bytes;
}

// Describes a parsed JPEG so that WriteCraftedJbrd can write its box. The stream content is
// gathered in the order APP, COM, inter-marker data, tail, the same order in which their sizes are
// written; changing one order without the other would assign bytes to the wrong segment.
CraftedJbrd CraftedJbrdFromJpeg(const JpegData& jpeg) {
  CraftedJbrd box;
  box.grey = jpeg.components.size() == 1;
  box.marker_order = jpeg.marker_order;
  std::vector<uint8_t>& stream = box.stream_content;
  for (size_t i = 0; i < jpeg.app_data.size(); ++i) {
    CraftedJbrd::App app;
    app.type = i < jpeg.app_marker_type.size() ? jpeg.app_marker_type[i] : 0;
    app.length = static_cast<uint32_t>(jpeg.app_data[i].size());
    box.apps.push_back(app);
    // Only type 0 segments carry their bytes in the stream; the others are given by type and
    // length alone.
    if (app.type == 0) stream.insert(stream.end(), jpeg.app_data[i].begin(), jpeg.app_data[i].end());
  }
  for (const PaddedBytes& com : jpeg.com_data) {
    box.com_lengths.push_back(static_cast<uint32_t>(com.size()));
    stream.insert(stream.end(), com.begin(), com.end());
  }
  for (const JpegQuantTable& table : jpeg.quant) {
    box.quant.push_back({table.precision, table.index, table.is_last});
  }
  std::vector<uint32_t> ids;
  for (const JpegComponent& c : jpeg.components) {
    ids.push_back(c.id);
    box.component_quant.push_back(c.quant_idx);
  }
  // The order of the ids matters: 1, 2, 3 is type 1, while 3, 2, 1 falls through to the explicit
  // list.
  if (ids == std::vector<uint32_t>{1}) {
    box.component_type = 0;
  } else if (ids == std::vector<uint32_t>{1, 2, 3}) {
    box.component_type = 1;
  } else if (ids == std::vector<uint32_t>{'R', 'G', 'B'}) {
    box.component_type = 2;
  } else {
    box.component_type = 3;
    box.component_count = static_cast<uint32_t>(ids.size());
    box.component_ids = ids;
  }
  for (const JpegHuffmanCode& code : jpeg.huffman_code) {
    CraftedJbrd::Huffman h;
    // A slot_id of 17 means AC slot 1: 16 and above is AC, and the low two bits are the slot.
    h.ac = code.slot_id >= 16;
    h.slot = code.slot_id & 3;
    h.is_last = code.is_last;
    h.counts = code.counts;
    // The counts decide how many values are written, so surplus entries are dropped; the minimum
    // keeps the copy inside a shorter list.
    uint32_t total = 0;
    for (uint32_t count : code.counts) total += count;
    h.values.assign(code.values.begin(),
                    code.values.begin() + std::min<size_t>(total, code.values.size()));
    box.huffman.push_back(h);
  }
  for (const JpegScanInfo& info : jpeg.scan_info) {
    CraftedJbrd::Scan scan;
    scan.Ss = info.Ss;
    scan.Se = info.Se;
    scan.Al = info.Al;
    scan.Ah = info.Ah;
    scan.num_components = info.num_components;
    // At most four components are copied, although num_components keeps the stated number.
    for (uint32_t i = 0; i < info.num_components && i < 4; ++i) {
      scan.components.push_back({info.components[i].comp_idx, info.components[i].ac_tbl_idx,
                                 info.components[i].dc_tbl_idx});
    }
    scan.last_needed_pass = info.last_needed_pass;
    scan.reset_points = info.reset_points;
    for (const JpegExtraZeroRun& run : info.extra_zero_runs) {
      scan.extra_zero_runs.emplace_back(run.block_idx, run.num_extra_zero_runs);
    }
    box.scans.push_back(scan);
  }
  box.restart_interval = jpeg.restart_interval;
  for (const PaddedBytes& data : jpeg.inter_marker_data) {
    box.inter_marker_sizes.push_back(static_cast<uint32_t>(data.size()));
    stream.insert(stream.end(), data.begin(), data.end());
  }
  box.tail_size = static_cast<uint32_t>(jpeg.tail_data.size());
  stream.insert(stream.end(), jpeg.tail_data.begin(), jpeg.tail_data.end());
  box.has_padding_bits = jpeg.has_zero_padding_bit;
  box.padding_bits = jpeg.padding_bits;
  return box;
}

// A small one-component description that the seeds below start from and alter. Its markers are the
// quantization table, baseline frame, Huffman tables, scan and end of image.
CraftedJbrd GreyBaselineJbrd() {
  CraftedJbrd box;
  box.grey = true;
  box.marker_order = {0xDB, 0xC0, 0xC4, 0xDA, 0xD9};
  box.quant = {{0, 0, true}};
  box.component_type = 0;
  box.component_quant = {0};
  CraftedJbrd::Huffman dc;
  // Two codes of length 2, one for symbol 0 and one for the sentinel.
  dc.counts[2] = 2;
  dc.values = {0, kJpegHuffmanSentinel};
  dc.is_last = false;
  CraftedJbrd::Huffman ac = dc;
  ac.ac = true;
  // Both codes belong to the single 0xC4 in the marker order, so only the second is flagged as
  // last.
  ac.is_last = true;
  box.huffman = {dc, ac};
  CraftedJbrd::Scan scan;
  scan.components = {{0, 0, 0}};
  box.scans = {scan};
  return box;
}

// Changes the first Huffman code in two ways, each keeping the total number of codes so that the
// value list still matches. For the grey baseline box, with two codes of length 2, the variants
// have two codes of length 1, and one code each of lengths 0 and 2. A box without Huffman codes
// yields no variants.
std::vector<CraftedJbrd> UnwritableHuffmanVariants(const CraftedJbrd& box) {
  std::vector<CraftedJbrd> variants;
  if (box.huffman.empty()) return variants;
  uint32_t total = 0;
  size_t longest = 0;
  for (size_t l = 0; l < 17; ++l) {
    total += box.huffman[0].counts[l];
    if (box.huffman[0].counts[l] != 0) longest = l;
  }
  CraftedJbrd short_codes = box;
  short_codes.huffman[0].counts = {};
  short_codes.huffman[0].counts[1] = total;
  variants.push_back(short_codes);
  CraftedJbrd length_zero = box;
  length_zero.huffman[0].counts[longest] -= 1;
  length_zero.huffman[0].counts[0] += 1;
  variants.push_back(length_zero);
  return variants;
}

std::vector<std::vector<uint8_t>> CraftedJbrdSeeds() {
  std::vector<CraftedJbrd> boxes = {GreyBaselineJbrd()};
  for (const CraftedJbrd& v : UnwritableHuffmanVariants(GreyBaselineJbrd())) boxes.push_back(v);
  // APP segments of every type, and a COM segment, inter-marker bytes and a
  // tail, each with its bytes in the stream when it is stored there.
  {
    CraftedJbrd box = GreyBaselineJbrd();
    box.marker_order = {0xE0, 0xE2, 0xE1, 0xE1, 0xFE, 0xDB, 0xC0, 0xC4, 0xDA, 0xFF, 0xD9};
    // The four entries pair up with the four 0xE markers above. Only the first, of type 0, needs
    // bytes in the stream.
    box.apps = {{0, 20}, {1, 517}, {2, 100}, {3, 80}};
    std::vector<uint8_t> app0(20, 'a');
    // The marker byte comes first, then a big-endian length that leaves it out: 20 - 1 = 19.
    app0[0] = 0xE0;
    app0[1] = 0;
    app0[2] = 19;
    std::vector<uint8_t> com(12, 'c');
    // Same layout as app0: 12 bytes in all, so the length says 11.
    com[0] = 0xFE;
    com[1] = 0;
    com[2] = 11;
    box.com_lengths = {12};
    box.inter_marker_sizes = {3};
    box.tail_size = 5;
    box.stream_content = app0;
    box.stream_content.insert(box.stream_content.end(), com.begin(), com.end());
    // The first three bytes are the inter-marker data, the other five the tail.
    for (uint8_t b : {0xFF, 0x00, 0x11, 1, 2, 3, 4, 5}) box.stream_content.push_back(b);
    boxes.push_back(box);
  }
  {
    CraftedJbrd box = GreyBaselineJbrd();
    // Declares the largest tail but adds no bytes for it to the stream.
    box.tail_size = kMaxJpegTailBytes;
    boxes.push_back(box);
  }
  {
    CraftedJbrd box = GreyBaselineJbrd();
    box.has_padding_bits = true;
    // The largest value of the 24-bit count, with only three bits actually following.
    box.padding_bit_count = (1u << 24) - 1;
    box.padding_bits = {1, 0, 1};
    boxes.push_back(box);
  }
  {
    // Restart markers, reset points and extra zero runs.
    CraftedJbrd box = GreyBaselineJbrd();
    box.marker_order = {0xDB, 0xC0, 0xC4, 0xDD, 0xDA, 0xD9};
    box.restart_interval = 1;
    // The gaps 0, 0, 7 and 90 use the first, second and last choices of kGap.
    box.scans[0].reset_points = {0, 1, 9, 100};
    // A count of 1 takes the constant choice, and 30 takes the 8-bit one with payload 10.
    box.scans[0].extra_zero_runs = {{0, 1}, {3, 30}};
    boxes.push_back(box);
  }
  {
    CraftedJbrd box = GreyBaselineJbrd();
    // The highest count kListCount can express, while the list of points stays as the baseline has
    // it.
    box.scans[0].reset_point_count = 20 + 65535;
    boxes.push_back(box);
  }
  std::vector<std::vector<uint8_t>> seeds;
  for (const CraftedJbrd& box : boxes) seeds.push_back(WriteCraftedJbrd(box));
  return seeds;
}

}  // namespace testing
}  // namespace vog
