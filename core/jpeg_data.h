// SPDX-License-Identifier: BSD-3-Clause
// The in-memory model of a JPEG file: what the JPEG reader fills, what the
// reconstruction data ("jbrd" box) stores and what the JPEG writer writes.
#ifndef CORE_JPEG_DATA_H_
#define CORE_JPEG_DATA_H_

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <vector>

#include <vog/memory_manager.h>

#include "core/aligned_buffer.h"
#include "core/fields.h"
#include "core/padded_bytes.h"
#include "core/status.h"

namespace vog {

// What an APP segment carries, as far as the reconstruction data cares: the
// ICC, Exif and XMP ones are rebuilt from the codestream and its boxes.
enum JpegAppMarkerType : uint32_t {
  kJpegAppUnknown = 0,
  kJpegAppIcc = 1,
  kJpegAppExif = 2,
  kJpegAppXmp = 3,
};

// Most entries of a marker order (and so of every per-marker list).
inline constexpr size_t kMaxJpegMarkers = 16384;
// Most bytes after EOI that the reconstruction data can hold.
inline constexpr uint32_t kMaxJpegTailBytes = 4260096;
// Huffman symbol that terminates every stored code: it takes the all-ones
// code of the longest length, which no JPEG file may use.
inline constexpr uint32_t kJpegHuffmanSentinel = 256;
// Stored codes hold at most 256 symbols and the sentinel.
inline constexpr size_t kJpegMaxHuffmanValues = 257;

// Leading bytes of the APP segments the reconstruction data rebuilds. Each
// APP payload starts with its marker byte and two length bytes; the
// signatures follow from byte 3.
inline constexpr uint8_t kJpegIccSignature[12] = {'I', 'C', 'C', '_', 'P', 'R',
                                                  'O', 'F', 'I', 'L', 'E', 0};
inline constexpr uint8_t kJpegExifSignature[6] = {'E', 'x', 'i', 'f', 0, 0};
// The XMP namespace, its terminating zero included (29 bytes).
inline constexpr uint8_t kJpegXmpSignature[29] = {
    'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e',
    '.', 'c', 'o', 'm', '/', 'x', 'a', 'p', '/', '1', '.', '0', '/', 0};
// Payload offsets of the data behind those headers.
inline constexpr size_t kJpegIccHeaderSize = 17;
inline constexpr size_t kJpegExifHeaderSize = 9;
inline constexpr size_t kJpegXmpHeaderSize = 32;

// Zig-zag position i of a block -> its natural (row-major) position. Files
// hold quantization values and coefficients in zig-zag order, the model in
// natural order. The 16 entries of 63 behind the 64 let a position that runs
// past the end of a band stay inside the block.
inline constexpr uint32_t kJpegNaturalOrder[80] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

struct JpegQuantTable {
  // Natural (row-major) order; 1..255 for 8-bit tables, 1..65535 for 16-bit.
  std::array<uint32_t, 64> values{};
  // 0: 8-bit values, 1: 16-bit values.
  uint32_t precision = 0;
  // The table slot (0..3) the DQT segment fills.
  uint32_t index = 0;
  // The last table of its DQT segment.
  bool is_last = true;
};

struct JpegHuffmanCode {
  // 0..3 for DC tables, 16..19 for AC tables.
  uint32_t slot_id = 0;
  // counts[l]: number of codes of length l (counts[0] is always 0). The
  // sentinel is counted at the longest used length.
  std::array<uint32_t, 17> counts{};
  // Symbols in code order; the first (sum of counts) are used, the last of
  // them is the sentinel.
  std::array<uint32_t, kJpegMaxHuffmanValues> values{};
  // The last code of its DHT segment.
  bool is_last = true;
};

struct JpegComponent {
  JpegComponent() = default;
  JpegComponent(JpegComponent&&) = default;
  JpegComponent& operator=(JpegComponent&&) = default;

  uint32_t id = 0;
  uint32_t h_samp_factor = 1;
  uint32_t v_samp_factor = 1;
  // Position of the component's table in JpegData::quant.
  uint32_t quant_idx = 0;
  uint32_t width_in_blocks = 0;
  uint32_t height_in_blocks = 0;
  // 64 signed 16-bit values per block in natural order, blocks in rows of
  // width_in_blocks; empty until allocated.
  AlignedBuffer coeffs;

  size_t num_blocks() const {
    return static_cast<size_t>(width_in_blocks) * height_in_blocks;
  }
  bool has_coefficients() const { return !coeffs.empty(); }
  int16_t* coefficients() { return coeffs.As<int16_t>(); }
  const int16_t* coefficients() const { return coeffs.As<int16_t>(); }

