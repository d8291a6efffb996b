// SPDX-License-Identifier: BSD-3-Clause
// The JPEG reader's scans: the SOS header, the entropy-coded segments and
// what their coding choices leave to be recorded for a byte-exact rewrite.
#include <stddef.h>
#include <stdint.h>

#include "encoder_api/jpeg_reader_state.h"

namespace vog {
namespace {

// Reads the bits of one entropy-coded segment, most significant first, with
// byte stuffing removed. A 64-bit accumulator takes a byte at a time while
// it holds 16 bits or fewer, up to more than 48.
class JpegBitReader {
 public:
  JpegBitReader(const uint8_t* data, size_t size, size_t pos)
      : data_(data), size_(size), pos_(pos), stop_(size - 2) {
    Refill();
  }

  void Refill() {
    if (bits_left_ > 16) return;
    while (bits_left_ <= 48) {
      accumulator_ = (accumulator_ << 8) | NextByte();
      bits_left_ += 8;
    }
  }

  // n <= 16 bits.
  uint32_t ReadBits(int n) {
    if (n == 0) return 0;
    Refill();
    bits_left_ -= n;
    return static_cast<uint32_t>(accumulator_ >> bits_left_) & ((1u << n) - 1);
  }

  // The next symbol of `table`, or -1 where no code of the table leads.
  int ReadSymbol(const JpegHuffmanLookupEntry* table) {
    Refill();
    size_t index = static_cast<size_t>(accumulator_ >> (bits_left_ - 8)) & 0xFF;
    JpegHuffmanLookupEntry entry = table[index];
    if (entry.bits > 8) {
      bits_left_ -= 8;
      const int sub_bits = entry.bits - 8;
      index += entry.value +
               (static_cast<size_t>(accumulator_ >> (bits_left_ - sub_bits)) &
                ((size_t{1} << sub_bits) - 1));
      if (index >= kJpegHuffmanLookupSize) return -1;
      entry = table[index];
    }
    if (entry.value == kInvalidJpegHuffmanEntry.value) return -1;
    bits_left_ -= entry.bits;
    return entry.value;
  }

  // Ends the segment: the bits up to the next byte boundary are padding,
  // recorded in `jpeg`; the position steps back over the whole bytes still
  // in the accumulator. The end must lie inside the input.
  Status Finish(JpegData* jpeg, size_t* end) {
    const int padding = bits_left_ & 7;
    if (padding > 0) {
      const uint32_t bits = ReadBits(padding);
      for (int i = padding - 1; i >= 0; --i) jpeg->padding_bits.push_back((bits >> i) & 1);
      if (bits != (1u << padding) - 1) jpeg->has_zero_padding_bit = true;
    }
    while (bits_left_ >= 8) {
      bits_left_ -= 8;
      --pos_;
      // A data byte 0xFF came as the pair FF 00.
      if (pos_ < stop_ && pos_ >= 1 && data_[pos_] == 0 && data_[pos_ - 1] == 0xFF) --pos_;
    }
    accumulator_ = 0;
    if (pos_ > size_) return VOG_FAILURE("entropy-coded data runs past the input");
    // Bits taken from past the marker were the zeros read in its place: the
    // data is cut short, and writing those zeros back would not give the file.
    if (pos_ > stop_) return VOG_FAILURE("entropy-coded data runs into a marker");
    *end = pos_;
    return STATUS_OK;
  }

