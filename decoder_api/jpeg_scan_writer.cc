// SPDX-License-Identifier: BSD-3-Clause
// The JPEG writer's scans: the SOS segment and the entropy-coded data
// re-encoded from the coefficients, with the coding choices the model
// records (reset points, extra zero runs, padding bits).
#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

#include "core/always_inline.h"
#include "decoder_api/jpeg_writer_state.h"
#include "decoder_api/jpeg_zigzag_mask.h"

namespace vog {
namespace {

// Bit length of a magnitude (0 for 0).
uint32_t BitLength(uint32_t value) { return value == 0 ? 0 : 32 - __builtin_clz(value); }

// Zig-zag positions start..end as bits.
uint64_t BandBits(uint32_t start, uint32_t end) {
  const uint64_t to_end = end >= 63 ? ~uint64_t{0} : (uint64_t{1} << (end + 1)) - 1;
  return to_end & ~((uint64_t{1} << start) - 1);
}

void WriteSymbol(JpegBitWriter* writer, const JpegHuffmanTable& table, uint32_t symbol) {
  writer->WriteCode(static_cast<uint32_t>(table.depth[symbol]), table.code[symbol]);
}

// A Huffman code and the `size` value bits after it (below 2^size), in one
// write.
void WriteCodeAndValue(JpegBitWriter* writer, const JpegHuffmanTable& table, uint32_t symbol,
                       uint32_t size, uint32_t value_bits) {
  writer->WriteCode(static_cast<uint32_t>(table.depth[symbol]) + size,
                    (static_cast<uint64_t>(table.code[symbol]) << size) | value_bits);
}

// The low `size` bits of `value`, size < 32.
uint32_t LowBits(uint32_t value, uint32_t size) { return value & ((1u << size) - 1); }

// Writes the pending end-of-band run and the correction bits behind it.
void FlushPendingCoding(ProgressiveCodingState* coding, JpegBitWriter* writer) {
  if (coding->eob_run > 0) {
    writer->Reserve(16);
    const uint32_t e = BitLength(coding->eob_run) - 1;
    WriteCodeAndValue(writer, *coding->run_table, e * 16, e, LowBits(coding->eob_run, e));
    coding->eob_run = 0;
  }
  const size_t full_words = static_cast<size_t>(coding->refinement_bit_count / 16);
  for (size_t i = 0; i < full_words; ++i) {
    if (i % 124 == 0) writer->Reserve(512);
    writer->WriteCode(16, coding->refinement_words[i]);
  }
  writer->Reserve(16);
  const uint32_t partial = static_cast<uint32_t>(coding->refinement_bit_count % 16);
  if (partial > 0) writer->WriteCode(partial, coding->refinement_words[full_words]);
  coding->refinement_words.clear();
  coding->refinement_bit_count = 0;
}

// The same, where anything is pending.
inline void FlushCodingState(ProgressiveCodingState* coding, JpegBitWriter* writer) {
  if (coding->eob_run > 0 || coding->refinement_bit_count > 0) FlushPendingCoding(coding, writer);
}

// Counts the current block into the end-of-band run, with `num_bits`
// correction bits (most significant first in `bits`) waiting behind it.
void BufferEndOfBand(ProgressiveCodingState* coding, const JpegHuffmanTable* table,
                     uint64_t bits, uint32_t num_bits, JpegBitWriter* writer) {
  if (coding->eob_run == 0) coding->run_table = table;
  ++coding->eob_run;
  uint32_t n = num_bits;
  const auto take = [&](uint32_t count) {  // the next `count` bits of `bits`
    n -= count;
    return static_cast<uint32_t>((bits >> n) & ((uint64_t{1} << count) - 1));
  };
  if (n > 0) {
    const uint32_t t = static_cast<uint32_t>(coding->refinement_bit_count % 16);
    if (t > 0) {
      const uint32_t u = n < 16 - t ? n : 16 - t;
      uint16_t& last = coding->refinement_words.back();
      last = static_cast<uint16_t>((last << u) | take(u));
      coding->refinement_bit_count += u;
    }
    while (n >= 16) {
      coding->refinement_words.push_back(static_cast<uint16_t>(take(16)));
      coding->refinement_bit_count += 16;
    }
    if (n > 0) {
      const uint32_t rest = n;
      coding->refinement_words.push_back(static_cast<uint16_t>(take(rest)));
      coding->refinement_bit_count += rest;
    }
  }
  if (coding->eob_run == 0x7FFF) FlushCodingState(coding, writer);
}

struct BlockTables {
  const JpegHuffmanTable* dc;
  const JpegHuffmanTable* ac;
};

// A whole 8x8 block of a sequential scan.
Status EncodeSequentialBlock(const int16_t* c, const BlockTables& tables, uint32_t extra_zero_runs,
                             int16_t* last_dc, JpegBitWriter* writer) {
  const int16_t diff = static_cast<int16_t>(static_cast<uint16_t>(c[0]) -
                                            static_cast<uint16_t>(*last_dc));
  *last_dc = c[0];
  const uint32_t magnitude = static_cast<uint32_t>(diff < 0 ? -int32_t{diff} : diff);
  const uint32_t s = BitLength(magnitude);
  // s is at most 16: its value bits fit below 2^16.
  WriteCodeAndValue(writer, *tables.dc, s, s,
                    static_cast<uint32_t>(diff > 0 ? diff : diff - 1) & ((1u << s) - 1));
  uint64_t nonzero = JpegZigzagNonZeroMask(c) & ~uint64_t{1};
  int32_t last = 0;
  while (nonzero != 0) {
    const int32_t k = __builtin_ctzll(nonzero);
    nonzero &= nonzero - 1;
    const int32_t v = c[kJpegNaturalOrder[k]];
    // No magnitude category holds 32768.
    if (v == -32768) return VOG_FAILURE("AC coefficient -32768");
    int32_t run = k - last - 1;
    last = k;
    while (run > 15) {
      WriteCodeAndValue(writer, *tables.ac, 0xF0, 0, 0);
      run -= 16;
    }
    const uint32_t size = BitLength(static_cast<uint32_t>(v < 0 ? -v : v));
    WriteCodeAndValue(writer, *tables.ac, static_cast<uint32_t>(run) * 16 + size, size,
                      static_cast<uint32_t>(v > 0 ? v : v - 1) & ((1u << size) - 1));
  }
  // The zeros after the last non-zero coefficient.
  int32_t run = 63 - last;
  for (uint32_t i = 0; i < extra_zero_runs; ++i) {
    // Up to 275 of these: each makes its own room.
    writer->Reserve(16);
    WriteCodeAndValue(writer, *tables.ac, 0xF0, 0, 0);
  }
  run -= 16 * static_cast<int32_t>(extra_zero_runs);
  if (run > 0) WriteCodeAndValue(writer, *tables.ac, 0x00, 0, 0);
  return STATUS_OK;
}

struct Band {
  uint32_t Ss;
  uint32_t Se;
  uint32_t Al;
};

// The first scan of a spectral band, with point transform Al. `mask` is
// the block's zig-zag mask of non-zero coefficients.
Status EncodeProgressiveBlock(const int16_t* c, uint64_t mask, const BlockTables& tables,
                              const Band& band, uint32_t extra_zero_runs, int16_t* last_dc,
                              ProgressiveCodingState* coding, JpegBitWriter* writer) {
  uint32_t start = band.Ss;
  if (band.Ss == 0) {
    const int16_t m = static_cast<int16_t>(c[0] >> band.Al);
    const int16_t diff =
        static_cast<int16_t>(static_cast<uint16_t>(m) - static_cast<uint16_t>(*last_dc));
    *last_dc = m;
    if (diff == -32768) return VOG_FAILURE("DC difference -32768");
    const uint32_t s = BitLength(static_cast<uint32_t>(diff < 0 ? -diff : diff));
    WriteCodeAndValue(writer, *tables.dc, s, s,
                      LowBits(static_cast<uint32_t>(diff > 0 ? diff : diff - 1), s));
    start = 1;
  }
  if (start > band.Se) return STATUS_OK;
  // The positions whose magnitude survives the point transform (-32768
  // among them for every Al up to 15): only non-zero values can.
  int32_t values[64];
  uint64_t coded = 0;
  for (uint64_t candidates = mask & BandBits(start, band.Se); candidates != 0;
       candidates &= candidates - 1) {
    const uint32_t k = static_cast<uint32_t>(__builtin_ctzll(candidates));
    values[k] = c[kJpegNaturalOrder[k]];
    const uint32_t a = static_cast<uint32_t>(values[k] < 0 ? -values[k] : values[k]) >> band.Al;
    coded |= static_cast<uint64_t>(a != 0) << k;
  }
  int32_t last = static_cast<int32_t>(start) - 1;
  while (coded != 0) {
    const int32_t k = __builtin_ctzll(coded);
    coded &= coded - 1;
    const int32_t v = values[k];
    if (v == -32768) return VOG_FAILURE("AC coefficient -32768");
    const uint32_t a = static_cast<uint32_t>(v < 0 ? -v : v) >> band.Al;
    int32_t run = k - last - 1;
    last = k;
    FlushCodingState(coding, writer);
    while (run > 15) {
      WriteSymbol(writer, *tables.ac, 0xF0);
      run -= 16;
    }
    const uint32_t s = BitLength(a);
    WriteCodeAndValue(writer, *tables.ac, static_cast<uint32_t>(run) * 16 + s, s,
                      LowBits(v > 0 ? a : ~a, s));
  }
  int32_t run = static_cast<int32_t>(band.Se) - last;
  if (extra_zero_runs > 0) {
    FlushCodingState(coding, writer);
    for (uint32_t i = 0; i < extra_zero_runs; ++i) {
      writer->Reserve(16);
      WriteSymbol(writer, *tables.ac, 0xF0);
    }
    run -= 16 * static_cast<int32_t>(extra_zero_runs);
  }
  if (run > 0) {
    BufferEndOfBand(coding, tables.ac, 0, 0, writer);
    // End-of-band runs never span blocks in a scan whose band starts at DC.
    if (band.Ss == 0) FlushCodingState(coding, writer);
  }
  return STATUS_OK;
}

// A successive-approximation refinement of bit Al; `mask` as above.
void EncodeRefinementBlock(const int16_t* c, uint64_t mask, const BlockTables& tables,
                           const Band& band, ProgressiveCodingState* coding,
                           JpegBitWriter* writer) {
  uint32_t start = band.Ss;
  if (band.Ss == 0) {
    writer->WriteCode(1, (static_cast<uint16_t>(c[0]) >> band.Al) & 1);
    start = 1;
  }
  if (start > band.Se) return;
  // a[k] is read only where `nonzero` has bit k. Zero values stay zero
  // after the point transform; ascending positions leave the last newly
  // non-zero one in eob.
  uint32_t a[64];
  uint32_t eob = 0;
  uint64_t nonzero = 0;
  for (uint64_t candidates = mask & BandBits(start, band.Se); candidates != 0;
       candidates &= candidates - 1) {
    const uint32_t k = static_cast<uint32_t>(__builtin_ctzll(candidates));
    const int32_t v = c[kJpegNaturalOrder[k]];
    a[k] = static_cast<uint32_t>(v < 0 ? -v : v) >> band.Al;
    if (a[k] == 1) eob = k;
    nonzero |= static_cast<uint64_t>(a[k] != 0) << k;
  }
  // Zeros since the last newly non-zero coefficient (coefficients that were
  // non-zero before count as none).
  int32_t run = 0;
  uint32_t previous = start - 1;
  // Correction bits of already non-zero coefficients since the last symbol,
  // first in the most significant position.
  uint64_t pending = 0;
  uint32_t num_pending = 0;
  while (nonzero != 0) {
    const uint32_t k = static_cast<uint32_t>(__builtin_ctzll(nonzero));
    nonzero &= nonzero - 1;
    run += static_cast<int32_t>(k - previous - 1);
    previous = k;
    while (run > 15 && k <= eob) {
      FlushCodingState(coding, writer);
      WriteSymbol(writer, *tables.ac, 0xF0);
      run -= 16;
      writer->WriteBits(num_pending, pending);
      pending = 0;
      num_pending = 0;
    }
    if (a[k] > 1) {
      pending = (pending << 1) | (a[k] & 1);
      ++num_pending;
      continue;
    }
    FlushCodingState(coding, writer);
    // The symbol and the new coefficient's sign bit.
    WriteCodeAndValue(writer, *tables.ac, static_cast<uint32_t>(run) * 16 + 1, 1,
                      c[kJpegNaturalOrder[k]] >= 0 ? 1 : 0);
    writer->WriteBits(num_pending, pending);
    pending = 0;
    num_pending = 0;
    run = 0;
  }
  run += static_cast<int32_t>(band.Se - previous);
  if (run > 0 || num_pending > 0) {
    BufferEndOfBand(coding, tables.ac, pending, num_pending, writer);
    if (band.Ss == 0) FlushCodingState(coding, writer);
  }
}

Status WriteSosMarker(JpegWriterState* state, const JpegScanInfo& scan) {
  const JpegData& jpeg = state->jpeg;
  const size_t n = scan.num_components;
  if (n == 0 || n > 4) return VOG_FAILURE("scan of %zu components", n);
  OutputChunk chunk(jpeg.memory_manager);
  VOG_RETURN_IF_ERROR(chunk.storage.Resize(2 * n + 8));
  uint8_t* p = chunk.storage.data();
  p[0] = 0xFF;
  p[1] = 0xDA;
  p[2] = static_cast<uint8_t>((2 * n + 6) >> 8);
  p[3] = static_cast<uint8_t>(2 * n + 6);
  p[4] = static_cast<uint8_t>(n);
  for (size_t i = 0; i < n; ++i) {
    const JpegScanComponent& sc = scan.components[i];
    if (sc.comp_idx >= jpeg.components.size()) return VOG_FAILURE("scan names a missing component");
    p[5 + 2 * i] = static_cast<uint8_t>(jpeg.components[sc.comp_idx].id);
    p[6 + 2 * i] = static_cast<uint8_t>(sc.dc_tbl_idx * 16 + sc.ac_tbl_idx);
  }
  p[5 + 2 * n] = static_cast<uint8_t>(scan.Ss);
  p[6 + 2 * n] = static_cast<uint8_t>(scan.Se);
  p[7 + 2 * n] = static_cast<uint8_t>(scan.Ah * 16 + scan.Al);
  chunk.next = p;
  chunk.remaining = 2 * n + 8;
  state->output.push_back(std::move(chunk));
  return STATUS_OK;
}

enum class ScanKind { kSequential, kProgressiveFirst, kRefinement };

}  // namespace

Status WriteJpegScan(JpegWriterState* state) {
  const JpegData& jpeg = state->jpeg;
  if (state->next_scan >= jpeg.scan_info.size()) return VOG_FAILURE("SOS without a scan");
  const JpegScanInfo& scan = jpeg.scan_info[state->next_scan];
  VOG_RETURN_IF_ERROR(WriteSosMarker(state, scan));

  ScanKind kind = ScanKind::kSequential;
  if (state->progressive && !(scan.Ss == 0 && scan.Se == 63 && scan.Ah == 0 && scan.Al == 0)) {
    kind = scan.Ah != 0 ? ScanKind::kRefinement : ScanKind::kProgressiveFirst;
  }
  Band band{0, 63, 0};
  if (state->progressive) band = {scan.Ss, scan.Se, scan.Al};
  if (band.Se > 63 || band.Al > 15) return VOG_FAILURE("band %u..%u, Al %u", band.Ss, band.Se, band.Al);
  const bool codes_dc = band.Ss == 0;
  const bool codes_ac = band.Ss != 0 || band.Se != 0;

  ScanWriterState& s = state->scan;
  s.bit_writer.Init(jpeg.memory_manager, &state->output);
  s.coding = ProgressiveCodingState();
  s.coding.refinement_words.reserve(64);
  s.next_restart = 0;
  s.block_index = 0;
  s.restarts_to_go = state->restart_interval_seen ? jpeg.restart_interval : 0;
  s.extra_zero_run_cursor = 0;
  s.next_extra_zero_run_block = scan.extra_zero_runs.empty() ? -1 : scan.extra_zero_runs[0].block_idx;
  s.reset_point_cursor = scan.reset_points.empty() ? 0 : 1;
  s.next_reset_point = scan.reset_points.empty() ? -1 : scan.reset_points[0];
  for (int16_t& dc : s.last_dc) dc = 0;

  // The MCU grid: an interleaved scan covers the largest sampling factors'
  // grid, a single component its own.
  uint32_t max_h = 1, max_v = 1;
  for (const JpegComponent& c : jpeg.components) {
    if (c.h_samp_factor > max_h) max_h = c.h_samp_factor;
    if (c.v_samp_factor > max_v) max_v = c.v_samp_factor;
  }
  const bool interleaved = scan.num_components > 1;
  const JpegComponent& first = jpeg.components[scan.components[0].comp_idx];
  const uint64_t h = interleaved ? 1 : first.h_samp_factor;
  const uint64_t v = interleaved ? 1 : first.v_samp_factor;
  const uint64_t mcu_columns = (uint64_t{jpeg.width} * h + 8 * max_h - 1) / (8 * max_h);
  const uint64_t mcu_rows = (uint64_t{jpeg.height} * v + 8 * max_v - 1) / (8 * max_v);

  for (uint32_t i = 0; i < scan.num_components; ++i) {
    const JpegScanComponent& sc = scan.components[i];
    if (sc.comp_idx >= 4 || sc.dc_tbl_idx >= 4 || sc.ac_tbl_idx >= 4) {
      return VOG_FAILURE("scan component out of range");
    }
    if ((codes_dc && !state->dc_tables[sc.dc_tbl_idx].defined) ||
        (codes_ac && !state->ac_tables[sc.ac_tbl_idx].defined)) {
      return VOG_FAILURE("scan uses an undefined Huffman table");
    }
    if (!jpeg.components[sc.comp_idx].has_coefficients()) {
      return VOG_FAILURE("component without coefficients");
    }
  }

  // What each of the scan's components codes with, found once per scan.
  struct ScanComponent {
    BlockTables tables;
    const int16_t* coefficients;
    // Zig-zag masks of the blocks' non-zero coefficients (progressive scans).
    const uint64_t* masks;
    uint64_t width_in_blocks, height_in_blocks, nx, ny;
    int16_t* last_dc;
  };
  ScanComponent components[4];
  for (uint32_t i = 0; i < scan.num_components; ++i) {
    const JpegScanComponent& sc = scan.components[i];
    const JpegComponent& component = jpeg.components[sc.comp_idx];
    ScanComponent& out = components[i];
    out.tables = {&state->dc_tables[sc.dc_tbl_idx], &state->ac_tables[sc.ac_tbl_idx]};
    out.coefficients = component.coefficients();
    out.width_in_blocks = component.width_in_blocks;
    out.height_in_blocks = component.height_in_blocks;
    out.nx = interleaved ? component.h_samp_factor : 1;
    out.ny = interleaved ? component.v_samp_factor : 1;
    out.last_dc = &s.last_dc[sc.comp_idx];
    out.masks = nullptr;
    if (kind != ScanKind::kSequential) {
      // Every later scan of the component reads the masks again.
      std::vector<uint64_t>& masks = state->zigzag_masks[sc.comp_idx];
      const uint64_t blocks = uint64_t{component.width_in_blocks} * component.height_in_blocks;
      if (masks.size() != blocks) {
        masks.resize(blocks);
        JpegZigzagNonZeroMasks(component.coefficients(), blocks, masks.data());
      }
      out.masks = masks.data();
    }
  }

  // The scan's positions in block order, kept in locals while it runs.
  uint64_t block_index = 0;
  int64_t next_reset_point = s.next_reset_point;
  size_t reset_point_cursor = s.reset_point_cursor;
  int64_t next_extra_zero_run_block = s.next_extra_zero_run_block;
  size_t extra_zero_run_cursor = s.extra_zero_run_cursor;
  uint32_t restarts_to_go = s.restarts_to_go;
  const bool restarts = state->restart_interval_seen && jpeg.restart_interval != 0;
  // A progressive AC scan's band, as zig-zag bits: a block with none of
  // them set only lengthens the end-of-band run.
  const uint64_t band_bits = kind != ScanKind::kSequential && band.Ss != 0
                                 ? BandBits(band.Ss, band.Se) : 0;
  ProgressiveCodingState* coding = &s.coding;
  JpegBitWriter* writer = &s.bit_writer;

  const auto code_block = [&](const ScanComponent& component,
                              uint64_t block) VOG_ALWAYS_INLINE_LAMBDA -> Status {
    if (static_cast<int64_t>(block_index) == next_reset_point) {
      FlushCodingState(coding, writer);
      next_reset_point = reset_point_cursor < scan.reset_points.size()
                             ? scan.reset_points[reset_point_cursor++]
                             : -1;
    }
    uint32_t extra_zero_runs = 0;
    if (static_cast<int64_t>(block_index) == next_extra_zero_run_block) {
      extra_zero_runs = scan.extra_zero_runs[extra_zero_run_cursor++].num_extra_zero_runs;
      next_extra_zero_run_block = extra_zero_run_cursor < scan.extra_zero_runs.size()
                                      ? scan.extra_zero_runs[extra_zero_run_cursor].block_idx
                                      : -1;
    }
    ++block_index;
    const int16_t* c = component.coefficients + block * 64;
    if (band_bits != 0 && extra_zero_runs == 0 && (component.masks[block] & band_bits) == 0) {
      // Nothing in the band, in a first scan or a refinement alike.
      BufferEndOfBand(coding, component.tables.ac, 0, 0, writer);
      return STATUS_OK;
    }
    writer->Reserve(512);
    switch (kind) {
      case ScanKind::kSequential:
        return EncodeSequentialBlock(c, component.tables, extra_zero_runs, component.last_dc,
                                     writer);
      case ScanKind::kProgressiveFirst:
        return EncodeProgressiveBlock(c, component.masks[block], component.tables, band,
                                      extra_zero_runs, component.last_dc, coding, writer);
      case ScanKind::kRefinement:
        EncodeRefinementBlock(c, component.masks[block], component.tables, band, coding, writer);
        break;
    }
    return STATUS_OK;
  };
  const auto restart = [&]() -> Status {
    FlushCodingState(coding, writer);
    VOG_RETURN_IF_ERROR(writer->PadToByteBoundary(
        state->padding_cursor != nullptr ? &state->padding_cursor : nullptr, state->padding_end));
    writer->EmitMarker(static_cast<uint8_t>(0xD0 + s.next_restart));
    s.next_restart = (s.next_restart + 1) % 8;
    restarts_to_go = jpeg.restart_interval;
    for (int16_t& dc : s.last_dc) dc = 0;
    return STATUS_OK;
  };

  if (!interleaved) {
    // One block per MCU, row by row of the component's own grid.
    const ScanComponent component = components[0];
    if (mcu_rows > component.height_in_blocks || mcu_columns > component.width_in_blocks) {
      return VOG_FAILURE("scan block outside the coefficients");
    }
    for (uint64_t y = 0; y < mcu_rows; ++y) {
      for (uint64_t x = 0; x < mcu_columns; ++x) {
        if (restarts && restarts_to_go == 0) VOG_RETURN_IF_ERROR(restart());
        VOG_RETURN_IF_ERROR(code_block(component, y * component.width_in_blocks + x));
        --restarts_to_go;
      }
    }
  } else {
    for (uint64_t mcu_y = 0; mcu_y < mcu_rows; ++mcu_y) {
      for (uint64_t mcu_x = 0; mcu_x < mcu_columns; ++mcu_x) {
        if (restarts && restarts_to_go == 0) VOG_RETURN_IF_ERROR(restart());
        for (uint32_t i = 0; i < scan.num_components; ++i) {
          const ScanComponent& component = components[i];
          for (uint64_t iy = 0; iy < component.ny; ++iy) {
            const uint64_t block_y = mcu_y * component.ny + iy;
            for (uint64_t ix = 0; ix < component.nx; ++ix) {
              const uint64_t block_x = mcu_x * component.nx + ix;
              // The coefficients come from elsewhere (the frame): a grid
              // that does not cover the scan is refused, never read past.
              if (block_y >= component.height_in_blocks ||
                  block_x >= component.width_in_blocks) {
                return VOG_FAILURE("scan block outside the coefficients");
              }
              VOG_RETURN_IF_ERROR(
                  code_block(component, block_y * component.width_in_blocks + block_x));
            }
          }
        }
        --restarts_to_go;
      }
    }
  }
  FlushCodingState(&s.coding, writer);
  VOG_RETURN_IF_ERROR(writer->PadToByteBoundary(
      state->padding_cursor != nullptr ? &state->padding_cursor : nullptr, state->padding_end));
  writer->Finish();
  ++state->next_scan;
  if (!writer->healthy()) return VOG_FAILURE("a scan symbol has no Huffman code");
  return STATUS_OK;
}

}  // namespace vog