  // Zero-filled storage for width_in_blocks x height_in_blocks blocks from
  // `manager`; STATUS_ERROR when the size overflows or the allocation fails.
  Status AllocateCoefficients(const VogMemoryManager* manager);
  // The same storage left as the allocator gives it, for a writer that
  // stores every block itself: the first write of each page then happens
  // where the block is made (on the thread that makes it), and nothing
  // fills the storage only to overwrite it.
  Status AllocateCoefficientsForOverwrite(const VogMemoryManager* manager);
};

struct JpegScanComponent {
  // Position in JpegData::components.
  uint32_t comp_idx = 0;
  // Table slots 0..3.
  uint32_t dc_tbl_idx = 0;
  uint32_t ac_tbl_idx = 0;
};

struct JpegExtraZeroRun {
  uint32_t block_idx = 0;
  // Zero-run symbols (ZRL) written after the block's last non-zero
  // coefficient although an end of block would have done.
  uint32_t num_extra_zero_runs = 0;
};

struct JpegScanInfo {
  uint32_t Ss = 0;
  uint32_t Se = 63;
  uint32_t Ah = 0;
  uint32_t Al = 0;
  uint32_t num_components = 0;
  std::array<JpegScanComponent, 4> components{};
  // Carried by the reconstruction data; nothing here depends on it.
  uint32_t last_needed_pass = 10;
  // Blocks (numbered in coding order over the scan) before which a pending
  // end-of-band run was cut short, strictly increasing.
  std::vector<uint32_t> reset_points;
  // Ordered by block number.
  std::vector<JpegExtraZeroRun> extra_zero_runs;
};

// The model of one JPEG file. It is also the header of the reconstruction
// data: VisitFields lays out the fields of the "jbrd" box.
class JpegData : public HeaderBundle {
 public:
  // Byte arrays and coefficients are allocated through `manager`, which must
  // outlive the model (null: every allocation fails).
  explicit JpegData(const VogMemoryManager* manager = nullptr)
      : memory_manager(manager), tail_data(manager) {}
  JpegData(JpegData&&) = default;
  JpegData& operator=(JpegData&&) = default;

  Status VisitFields(FieldVisitor* visitor) override;

  const VogMemoryManager* memory_manager;

  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t restart_interval = 0;
  // One per APP marker of the marker order: the marker byte, the two length
  // bytes and the payload (the segment without its leading 0xFF).
  std::vector<PaddedBytes> app_data;
  // One JpegAppMarkerType per app_data entry.
  std::vector<uint32_t> app_marker_type;
  // One per COM marker, laid out as app_data.
  std::vector<PaddedBytes> com_data;
  std::vector<JpegQuantTable> quant;
  std::vector<JpegHuffmanCode> huffman_code;
  std::vector<JpegComponent> components;
  // One per SOS marker.
  std::vector<JpegScanInfo> scan_info;
  // The second byte of every marker after SOI, in file order, ending with
  // 0xD9 (EOI); 0xFF stands for a run of bytes between markers.
  std::vector<uint8_t> marker_order;
  // One per 0xFF entry of the marker order.
  std::vector<PaddedBytes> inter_marker_data;
  // The bytes after EOI.
  PaddedBytes tail_data;
  // Some padding bit at the end of an entropy-coded segment was 0, so the
  // padding bits must be stored (otherwise they are all 1).
  bool has_zero_padding_bit = false;
  // Every padding bit in file order, one byte (0 or 1) each.
  std::vector<uint8_t> padding_bits;

  // Lengths the reconstruction data announces for the byte arrays, kept by
  // VisitFields when reading so that the bytes can be allocated as they
  // arrive rather than up front. Unused otherwise.
  struct DeclaredSizes {
    std::vector<uint32_t> app;
    std::vector<uint32_t> com;
    std::vector<uint32_t> inter_marker;
    uint32_t tail = 0;
  } declared_sizes;
};

// The declared length of an APP or COM payload from its length field (bytes
// 1 and 2): the field counts itself and the data, the payload also holds the
// marker byte. 0 when the payload is too short to hold the field.
inline size_t JpegPayloadLengthFromField(const PaddedBytes& payload) {
  if (payload.size() < 3) return 0;
  return ((static_cast<size_t>(payload[1]) << 8) | payload[2]) + 1;
}

}  // namespace vog

#endif  // CORE_JPEG_DATA_H_