 private:
  // Past the stop position (a marker, or the last two bytes of the input)
  // every byte reads as 0; the position still counts it so that Finish can
  // step back over it.
  uint8_t NextByte() {
    if (pos_ >= stop_) {
      ++pos_;
      return 0;
    }
    const uint8_t byte = data_[pos_++];
    if (byte == 0xFF) {
      if (data_[pos_] == 0) {
        ++pos_;
      } else {
        stop_ = pos_ - 1;
      }
    }
    return byte;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_;
  size_t stop_;
  uint64_t accumulator_ = 0;
  int bits_left_ = 0;
};

// Bits first..last (first <= last <= 63) of a 64-bit mask.
uint64_t BandBits(uint32_t first, uint32_t last) {
  const uint64_t up_to_last = last == 63 ? ~uint64_t{0} : (uint64_t{1} << (last + 1)) - 1;
  return up_to_last & ~((uint64_t{1} << first) - 1);
}

// JPEG's sign extension of an s-bit magnitude category.
int32_t ExtendValue(uint32_t bits, int s) {
  if (s == 0) return 0;
  return bits < (1u << (s - 1)) ? static_cast<int32_t>(bits) - (1 << s) + 1
                                : static_cast<int32_t>(bits);
}

// value × 2^shift without shifting a negative number.
int32_t Scale(int32_t value, uint32_t shift) { return value * (1 << shift); }

bool FitsInt16(int32_t value) { return value >= -32768 && value <= 32767; }

// The decoding state of one scan.
struct ScanDecoder {
  JpegReaderState* state;
  JpegScanInfo* scan;
  uint32_t Ss, Se, Ah, Al;
  JpegBitReader reader;
  // Blocks whose band ends within the current end-of-band run.
  uint32_t eob_run = 0;
  // The previous block ended an end-of-band run exactly.
  bool run_ended = false;
  uint32_t block_idx = 0;
  int32_t dc_prediction[4] = {0, 0, 0, 0};

  const JpegHuffmanLookupEntry* DcTable(const JpegScanComponent& c) const {
    return &state->dc_lookup[c.dc_tbl_idx * kJpegHuffmanLookupSize];
  }
  const JpegHuffmanLookupEntry* AcTable(const JpegScanComponent& c) const {
    return &state->ac_lookup[c.ac_tbl_idx * kJpegHuffmanLookupSize];
  }

  // An AC symbol: decoded values above 255 (the sentinel) and entries no
  // code leads to fail the read.
  Status ReadAcSymbol(const JpegHuffmanLookupEntry* table, int* symbol) {
    *symbol = reader.ReadSymbol(table);
    if (*symbol < 0 || *symbol > 255) return VOG_FAILURE("invalid AC Huffman code");
    return STATUS_OK;
  }

  // Starts an end-of-band run of 2^r (+ r bits) blocks at the current one.
  Status StartEndOfBandRun(int r, uint32_t k, uint32_t band_start) {
    if (r > 0 && Ss == 0) return VOG_FAILURE("end-of-band run in a scan with DC");
    // A run that starts a block right after an earlier run ended there was
    // cut short by the file's encoder; a rewrite must cut it there too.
    if (k == band_start && run_ended && Ss > 0) scan->reset_points.push_back(block_idx);
    eob_run = (1u << r) + reader.ReadBits(r) - 1;
    return STATUS_OK;
  }

  // `mask`: the block's non-zero mask (see JpegReaderState), kept up to date.
  Status DecodeFirstBlock(const JpegScanComponent& sc, int16_t* coeffs, uint64_t* mask) {
    if (Ss == 0) {
      const int s = reader.ReadSymbol(DcTable(sc));
      if (s < 0 || s > 11) return VOG_FAILURE("invalid DC Huffman code");
      int32_t& prediction = dc_prediction[sc.comp_idx];
      prediction += ExtendValue(reader.ReadBits(s), s);
      const int32_t dc = Scale(prediction, Al);
      if (!FitsInt16(dc) || !FitsInt16(prediction)) return VOG_FAILURE("DC out of range");
      coeffs[0] = static_cast<int16_t>(dc);
    }
    const uint32_t band_start = Ss > 0 ? Ss : 1;
    if (band_start > Se) return STATUS_OK;
    if (eob_run > 0) {
      --eob_run;
      run_ended = eob_run == 0;
      return STATUS_OK;
    }
    const JpegHuffmanLookupEntry* ac = AcTable(sc);
    // Zero-run symbols since the last non-zero coefficient.
    uint32_t zero_runs = 0;
    bool ended_run = false;
    for (uint32_t k = band_start; k <= Se;) {
      int symbol;
      VOG_RETURN_IF_ERROR(ReadAcSymbol(ac, &symbol));
      const int r = symbol >> 4;
      const int s = symbol & 15;
      if (s != 0) {
        k += r;
        if (k > Se) return VOG_FAILURE("AC run past the band");
        if (s + Al > 11) return VOG_FAILURE("AC value too large");
        coeffs[kJpegNaturalOrder[k]] =
            static_cast<int16_t>(Scale(ExtendValue(reader.ReadBits(s), s), Al));
        *mask |= uint64_t{1} << k;
        ++k;
        zero_runs = 0;
      } else if (r == 15) {
        k += 16;
        ++zero_runs;
      } else {
        VOG_RETURN_IF_ERROR(StartEndOfBandRun(r, k, band_start));
        ended_run = eob_run == 0;
        break;
      }
    }
    if (zero_runs > 0) scan->extra_zero_runs.push_back({block_idx, zero_runs});
    run_ended = ended_run;
    return STATUS_OK;
  }

