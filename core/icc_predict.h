// SPDX-License-Identifier: BSD-3-Clause
// The prediction layer of compressed ICC profiles: an encoded profile holds
// a command stream and a data stream from which the profile is rebuilt, with
// predicted header bytes, tag tables and typed tag contents.
#ifndef CORE_ICC_PREDICT_H_
#define CORE_ICC_PREDICT_H_

#include <stddef.h>
#include <stdint.h>

#include "core/padded_bytes.h"
#include "core/status.h"

namespace vog {

// Largest ICC profile (and encoded profile) either direction accepts.
inline constexpr uint64_t kMaxIccSize = uint64_t{1} << 28;

// Contexts of the entropy code of an encoded profile's bytes.
inline constexpr size_t kNumIccContexts = 41;

// Context (0..40) of encoded byte i after bytes b1 (i-1) and b2 (i-2).
uint32_t IccByteContext(uint64_t i, uint8_t b1, uint8_t b2);

// Varint reading: at most 10 bytes, none at or past `size`; advances past
// the first byte with bit 7 clear, else by the bytes examined plus one.
uint64_t ReadIccVarint(const uint8_t* data, size_t size, size_t* pos);
Status AppendIccVarint(uint64_t value, PaddedBytes* out);

// The header template and its adaptation before header byte k is coded,
// from the k profile bytes known so far.
void IccHeaderTemplate(uint64_t osize, uint8_t header[128]);
void PredictIccHeaderByte(const uint8_t* icc, size_t n, size_t k, uint8_t header[128]);

// Linear prediction of byte i of a run starting at `start` of `icc` from the
// bytes stride, 2 × stride and 3 × stride before it (as 1, 2 or 4-byte
// big-endian values).
uint8_t PredictIccValue(const uint8_t* icc, size_t start, size_t i, size_t stride, size_t width,
                        int order);

// Rebuilds the profile from `size` encoded bytes; `icc` must be empty.
Status UnpredictIccProfile(const uint8_t* enc, size_t size, PaddedBytes* icc);
// The inverse: appends the encoded form of a profile of `size` bytes.
Status PredictIccProfile(const uint8_t* icc, size_t size, PaddedBytes* out);

}  // namespace vog

#endif  // CORE_ICC_PREDICT_H_
