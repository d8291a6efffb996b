// SPDX-License-Identifier: BSD-3-Clause
// Layout of the JPEG reconstruction data header: the fields of a JpegData in
// bitstream order, for reading and writing alike.
#include "core/jpeg_data.h"

#include <string.h>

#include <bitset>

namespace vog {

// Allocates coefficient storage and defines the stored form of a JpegData header, with one set of
// visit functions serving both reading and writing. JpegData::VisitFields drives the sequence: the
// marker order comes early because the counts taken from it fix the lengths of the APP, COM, scan
// and inter-marker lists. When reading, the helpers size those lists and replace model fields;
// when writing, they check that the model fits the coding and leave it unchanged. Payload bytes
// are not visited here, only their lengths, which a read leaves in declared_sizes. A last pass
// replays the marker order to match Huffman definitions with their uses.
Status JpegComponent::AllocateCoefficientsForOverwrite(const VogMemoryManager* manager) {
  const size_t blocks = num_blocks();
  // 64 values of 2 bytes per block.
  if (blocks > SIZE_MAX / 128) return VOG_FAILURE("coefficient storage overflows");
  // The division above must come first, since this product could otherwise wrap and yield a buffer
  // that is too small. A component of 2 x 3 blocks gets 6 * 128 = 768 bytes.
  VOG_ASSIGN_OR_RETURN(coeffs, AllocateAlignedBuffer(manager, blocks * 128, 0));
  return STATUS_OK;
}

// Relies on the overwrite variant for the overflow check and the allocation, then clears the same
// byte count, so the multiplication below cannot wrap.
Status JpegComponent::AllocateCoefficients(const VogMemoryManager* manager) {
  VOG_RETURN_IF_ERROR(AllocateCoefficientsForOverwrite(manager));
  // memset requires a valid pointer even for a length of zero, and a component without blocks need
  // not have one.
  if (num_blocks() != 0) memset(coeffs.data(), 0, num_blocks() * 128);
  return STATUS_OK;
}

namespace {

// How many entries of each per-marker list the marker order calls for.
struct MarkerCounts {
  size_t app = 0;
  size_t com = 0;
  size_t scans = 0;
  size_t inter_marker = 0;
  // A flag rather than a count: the restart interval is stored once, however many DRI markers the
  // order holds.
  bool has_dri = false;

