// SPDX-License-Identifier: BSD-3-Clause
// Frame header, TOC and global section of the fast lossless encoder.
#include "fast_lossless/fast_lossless_headers.h"

#include "fast_lossless/fast_lossless_group.h"
#include "fast_lossless/fast_lossless_palette.h"

namespace vog {
namespace {

// The fixed tree: channel > 1 ? (channel > 2 ? 3 : 2) : (channel > 0 ? 1 : 0),
// every leaf the clamped gradient with offset 0 and multiplier 1.
constexpr uint8_t kTreeTokens[26] = {1, 2, 1, 4, 1, 0, 0, 5, 0, 0, 0, 0, 5,
                                     0, 0, 0, 0, 5, 0, 0, 0, 0, 5, 0, 0, 0};

void WriteTreeToken(uint32_t v, FastLosslessBitWriter* w) {
  // Four 2-bit codes (symbols 0..3 reversed-canonical), split exponent 0.
  switch (v) {
    case 0: w->Write(2, 0); break;
    case 1: w->Write(2, 2); break;
    case 2: w->Write(3, 1); break;
    case 4: w->Write(4, 3); break;
    case 5: w->Write(4, 7); break;
    default: break;
  }
}

// Code of a code length with the fixed code-length code.
void WriteCodeLengthLength(uint32_t length, FastLosslessBitWriter* w) {
  static constexpr uint8_t kBits[6] = {0, 7, 3, 2, 1, 15};
  static constexpr uint8_t kLengths[6] = {2, 4, 3, 2, 2, 4};
  w->Write(kLengths[length], kBits[length]);
}

void WritePrefixCode(const FastLosslessPrefixCode& code, FastLosslessBitWriter* w) {
  uint64_t counts[18] = {};
  counts[17] = 67;
  for (size_t i = 0; i < kFastLosslessRawSymbols; ++i) counts[code.raw_lengths[i]]++;
  for (size_t i = 0; i < kFastLosslessRunSymbols; ++i) counts[code.run_lengths[i]]++;
  uint8_t min[18] = {};
  uint8_t max[18];
  for (size_t i = 0; i < 18; ++i) max[i] = 5;
  uint8_t lengths[18];
  (void)FastLosslessCodeLengths(counts, 18, min, max, lengths);
  w->Write(2, 0);  // HSKIP
  static constexpr uint8_t kOrder[18] = {1, 2, 3, 4, 0, 5, 17, 6, 16, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  size_t last = 0;
  for (size_t i = 0; i < 18; ++i) {
    if (lengths[kOrder[i]] != 0) last = i;
  }
  for (size_t i = 0; i <= last; ++i) WriteCodeLengthLength(lengths[kOrder[i]], w);
  uint8_t codes[kFastLosslessRawSymbols];
  uint16_t unused[kFastLosslessRunSymbols];
  uint8_t raw_lengths[kFastLosslessRawSymbols] = {};
  for (size_t i = 0; i < 18; ++i) raw_lengths[i] = lengths[i];
  FastLosslessCanonicalCodes(raw_lengths, codes, 18, nullptr, unused, 0);
  auto put = [&](uint32_t symbol) { w->Write(lengths[symbol], codes[symbol]); };
  for (size_t i = 0; i < kFastLosslessRawSymbols; ++i) put(code.raw_lengths[i]);
  // Zeros for symbols 19 to 223: repeat codes to 5, 27 and then 205 zeros.
  put(17);
  w->Write(3, 2);
  put(17);
  w->Write(3, 0);
  put(17);
  w->Write(3, 2);
  size_t last_run = 0;
  for (size_t i = 0; i < kFastLosslessRunSymbols; ++i) {
    if (code.run_lengths[i] != 0) last_run = i + 1;
  }
  for (size_t i = 0; i < last_run; ++i) put(code.run_lengths[i]);
}

void WriteGlobal(bool single_group, const FastLosslessPrefixCode* codes,
                 FastLosslessBitWriter* w) {
  (void)single_group;
  w->Write(1, 1);  // LF dequantization all default
  w->Write(1, 1);  // global tree
  // Tree code: no LZ77, simple context map of one cluster, prefix codes.
  w->Write(1, 0);
  w->Write(1, 1);
  w->Write(2, 0);
  w->Write(1, 1);
  w->Write(4, 0);  // split exponent 0
  w->Write(1, 1);  // alphabet: 1 + 2 + 1 = 4 symbols
  w->Write(4, 1);
  w->Write(1, 1);
  w->Write(2, 1);  // simple code of 4 symbols 0..3, tree select 0
  w->Write(2, 3);
  for (uint32_t s = 0; s < 4; ++s) w->Write(2, s);
  w->Write(1, 0);
  for (uint8_t token : kTreeTokens) WriteTreeToken(token, w);
  // Data code: LZ77 with min symbol 224 and min length 7.
  w->Write(1, 1);
  w->Write(2, 0);
  w->Write(4, 10);
  w->Write(4, 4);  // length configuration 4-0-0
  w->Write(3, 0);
  w->Write(3, 0);
  // Context map: distance context in cluster 0, channel c in cluster c + 1.
  w->Write(1, 1);
  w->Write(2, 3);
  for (uint32_t entry : {4, 3, 2, 1, 0}) w->Write(3, entry);
  w->Write(1, 1);  // prefix codes
  for (int i = 0; i < 5; ++i) w->Write(4, 0);
  w->Write(1, 1);  // cluster 0: 2 symbols
  w->Write(4, 0);
  for (int i = 0; i < 4; ++i) {  // clusters 1..4: 257 symbols
    w->Write(1, 1);
    w->Write(4, 8);
    w->Write(8, 0);
  }
  // Distance code: the single symbol 1.
  w->Write(2, 1);
  w->Write(2, 0);
  w->Write(1, 1);
  for (size_t c = 0; c < 4; ++c) WritePrefixCode(codes[c], w);
  w->Write(1, 1);  // global image uses the global tree
  w->Write(1, 1);  // default weighted-predictor header
}

}  // namespace

void FastLosslessWriteDcGlobal(bool single_group, size_t channels,
                               const FastLosslessPrefixCode* codes, const uint32_t* palette,
                               size_t palette_size, FastLosslessBitWriter* w) {
  WriteGlobal(single_group, codes, w);
  if (palette == nullptr) {
    if (channels >= 3) {
      w->Write(2, 1);  // one transform: RCT of type 6 from channel 0
      w->Write(2, 0);
      w->Write(5, 0);
      w->Write(2, 0);
    } else {
      w->Write(2, 0);
    }
  } else {
    w->Write(2, 1);  // one transform: palette from channel 0
    w->Write(2, 1);
    w->Write(5, 0);
    switch (channels) {
      case 1: w->Write(2, 0); break;
      case 3: w->Write(2, 1); break;
      case 4: w->Write(2, 2); break;
      default:
        w->Write(2, 3);
        w->Write(13, 1);
        break;
    }
    const size_t n = palette_size;
    if (n <= 255) {
      w->Write(2, 0);
      w->Write(8, n);
    } else {
      w->Write(2, 1);
      w->Write(10, n - 256);
    }
    w->Write(2, 0);  // no deltas
    w->Write(4, 0);
    // The palette image: row c holds byte c of every colour, colour 0 first.
    int32_t rows[2][kFastLosslessMaxPaletteColours + 2 + kFastLosslessChunk];
    FastLosslessRowCoder coder(FastLosslessDepthClass::kUpTo8, &codes[0], w);
    for (size_t c = 0; c < channels; ++c) {
      int32_t* cur = rows[c & 1] + 1;
      int32_t* prev = rows[(c + 1) & 1] + 1;
      cur[0] = 0;
      for (size_t i = 1; i < n; ++i) cur[i] = (palette[i - 1] >> (8 * c)) & 0xFF;
      if (c == 0) {
        cur[-1] = 0;
        coder.CodeRow(cur, cur - 1, cur - 1, cur - 1, n);
      } else {
        cur[-1] = prev[0];
        prev[-1] = prev[0];
        coder.CodeRow(cur, cur - 1, prev, prev - 1, n);
      }
    }
    coder.Finish();
  }
  if (!single_group) w->ZeroPadToByte();
}

Status FastLosslessWriteHeaderAndToc(FastLosslessFrameState* state, bool is_last) {
  const size_t sections = state->section_sizes.size();
  FastLosslessBitWriter& w = state->header;
  VOG_RETURN_IF_ERROR(w.Allocate(state->memory_manager, (32 * sections + 1000) / 8));
  const bool alpha = state->channels == 2 || state->channels == 4;
  w.Write(1, 0);  // not all default
  w.Write(2, 0);  // regular frame
  w.Write(1, 1);  // modular
  w.Write(2, 0);  // no flags
  w.Write(1, 0);  // no YCbCr
  w.Write(2, 0);  // upsampling 1
  if (alpha) w.Write(2, 0);
  w.Write(2, 1);  // groups of 256
  w.Write(2, 0);  // one pass
  w.Write(1, 0);  // full frame
  w.Write(2, 0);  // replace
  if (alpha) w.Write(2, 0);
  w.Write(1, is_last ? 1 : 0);
  if (!is_last) {
    w.Write(2, 0);
    w.Write(1, 0);
  }
  w.Write(2, 0);  // no name
  w.Write(1, 0);  // restoration filter: no gaborish, no EPF
  w.Write(1, 0);
  w.Write(2, 0);
  w.Write(2, 0);
  w.Write(2, 0);  // no extensions
  w.Write(1, 0);  // TOC not permuted
  w.ZeroPadToByte();
  for (uint64_t size : state->section_sizes) {
    const uint32_t c = TocSizeClassOf(size);
    w.Write(2, c);
    w.Write(kTocSizeClasses[c].value_bits, size - kTocSizeClasses[c].first_size);
  }
  w.ZeroPadToByte();
  return STATUS_OK;
}

}  // namespace vog