  // Correction bit of an already non-zero coefficient.
  void Refine(int16_t* coeff) {
    if (reader.ReadBits(1) == 0) return;
    const int32_t bit = 1 << Al;
    if ((*coeff & bit) != 0) return;
    *coeff = static_cast<int16_t>(*coeff >= 0 ? *coeff + bit : *coeff - bit);
  }

  Status DecodeRefinementBlock(const JpegScanComponent& sc, int16_t* coeffs, uint64_t* mask) {
    if (Ss == 0) {
      if (reader.ReadBits(1) != 0) coeffs[0] = static_cast<int16_t>(coeffs[0] | (1 << Al));
    }
    const uint32_t band_start = Ss > 0 ? Ss : 1;
    if (band_start > Se) return STATUS_OK;
    uint32_t k = band_start;
    bool ended_run = false;
    if (eob_run == 0) {
      const JpegHuffmanLookupEntry* ac = AcTable(sc);
      bool zero_run_seen = false;
      for (; k <= Se; ++k) {
        int symbol;
        VOG_RETURN_IF_ERROR(ReadAcSymbol(ac, &symbol));
        int r = symbol >> 4;
        const int s = symbol & 15;
        int32_t new_value = 0;
        if (s != 0) {
          if (s != 1) return VOG_FAILURE("refinement value of size %d", s);
          new_value = reader.ReadBits(1) != 0 ? (1 << Al) : -(1 << Al);
        } else if (r != 15) {
          if (zero_run_seen) return VOG_FAILURE("end of band after a zero run");
          VOG_RETURN_IF_ERROR(StartEndOfBandRun(r, k, band_start));
          // The rest of the band still gets its correction bits.
          eob_run += 1;
          break;
        } else {
          zero_run_seen = true;
        }
        // Skip r coefficients that are still zero, refining the non-zero
        // ones on the way; a new coefficient lands on the next zero one.
        for (; k <= Se; ++k) {
          int16_t* coeff = &coeffs[kJpegNaturalOrder[k]];
          if (*coeff != 0) {
            Refine(coeff);
          } else {
            if (r == 0) break;
            --r;
          }
        }
        if (new_value != 0 && k > Se) return VOG_FAILURE("new coefficient past the band");
        // A zero run must lead to a new coefficient of the same block: one
        // that reaches the band's end could not be written again.
        if (s == 0 && k >= Se) return VOG_FAILURE("zero run reaches the end of the band");
        if (new_value != 0) {
          coeffs[kJpegNaturalOrder[k]] = static_cast<int16_t>(new_value);
          *mask |= uint64_t{1} << k;
          zero_run_seen = false;
        }
      }
    }
    if (eob_run > 0) {
      // The correction bits of the band's non-zero coefficients from k on,
      // in order; the zeros between them are not read.
      uint64_t pending = k <= Se ? *mask & BandBits(k, Se) : 0;
      while (pending != 0) {
        const uint32_t j = static_cast<uint32_t>(__builtin_ctzll(pending));
        pending &= pending - 1;
        Refine(&coeffs[kJpegNaturalOrder[j]]);
      }
      --eob_run;
      ended_run = eob_run == 0;
    }
    run_ended = ended_run;
    return STATUS_OK;
  }
};

uint32_t DivCeil(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

// The SOS header; appends the scan to the model.
Status ReadScanHeader(JpegReaderState* state, JpegScanInfo* scan) {
  JpegData* jpeg = state->jpeg;
  if (state->remaining() < 3) return VOG_FAILURE("SOS cut short");
  const size_t start = state->pos;
  const uint32_t length = state->ReadU16();
  const uint32_t n = state->ReadU8();
  if (n < 1 || n > jpeg->components.size() || n > 4) return VOG_FAILURE("scan of %u components", n);
  if (state->remaining() < 2 * n + 3) return VOG_FAILURE("SOS cut short");
  scan->num_components = n;
  bool used[4] = {false, false, false, false};
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t id = state->ReadU8();
    uint32_t index = 0;
    while (index < jpeg->components.size() && jpeg->components[index].id != id) ++index;
    if (index == jpeg->components.size()) return VOG_FAILURE("scan names component %u", id);
    if (used[index]) return VOG_FAILURE("scan names component %u twice", id);
    used[index] = true;
    const uint32_t tables = state->ReadU8();
    if (tables > 63 || (tables & 15) > 3) return VOG_FAILURE("scan tables 0x%02x", tables);
    scan->components[i] = {index, tables >> 4, tables & 15};
  }
  scan->Ss = state->ReadU8();
  scan->Se = state->ReadU8();
  const uint32_t approximation = state->ReadU8();
  scan->Ah = approximation >> 4;
  scan->Al = approximation & 15;
  if (scan->Ss >= 64 || scan->Se < scan->Ss || scan->Se > 63) {
    return VOG_FAILURE("spectral band %u..%u", scan->Ss, scan->Se);
  }
  for (uint32_t i = 0; i < n; ++i) {
    const JpegScanComponent& c = scan->components[i];
    if (scan->Ss == 0 && !state->dc_defined[c.dc_tbl_idx]) {
      return VOG_FAILURE("scan uses an undefined DC table");
    }
    if (scan->Se != 0 && !state->ac_defined[c.ac_tbl_idx]) {
      return VOG_FAILURE("scan uses an undefined AC table");
    }
  }
  if (state->pos - start != length) return VOG_FAILURE("SOS length %u", length);
  return STATUS_OK;
}

}  // namespace

Status ReadJpegScan(JpegReaderState* state) {
  JpegData* jpeg = state->jpeg;
  jpeg->scan_info.emplace_back();
  JpegScanInfo* scan = &jpeg->scan_info.back();
  VOG_RETURN_IF_ERROR(ReadScanHeader(state, scan));

  uint32_t Ss = 0, Se = 63, Ah = 0, Al = 0;
  if (state->progressive) {
    Ss = scan->Ss;
    Se = scan->Se;
    Ah = scan->Ah;
    Al = scan->Al;
  }
  if (Al > 10) return VOG_FAILURE("point transform %u", Al);
  const bool refinement = Ah != 0;

  // Each coefficient bit is coded by one scan only.
  for (uint32_t i = 0; i < scan->num_components; ++i) {
    std::array<uint16_t, 64>& coverage = state->coverage[scan->components[i].comp_idx];
    const uint16_t checked = refinement ? static_cast<uint16_t>((2u << Al) - 1)
                                        : static_cast<uint16_t>(0xFFFFu << Al);
    const uint16_t marked = refinement ? static_cast<uint16_t>(1u << Al) : checked;
    for (uint32_t k = Ss; k <= Se; ++k) {
      if ((coverage[k] & checked) != 0) return VOG_FAILURE("scans overlap");
      coverage[k] |= marked;
    }
  }

  uint32_t max_h = 1, max_v = 1;
  for (const JpegComponent& c : jpeg->components) {
    if (c.h_samp_factor > max_h) max_h = c.h_samp_factor;
    if (c.v_samp_factor > max_v) max_v = c.v_samp_factor;
  }
  const bool interleaved = scan->num_components > 1;
  uint32_t mcu_columns, mcu_rows;
  if (interleaved) {
    mcu_columns = DivCeil(jpeg->width, 8 * max_h);
    mcu_rows = DivCeil(jpeg->height, 8 * max_v);
  } else {
    const JpegComponent& c = jpeg->components[scan->components[0].comp_idx];
    mcu_columns = DivCeil(uint64_t{jpeg->width} * c.h_samp_factor, 8 * max_h);
    mcu_rows = DivCeil(uint64_t{jpeg->height} * c.v_samp_factor, 8 * max_v);
  }

  ScanDecoder decoder{state, scan, Ss, Se, Ah, Al,
                      JpegBitReader(state->data, state->size, state->pos)};
  const uint32_t restart_interval = jpeg->restart_interval;
  uint32_t restarts_to_go = restart_interval;
  uint32_t next_restart = 0;
  // Sequential files keep no masks: their scans have no refinement.
  uint64_t unused_mask = 0;
  for (uint32_t mcu_y = 0; mcu_y < mcu_rows; ++mcu_y) {
    for (uint32_t mcu_x = 0; mcu_x < mcu_columns; ++mcu_x) {
      if (restart_interval != 0) {
        if (restarts_to_go == 0) {
          size_t end;
          VOG_RETURN_IF_ERROR(decoder.reader.Finish(jpeg, &end));
          if (state->size - end < 2 || state->data[end] != 0xFF ||
              state->data[end + 1] != 0xD0 + next_restart) {
            return VOG_FAILURE("missing restart marker");
          }
          if (decoder.eob_run > 0) return VOG_FAILURE("end-of-band run across a restart");
          state->pos = end + 2;
          decoder.reader = JpegBitReader(state->data, state->size, state->pos);
          next_restart = (next_restart + 1) & 7;
          restarts_to_go = restart_interval;
          for (int32_t& prediction : decoder.dc_prediction) prediction = 0;
          decoder.run_ended = false;
        }
        --restarts_to_go;
      }
      for (uint32_t i = 0; i < scan->num_components; ++i) {
        const JpegScanComponent& sc = scan->components[i];
        JpegComponent& c = jpeg->components[sc.comp_idx];
        uint64_t* masks = state->nonzero_masks.empty()
                              ? nullptr
                              : state->nonzero_masks[sc.comp_idx].As<uint64_t>();
        const uint32_t nx = interleaved ? c.h_samp_factor : 1;
        const uint32_t ny = interleaved ? c.v_samp_factor : 1;
        for (uint32_t iy = 0; iy < ny; ++iy) {
          for (uint32_t ix = 0; ix < nx; ++ix) {
            const size_t block_y = static_cast<size_t>(mcu_y) * ny + iy;
            const size_t block_x = static_cast<size_t>(mcu_x) * nx + ix;
            const size_t block = block_y * c.width_in_blocks + block_x;
            int16_t* coeffs = c.coefficients() + block * 64;
            uint64_t* mask = masks != nullptr ? masks + block : &unused_mask;
            if (refinement) {
              VOG_RETURN_IF_ERROR(decoder.DecodeRefinementBlock(sc, coeffs, mask));
            } else {
              VOG_RETURN_IF_ERROR(decoder.DecodeFirstBlock(sc, coeffs, mask));
            }
            ++decoder.block_idx;
          }
        }
      }
    }
  }
  if (decoder.eob_run > 0) return VOG_FAILURE("end-of-band run past the scan");
  size_t end;
  VOG_RETURN_IF_ERROR(decoder.reader.Finish(jpeg, &end));
  state->pos = end;
  return STATUS_OK;
}

}  // namespace vog