  // Must see the same markers on reading and writing, because the list lengths derived from it are
  // not stored separately. 0xE0..0xEF are APP0..APP15, 0xFE is COM, 0xDA is SOS and 0xDD is DRI;
  // 0xFF is the model's own entry for bytes between markers.
  void Count(uint8_t marker) {
    if (marker >= 0xE0 && marker <= 0xEF) ++app;
    if (marker == 0xFE) ++com;
    if (marker == 0xDA) ++scans;
    if (marker == 0xFF) ++inter_marker;
    if (marker == 0xDD) has_dri = true;
  }
};

// A field of the model: the stored value is written, and a read value
// replaces it only when decoding (the counting pass of a write must leave the
// model alone).
Status VisitBits(FieldVisitor* visitor, size_t n, uint32_t default_value, uint32_t* field) {
  uint32_t value = *field;
  VOG_RETURN_IF_ERROR(visitor->Bits(n, default_value, &value));
  // After this, the field holds the value in the stream in either direction, which is why callers
  // can range-check the field itself without asking whether they are reading.
  if (visitor->IsDecoding()) *field = value;
  return STATUS_OK;
}

Status VisitU32(FieldVisitor* visitor, const U32Distributions& dists, uint32_t default_value,
                uint32_t* field) {
  uint32_t value = *field;
  VOG_RETURN_IF_ERROR(visitor->U32(dists, default_value, &value));
  if (visitor->IsDecoding()) *field = value;
  return STATUS_OK;
}

Status VisitBool(FieldVisitor* visitor, bool default_value, bool* field) {
  bool value = *field;
  VOG_RETURN_IF_ERROR(visitor->Bool(default_value, &value));
  if (visitor->IsDecoding()) *field = value;
  return STATUS_OK;
}

// A marker byte as 6 bits above 0xC0.
Status VisitMarker(FieldVisitor* visitor, uint8_t* marker) {
  // Without this check the subtraction below would wrap for a small marker. The upper end needs
  // none: 0xFF - 0xC0 = 63 just fits 6 bits.
  if (!visitor->IsDecoding() && *marker < 0xC0) {
    return VOG_FAILURE("marker 0x%02x cannot be stored", *marker);
  }
  // SOS, 0xDA, is stored as 0x1A. When reading, the caller's marker is 0 and this wraps to a
  // meaningless start value, which the bits read then replace.
  uint32_t value = static_cast<uint32_t>(*marker) - 0xC0;
  VOG_RETURN_IF_ERROR(visitor->Bits(6, 0, &value));
  if (visitor->IsDecoding()) *marker = static_cast<uint8_t>(0xC0 + value);
  return STATUS_OK;
}

// Codes the markers without a length: EOI ends the list. Both directions feed `counts`, which must
// start at zero and is complete only when this returns successfully.
Status VisitMarkerOrder(FieldVisitor* visitor, std::vector<uint8_t>* order, MarkerCounts* counts) {
  if (visitor->IsDecoding()) {
    order->clear();
    for (;;) {
      // Tested before the next marker is read, so an order of exactly 16384 entries ending in EOI
      // is accepted, and input without an EOI cannot grow the list further.
      if (order->size() >= kMaxJpegMarkers) return VOG_FAILURE("more than 16384 markers");
      uint8_t marker = 0;
      VOG_RETURN_IF_ERROR(VisitMarker(visitor, &marker));
      order->push_back(marker);
      counts->Count(marker);
      // EOI is stored in the order before the loop ends, so a reread model satisfies the check
      // made when writing.
      if (marker == 0xD9) return STATUS_OK;
    }
  }
  if (order->size() > kMaxJpegMarkers) return VOG_FAILURE("more than 16384 markers");
  for (size_t i = 0; i < order->size(); ++i) {
    // A reader stops at the first EOI: one anywhere but at the end would cut
    // the stored order short.
    if (((*order)[i] == 0xD9) != (i + 1 == order->size())) {
      return VOG_FAILURE("marker order does not end with its only EOI");
    }
    VOG_RETURN_IF_ERROR(VisitMarker(visitor, &(*order)[i]));
    counts->Count((*order)[i]);
  }
  return STATUS_OK;
}

// Reading sizes a per-marker list of byte arrays; writing checks that the
// model holds exactly the entries the marker order calls for.
Status SizeByteArrays(FieldVisitor* visitor, const VogMemoryManager* manager, size_t count,
                      std::vector<PaddedBytes>* arrays, std::vector<uint32_t>* declared) {
  if (!visitor->IsDecoding()) {
    if (arrays->size() != count) {
      return VOG_FAILURE("%zu byte arrays for %zu markers", arrays->size(), count);
    }
    return STATUS_OK;
  }
  arrays->clear();
  arrays->reserve(count);
  // Gives each array the manager it will allocate from, but no bytes yet; the announced lengths go
  // to `declared`. The count is bounded by the marker limit, so reserving it up front is cheap.
  for (size_t i = 0; i < count; ++i) arrays->emplace_back(manager);
  declared->assign(count, 0);
  return STATUS_OK;
}

// Bits(16) = length - 1 of an APP or COM payload, which always holds at least
// its marker byte and length field. `declared` receives the read length
// (decoding only).
Status VisitPayloadLength(FieldVisitor* visitor, const PaddedBytes& payload, uint32_t* declared) {
  uint32_t value = 0;
  if (!visitor->IsDecoding()) {
    // The accepted sizes 3..65536 become 2..65535, the same number that a JPEG segment carries in
    // its own length field, which excludes the marker byte.
    if (payload.size() <= 2 || payload.size() > 65536) {
      return VOG_FAILURE("payload of %zu bytes", payload.size());
    }
    value = static_cast<uint32_t>(payload.size() - 1);
  }
  VOG_RETURN_IF_ERROR(visitor->Bits(16, 0, &value));
  if (visitor->IsDecoding()) {
    // Mirrors the lower bound on writing: stored values 0 and 1 would mean payloads of 1 and 2
    // bytes, too short to hold any data after the marker and length.
    if (value + 1 <= 2) return VOG_FAILURE("payload of %u bytes", value + 1);
    *declared = value + 1;
  }
  return STATUS_OK;
}

// Which identifiers the components carry.
enum ComponentType : uint32_t {
  kGreyComponent = 0,       // one component, identifier 1
  kYCbCrComponents = 1,     // identifiers 1, 2, 3
  kRgbComponents = 2,       // identifiers 'R', 'G', 'B'
  kCustomComponents = 3,    // count and identifiers coded
};

// Picks the shortest description of the identifiers. The size tests run before components are
// indexed. Anything else, such as one component with identifier 5 or an unsupported number of
// components, becomes custom, and VisitComponents then checks the count.
uint32_t ComponentTypeOf(const std::vector<JpegComponent>& components) {
  const auto ids_are = [&](uint32_t a, uint32_t b, uint32_t c) {
    return components[0].id == a && components[1].id == b && components[2].id == c;
  };
  if (components.size() == 1 && components[0].id == 1) return kGreyComponent;
  if (components.size() == 3 && ids_are(1, 2, 3)) return kYCbCrComponents;
  if (components.size() == 3 && ids_are('R', 'G', 'B')) return kRgbComponents;
  return kCustomComponents;
}

Status VisitComponents(FieldVisitor* visitor, JpegData* jpeg) {
  static constexpr U32Distributions kCount(Val(1), Val(2), Val(3), Val(4));
  std::vector<JpegComponent>& components = jpeg->components;
  uint32_t type = visitor->IsDecoding() ? 0 : ComponentTypeOf(components);
  // On writing, the type was derived from the identifiers themselves, so for the three fixed types
  // nothing more has to be stored or compared.
  VOG_RETURN_IF_ERROR(visitor->Bits(2, kYCbCrComponents, &type));
  uint32_t count = type == kGreyComponent ? 1 : 3;
  if (type == kCustomComponents) {
    count = static_cast<uint32_t>(components.size());
    VOG_RETURN_IF_ERROR(visitor->U32(kCount, 3, &count));
    // The count coding can express 2 and 4 as well, so these have to be refused explicitly in both
    // directions.
    if (count != 1 && count != 3) return VOG_FAILURE("%u components", count);
  }
  if (visitor->IsDecoding()) {
    // Clearing before resizing discards the entries made from the grey flag, so each component
    // starts from its defaults.
    components.clear();
    components.resize(count);
  } else if (components.size() != count) {
    return VOG_FAILURE("%zu components", components.size());
  }
  static constexpr uint32_t kYCbCrIds[3] = {1, 2, 3};
  static constexpr uint32_t kRgbIds[3] = {'R', 'G', 'B'};
  for (uint32_t i = 0; i < count; ++i) {
    if (type == kCustomComponents) {
      VOG_RETURN_IF_ERROR(VisitBits(visitor, 8, 0, &components[i].id));
    } else if (visitor->IsDecoding()) {
      components[i].id = type == kRgbComponents ? kRgbIds[i] : kYCbCrIds[i];
    }
  }
  return STATUS_OK;
}

Status VisitHuffmanCode(FieldVisitor* visitor, JpegHuffmanCode* code) {
  // Reaches 0, 1, 2..9 and 0..255. The value coding below reaches 0..3, 4..7, 8..23 and 1..256, so
  // the sentinel 256 is stored as 255 in 8 bits.
  static constexpr U32Distributions kCountDists(Val(0), Val(1), BitsOffset(3, 2), Bits(8));
  static constexpr U32Distributions kValueDists(Bits(2), BitsOffset(2, 4), BitsOffset(4, 8),
                                                BitsOffset(8, 1));
  bool is_ac = code->slot_id >= 16;
  uint32_t slot = code->slot_id & 0xF;
  // The mask keeps bits 0, 1 and 4, so exactly 0..3 and 16..19 pass. Slot 5 has bit 2 set and is
  // refused; without this its upper bits would be lost in the split into flag and number.
  if (!visitor->IsDecoding() && (code->slot_id & ~0x13u) != 0) {
    return VOG_FAILURE("Huffman slot %u", code->slot_id);
  }
  VOG_RETURN_IF_ERROR(VisitBool(visitor, false, &is_ac));
  VOG_RETURN_IF_ERROR(visitor->Bits(2, 0, &slot));
  // Joins the two parts again: an AC flag with number 2 gives slot 18.
  if (visitor->IsDecoding()) code->slot_id = slot + (is_ac ? 16 : 0);
  VOG_RETURN_IF_ERROR(VisitBool(visitor, true, &code->is_last));
  uint32_t total = 0;
  for (uint32_t& count : code->counts) {
    VOG_RETURN_IF_ERROR(VisitU32(visitor, kCountDists, 0, &count));
    // Each count is at most 255, so the sum cannot wrap before this check.
    total += count;
    // Keeps the index into `values` within its 257 entries, so it has to come before the symbol
    // loop.
    if (total > kJpegMaxHuffmanValues) return VOG_FAILURE("Huffman code of %u symbols", total);
  }
  if (total == 0) return VOG_FAILURE("empty Huffman code");
  std::bitset<kJpegMaxHuffmanValues> seen;
  for (uint32_t i = 0; i < total; ++i) {
    uint32_t& value = code->values[i];
    VOG_RETURN_IF_ERROR(VisitU32(visitor, kValueDists, 0, &value));
    // The range test must stay first, as it guards the index into the bitset, whose last valid
    // position is the sentinel, 256.
    if (value > kJpegHuffmanSentinel || seen[value]) {
      return VOG_FAILURE("Huffman symbol %u repeated or out of range", value);
    }
    seen[value] = true;
    // DC codes may hold symbols 0..11 and the sentinel; AC codes have no such limit, so symbol 12
    // is refused in one and accepted in the other.
    if (!is_ac && value >= 12 && value < kJpegHuffmanSentinel) {
      return VOG_FAILURE("DC Huffman symbol %u", value);
    }
  }
  // Together with the check for repeats, this makes the sentinel occur exactly once, at the end.
  // The index is valid because an empty code was refused above.
  if (code->values[total - 1] != kJpegHuffmanSentinel) {
    return VOG_FAILURE("Huffman code without its sentinel");
  }
  return STATUS_OK;
}

Status VisitScanHeader(FieldVisitor* visitor, size_t num_components, JpegScanInfo* scan) {
  static constexpr U32Distributions kCount(Val(1), Val(2), Val(3), Val(4));
  // Covers 0, 1, 2 and 3..10, so a larger pass number has no coding.
  static constexpr U32Distributions kLastPass(Val(0), Val(1), Val(2), BitsOffset(3, 3));
  VOG_RETURN_IF_ERROR(VisitU32(visitor, kCount, 1, &scan->num_components));
  if (scan->num_components > 3) return VOG_FAILURE("scan of %u components", scan->num_components);
  VOG_RETURN_IF_ERROR(VisitBits(visitor, 6, 0, &scan->Ss));
  VOG_RETURN_IF_ERROR(VisitBits(visitor, 6, 63, &scan->Se));
  VOG_RETURN_IF_ERROR(VisitBits(visitor, 4, 0, &scan->Al));
  VOG_RETURN_IF_ERROR(VisitBits(visitor, 4, 0, &scan->Ah));
  for (uint32_t i = 0; i < scan->num_components; ++i) {
    JpegScanComponent& component = scan->components[i];
    VOG_RETURN_IF_ERROR(VisitBits(visitor, 2, 0, &component.comp_idx));
    // Two bits can name components 0..3, while the model may hold just one or three. The check
    // relies on the component list having been visited before the scans.
    if (component.comp_idx >= num_components) {
      return VOG_FAILURE("scan names component %u of %zu", component.comp_idx, num_components);
    }
    VOG_RETURN_IF_ERROR(VisitBits(visitor, 2, 0, &component.ac_tbl_idx));
    VOG_RETURN_IF_ERROR(VisitBits(visitor, 2, 0, &component.dc_tbl_idx));
  }
  return VisitU32(visitor, kLastPass, 10, &scan->last_needed_pass);
}

// A strictly increasing list of block numbers coded as gaps:
// entry = previous entry + 1 + gap, the first entry being its gap.
class BlockGapCoder {
 public:
  // The four ranges join without holes: 0, 1..8, 9..40 and 41..268435496.
  static constexpr U32Distributions kGapDists{Val(0), BitsOffset(3, 1), BitsOffset(5, 9),
                                              BitsOffset(28, 41)};

  // Turns a block number into a gap and back. Blocks 5, 6, 20 are stored as gaps 5, 0, 13, with
  // next_ going 0, 6, 7, 21. A repeated number falls below next_ and is refused when writing; when
  // reading, the coding cannot express one.
  Status Visit(FieldVisitor* visitor, uint32_t* block) {
    uint32_t gap = 0;
    if (!visitor->IsDecoding()) {
      if (*block < next_) return VOG_FAILURE("block numbers out of order");
      gap = *block - next_;
    }
    VOG_RETURN_IF_ERROR(visitor->U32(kGapDists, 0, &gap));
    // Added in 64 bits so that an overflow is detected instead of wrapping to a small block
    // number.
    const uint64_t value = static_cast<uint64_t>(next_) + gap;
    if (value > UINT32_MAX) return VOG_FAILURE("block number overflows");
    if (visitor->IsDecoding()) *block = static_cast<uint32_t>(value);
    // Would wrap to 0 after UINT32_MAX, but both callers stop at a block above kMaxBlockNumber
    // before visiting another entry.
    next_ = static_cast<uint32_t>(value) + 1;
    return STATUS_OK;
  }

 private:
  // The smallest value the next entry may take (0 before the first).
  uint32_t next_ = 0;
};

// Limit of block numbers in the reset points and extra zero runs.
constexpr uint32_t kMaxBlockNumber = 3u << 26;

Status VisitScanBlockLists(FieldVisitor* visitor, JpegScanInfo* scan) {
  static constexpr U32Distributions kListSize(Val(0), BitsOffset(2, 1), BitsOffset(4, 4),
                                              BitsOffset(16, 20));
  // Starts at 1, so an entry with a run count of 0 cannot be written; blocks without extra runs
  // have to be left out of the list.
  static constexpr U32Distributions kRunCount(Val(1), BitsOffset(2, 2), BitsOffset(4, 5),
                                              BitsOffset(8, 20));
  uint32_t num_reset_points = static_cast<uint32_t>(scan->reset_points.size());
  VOG_RETURN_IF_ERROR(visitor->U32(kListSize, 0, &num_reset_points));
  if (visitor->IsDecoding()) {
    // Every entry takes at least two bits: a list longer than the input
    // allows is refused before it is sized.
    VOG_RETURN_IF_ERROR(CheckBitsAvailable(visitor, 2ull * num_reset_points));
    scan->reset_points.assign(num_reset_points, 0);
  } else if (scan->reset_points.size() != num_reset_points) {
    // Catches a size that lost its upper bits in the conversion to 32 bits.
    return VOG_FAILURE("too many reset points");
  }
  BlockGapCoder reset_gaps;
  for (uint32_t& point : scan->reset_points) {
    VOG_RETURN_IF_ERROR(reset_gaps.Visit(visitor, &point));
    if (point >= kMaxBlockNumber) return VOG_FAILURE("reset point %u", point);
  }
  uint32_t num_runs = static_cast<uint32_t>(scan->extra_zero_runs.size());
  VOG_RETURN_IF_ERROR(visitor->U32(kListSize, 0, &num_runs));
  if (visitor->IsDecoding()) {
    // An entry has two coded numbers, each with a selector of 2 bits, hence at least 4 bits.
    VOG_RETURN_IF_ERROR(CheckBitsAvailable(visitor, 4ull * num_runs));
    scan->extra_zero_runs.assign(num_runs, JpegExtraZeroRun());
  } else if (scan->extra_zero_runs.size() != num_runs) {
    return VOG_FAILURE("too many extra zero runs");
  }
  // A fresh coder, because the gaps of this list start again from block 0 and are independent of
  // the reset points.
  BlockGapCoder run_gaps;
  for (JpegExtraZeroRun& run : scan->extra_zero_runs) {
    VOG_RETURN_IF_ERROR(VisitU32(visitor, kRunCount, 1, &run.num_extra_zero_runs));
    VOG_RETURN_IF_ERROR(run_gaps.Visit(visitor, &run.block_idx));
    // The limit itself is accepted here, while for reset points it is refused.
    if (run.block_idx > kMaxBlockNumber) return VOG_FAILURE("extra zero run at %u", run.block_idx);
  }
  return STATUS_OK;
}

// Every Huffman slot a scan uses must have been defined by an earlier DHT.
Status CheckHuffmanSlots(const JpegData& jpeg) {
  bool progressive = false;
  bool dc_defined[4] = {false, false, false, false};
  bool ac_defined[4] = {false, false, false, false};
  size_t next_code = 0;
  size_t next_scan = 0;
  for (uint8_t marker : jpeg.marker_order) {
    if (marker == 0xC2) progressive = true;
    if (marker == 0xC4) {
      // One DHT segment may define several codes; is_last marks where it ends and where the next
      // DHT continues.
      while (next_code < jpeg.huffman_code.size()) {
        const JpegHuffmanCode& code = jpeg.huffman_code[next_code++];
        (code.slot_id >= 16 ? ac_defined : dc_defined)[code.slot_id & 3] = true;
        if (code.is_last) break;
      }
    }
    if (marker == 0xDA) {
      if (next_scan >= jpeg.scan_info.size()) return VOG_FAILURE("SOS without a scan");
      const JpegScanInfo& scan = jpeg.scan_info[next_scan++];
      // Outside progressive mode a scan needs both tables. In a progressive file, a scan with Ss =
      // 0 and Se = 0 codes DC alone, and one with Ss = 1 and Se = 5 needs just an AC table.
      const bool needs_dc = !progressive || scan.Ss == 0;
      const bool needs_ac = !progressive || scan.Ss != 0 || scan.Se != 0;
      for (uint32_t i = 0; i < scan.num_components; ++i) {
        const JpegScanComponent& component = scan.components[i];
        if (needs_dc && !dc_defined[component.dc_tbl_idx & 3]) {
          return VOG_FAILURE("DC slot %u used before it is defined", component.dc_tbl_idx);
        }
        if (needs_ac && !ac_defined[component.ac_tbl_idx & 3]) {
          return VOG_FAILURE("AC slot %u used before it is defined", component.ac_tbl_idx);
        }
      }
    }
  }
  return STATUS_OK;
}

}  // namespace

// The order of the statements is the stream layout, so moving one changes the format. A read that
// fails midway leaves the model partly replaced. A successful read still lacks the payload bytes
// and the quantization values, which come from elsewhere.
Status JpegData::VisitFields(FieldVisitor* visitor) {
  const bool decoding = visitor->IsDecoding();

  bool is_grey = components.size() == 1;
  VOG_RETURN_IF_ERROR(visitor->Bool(false, &is_grey));
  if (decoding) {
    components.clear();
    // Provisional: VisitComponents sizes the list again from its own fields, and uses this size
    // merely as the starting value for a custom count.
    components.resize(is_grey ? 1 : 3);
  }

  MarkerCounts counts;
  VOG_RETURN_IF_ERROR(VisitMarkerOrder(visitor, &marker_order, &counts));

  // APP payloads: type and length.
  VOG_RETURN_IF_ERROR(
      SizeByteArrays(visitor, memory_manager, counts.app, &app_data, &declared_sizes.app));
  if (decoding) {
    app_marker_type.assign(counts.app, kJpegAppUnknown);
  } else if (app_marker_type.size() != counts.app) {
    return VOG_FAILURE("%zu APP types for %zu APP markers", app_marker_type.size(), counts.app);
  }
  static constexpr U32Distributions kAppType(Val(0), Val(1), BitsOffset(1, 2), BitsOffset(2, 4));
  for (size_t i = 0; i < counts.app; ++i) {
    VOG_RETURN_IF_ERROR(VisitU32(visitor, kAppType, kJpegAppUnknown, &app_marker_type[i]));
    // The last distribution reaches 4..7, which are not APP types, so reading needs this check.
    if (app_marker_type[i] > kJpegAppXmp) return VOG_FAILURE("APP type %u", app_marker_type[i]);
    // When reading, the array is still empty and its length goes to declared_sizes. When writing,
    // that list has not been sized, so no element of it may be addressed.
    VOG_RETURN_IF_ERROR(VisitPayloadLength(visitor, app_data[i],
                                           decoding ? &declared_sizes.app[i] : nullptr));
  }

  // COM payloads: length.
  VOG_RETURN_IF_ERROR(
      SizeByteArrays(visitor, memory_manager, counts.com, &com_data, &declared_sizes.com));
  for (size_t i = 0; i < counts.com; ++i) {
    VOG_RETURN_IF_ERROR(VisitPayloadLength(visitor, com_data[i],
                                           decoding ? &declared_sizes.com[i] : nullptr));
  }

  // Quantization tables: their layout only; the values come from the frame.
  static constexpr U32Distributions kQuantCount(Val(1), Val(2), Val(3), Val(4));
  uint32_t num_quant = static_cast<uint32_t>(quant.size());
  VOG_RETURN_IF_ERROR(visitor->U32(kQuantCount, 2, &num_quant));
  // Four tables can be coded but are refused. The second test catches a size changed by the
  // conversion to 32 bits.
  if (num_quant == 4 || (!decoding && num_quant != quant.size())) {
    return VOG_FAILURE("%zu quantization tables", quant.size());
  }
  if (decoding) quant.assign(num_quant, JpegQuantTable());
  for (uint32_t i = 0; i < num_quant; ++i) {
    JpegQuantTable& table = quant[i];
    // Stored in a single bit, so a larger value in the model is refused before it reaches the
    // field.
    if (table.precision > 1) return VOG_FAILURE("quantization precision %u", table.precision);
    VOG_RETURN_IF_ERROR(VisitBits(visitor, 1, 0, &table.precision));
    VOG_RETURN_IF_ERROR(VisitBits(visitor, 2, i, &table.index));
    VOG_RETURN_IF_ERROR(VisitBool(visitor, true, &table.is_last));
  }

  VOG_RETURN_IF_ERROR(VisitComponents(visitor, this));
  bool table_used[4] = {false, false, false, false};
  for (JpegComponent& component : components) {
    VOG_RETURN_IF_ERROR(VisitBits(visitor, 2, 0, &component.quant_idx));
    if (component.quant_idx >= num_quant) {
      return VOG_FAILURE("component uses quantization table %u of %u", component.quant_idx,
                         num_quant);
    }
    table_used[component.quant_idx] = true;
  }
  // A table no component uses carries no values of its own in the frame: it
  // must repeat the one before it.
  for (uint32_t i = 0; i < num_quant; ++i) {
    if (table_used[i]) continue;
    // While reading, the values are still 0 in every table, so this comparison succeeds and just
    // an unused first table is refused. When writing, it compares the real values.
    if (i == 0 || quant[i].values != quant[i - 1].values) {
      return VOG_FAILURE("unused quantization table %u", i);
    }
  }

  // Huffman codes.
  static constexpr U32Distributions kHuffmanCount(Val(4), BitsOffset(3, 2), BitsOffset(4, 10),
                                                  BitsOffset(6, 26));
  uint32_t num_codes = static_cast<uint32_t>(huffman_code.size());
  VOG_RETURN_IF_ERROR(visitor->U32(kHuffmanCount, 4, &num_codes));
  if (decoding) {
    huffman_code.assign(num_codes, JpegHuffmanCode());
  } else if (huffman_code.size() != num_codes) {
    return VOG_FAILURE("%zu Huffman codes", huffman_code.size());
  }
  for (JpegHuffmanCode& code : huffman_code) {
    VOG_RETURN_IF_ERROR(VisitHuffmanCode(visitor, &code));
  }

  // Scan headers.
  if (decoding) {
    scan_info.clear();
    scan_info.resize(counts.scans);
  } else if (scan_info.size() != counts.scans) {
    return VOG_FAILURE("%zu scans for %zu SOS markers", scan_info.size(), counts.scans);
  }
  for (JpegScanInfo& scan : scan_info) {
    VOG_RETURN_IF_ERROR(VisitScanHeader(visitor, components.size(), &scan));
  }

  // Without a DRI marker nothing is stored, and a read leaves restart_interval as it was.
  if (counts.has_dri) {
    VOG_RETURN_IF_ERROR(VisitBits(visitor, 16, 0, &restart_interval));
  }

  // A separate loop, because the block lists follow the headers of all scans and the restart
  // interval in the stream.
  for (JpegScanInfo& scan : scan_info) {
    VOG_RETURN_IF_ERROR(VisitScanBlockLists(visitor, &scan));
  }

  // Sizes of the inter-marker blocks and of the tail.
  VOG_RETURN_IF_ERROR(SizeByteArrays(visitor, memory_manager, counts.inter_marker,
                                     &inter_marker_data, &declared_sizes.inter_marker));
  for (size_t i = 0; i < counts.inter_marker; ++i) {
    uint32_t size = static_cast<uint32_t>(inter_marker_data[i].size());
    // Tests the full size, not the 32-bit copy, which could have been shortened into the valid
    // range.
    if (!decoding && inter_marker_data[i].size() > 0xFFFF) {
      return VOG_FAILURE("%zu bytes between markers", inter_marker_data[i].size());
    }
    VOG_RETURN_IF_ERROR(visitor->Bits(16, 0, &size));
    if (decoding) declared_sizes.inter_marker[i] = size;
  }
  // The ranges are 0, 1..256, 257..65792 and 65793..4260096; the last end is kMaxJpegTailBytes, so
  // changing one means changing the other.
  static constexpr U32Distributions kTailSize(Val(0), BitsOffset(8, 1), BitsOffset(16, 257),
                                              BitsOffset(22, 65793));
  if (!decoding && tail_data.size() > kMaxJpegTailBytes) {
    return VOG_FAILURE("%zu bytes after EOI", tail_data.size());
  }
  uint32_t tail_size = static_cast<uint32_t>(tail_data.size());
  VOG_RETURN_IF_ERROR(visitor->U32(kTailSize, 0, &tail_size));
  if (decoding) declared_sizes.tail = tail_size;

  // Padding bits, stored only when some of them are 0.
  VOG_RETURN_IF_ERROR(VisitBool(visitor, false, &has_zero_padding_bit));
  // After the visit above this is the flag from the stream when reading. When writing with the
  // flag unset, any contents of padding_bits are ignored.
  if (has_zero_padding_bit) {
    if (!decoding && padding_bits.size() >= (1u << 24)) {
      return VOG_FAILURE("%zu padding bits", padding_bits.size());
    }
    uint32_t num_bits = static_cast<uint32_t>(padding_bits.size());
    VOG_RETURN_IF_ERROR(visitor->Bits(24, 0, &num_bits));
    if (decoding) {
      // Each padding bit takes one bit of input, so a count beyond what remains is refused before
      // the loop.
      VOG_RETURN_IF_ERROR(CheckBitsAvailable(visitor, num_bits));
      padding_bits.clear();
      // Reserves modestly and lets the vector grow, since every stored bit becomes a whole byte in
      // memory.
      padding_bits.reserve(num_bits < 1024 ? num_bits : 1024);
    }
    for (uint32_t i = 0; i < num_bits; ++i) {
      bool bit = decoding ? false : padding_bits[i] != 0;
      if (!decoding && padding_bits[i] > 1) return VOG_FAILURE("padding bit %u", padding_bits[i]);
      VOG_RETURN_IF_ERROR(visitor->Bool(false, &bit));
      if (decoding) padding_bits.push_back(bit ? 1 : 0);
    }
  } else if (decoding) {
    padding_bits.clear();
  }

  // Runs last because it needs the marker order, the codes and the scans together. It applies when
  // writing too, so a model with an undefined slot is refused there as well.
  return CheckHuffmanSlots(*this);
}

}  // namespace vog
