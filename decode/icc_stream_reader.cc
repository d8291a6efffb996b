// SPDX-License-Identifier: BSD-3-Clause
// Compressed ICC stream reading, resumable.
#include "decode/icc_stream_reader.h"

#include <algorithm>

#include "core/fields.h"
#include "core/icc_predict.h"

namespace vog {
namespace {

constexpr uint64_t kPreambleBytes = 22;
constexpr uint64_t kGrowStep = 1024;
}  // namespace

IccStreamReader::IccStreamReader(const VogMemoryManager* manager)
    : manager_(manager), bytes_(manager) {}

uint8_t IccStreamReader::DecodeByte(BitReader* reader) {
  const uint8_t b1 = decoded_ >= 1 ? bytes_[decoded_ - 1] : 0;
  const uint8_t b2 = decoded_ >= 2 ? bytes_[decoded_ - 2] : 0;
  const uint32_t context = IccByteContext(decoded_, b1, b2);
  ++symbols_read_;
  return static_cast<uint8_t>(symbols_.ReadHybridInteger(context_map_[context], reader));
}

Status IccStreamReader::DecodeBytes(BitReader* reader, uint64_t until) {
  for (; decoded_ < until; ++decoded_) bytes_[decoded_] = DecodeByte(reader);
  return STATUS_OK;
}

Status IccStreamReader::Init(BitReader* reader) {
  if (PastEnd(*reader)) return STATUS_INPUT_EXHAUSTED;
  stream_start_ = reader->TotalBitsConsumed();
  if (bits_to_skip_ != 0) {
    reader->SkipBits(bits_to_skip_);
    return STATUS_OK;
  }
  decoded_ = 0;
  enc_size_ = ReadU64(reader);
  VOG_RETURN_IF_ERROR(reader->CheckReadsInBounds());
  if (enc_size_ > kMaxIccSize) return VOG_FAILURE("encoded ICC size %llu",
                                                  static_cast<unsigned long long>(enc_size_));
  const Status code_status = ReadEntropyCodeSet(manager_, reader, kNumIccContexts, &code_,
                                                &context_map_, false, &codes_read_);
  // A header cut short reads zeros, which can fail any of its checks: that
  // asks for more input rather than refusing the stream.
  if (!code_status.ok()) return PastEnd(*reader) ? Status(STATUS_INPUT_EXHAUSTED) : code_status;
  fewest_symbol_bits_ = 0;
  if (code_.use_prefix_code && !code_.prefix_tables.empty()) {
    // A symbol is a token of at least its code's shortest length (extra bits
    // only add to it): a byte of its own or an LZ77 copy.
    fewest_symbol_bits_ = UINT32_MAX;
    for (const PrefixCodeTable& table : code_.prefix_tables) {
      fewest_symbol_bits_ = std::min(fewest_symbol_bits_, table.ShortestCodeLength());
    }
  }
  most_symbol_bytes_ = std::max<uint64_t>(1, Lz77LongestCopy(code_));
  // One integer per encoded byte: the LZ77 window need hold no more.
  VOG_ASSIGN_OR_RETURN(symbols_, SymbolReader::Create(code_, reader, 0, enc_size_));
  VOG_RETURN_IF_ERROR(bytes_.Resize(static_cast<size_t>(std::min<uint64_t>(enc_size_, kGrowStep))));
  VOG_RETURN_IF_ERROR(DecodeBytes(reader, std::min<uint64_t>(2, enc_size_)));
  // Bytes decoded from zeros past the end must not become the point to
  // resume from, however short the stream.
  if (PastEnd(*reader)) return STATUS_INPUT_EXHAUSTED;
  if (enc_size_ > kPreambleBytes) {
    VOG_RETURN_IF_ERROR(DecodeBytes(reader, kPreambleBytes));
    if (PastEnd(*reader)) return STATUS_INPUT_EXHAUSTED;
    size_t pos = 0;
    const uint64_t osize = ReadIccVarint(bytes_.data(), kPreambleBytes, &pos);
    if (pos > kPreambleBytes) return VOG_FAILURE("ICC size unreadable");
    const uint64_t csize = ReadIccVarint(bytes_.data(), kPreambleBytes, &pos);
    if (pos > kPreambleBytes) return VOG_FAILURE("ICC command size unreadable");
    if (osize > UINT32_MAX || csize > UINT32_MAX) return VOG_FAILURE("ICC sizes above 32 bits");
    // The commands must lie inside the encoded profile.
    if (pos + csize > enc_size_) return VOG_FAILURE("ICC commands pass the end");
    if (osize > kMaxIccSize || osize + 65536 < enc_size_) return VOG_FAILURE("ICC size implausible");
  }
  bits_to_skip_ = reader->TotalBitsConsumed() - stream_start_;
  return STATUS_OK;
}

uint64_t IccStreamReader::BitsToCompleteAtLeast() const {
  if (bits_to_skip_ == 0 || decoded_ > enc_size_) return 0;
  // Bytes of a copy under way come without bits.
  const uint64_t left = enc_size_ - decoded_;
  const uint64_t to_read = left - std::min<uint64_t>(left, symbols_.PendingCopy());
  // Bytes below 2^28 and codes of at most 9 bits: no overflow.
  return bits_to_skip_ + to_read * fewest_symbol_bits_ / most_symbol_bytes_;
}

Status IccStreamReader::Process(BitReader* reader, PaddedBytes* icc) {
  if (decoded_ < std::min<uint64_t>(2, enc_size_)) return VOG_FAILURE("ICC stream not initialised");
  while (decoded_ < enc_size_) {
    if (decoded_ % 65536 == 0) {
      // A tiny stream may not expand into a huge profile.
      const float consumed_bytes =
          static_cast<float>(reader->TotalBitsConsumed() - stream_start_) / 8.0f;
      if (static_cast<float>(decoded_) > 256.0f * consumed_bytes) {
        return VOG_FAILURE("ICC stream expands too much");
      }
    }
    if (decoded_ == bytes_.size()) {
      // Grows with the bytes decoded, not with the size the stream states.
      const uint64_t grown = std::max<uint64_t>(decoded_ + decoded_ / 2, decoded_ + kGrowStep);
      VOG_RETURN_IF_ERROR(bytes_.Resize(static_cast<size_t>(std::min<uint64_t>(grown, enc_size_))));
    }
    // Each symbol read whole from the input is kept; one that ran past the
    // end is undone, and the next call starts again at it.
    const uint64_t before = reader->TotalBitsConsumed();
    SymbolReader::StepCheckpoint step;
    symbols_.SaveStep(&step);
    const uint8_t byte = DecodeByte(reader);
    if (PastEnd(*reader)) {
      symbols_.RestoreStep(step);
      bits_to_skip_ = before - stream_start_;
      return STATUS_INPUT_EXHAUSTED;
    }
    bytes_[decoded_++] = byte;
  }
  bits_to_skip_ = reader->TotalBitsConsumed() - stream_start_;
  if (!symbols_.CheckFinalState()) return VOG_FAILURE("ICC stream ends in a wrong state");
  icc->Clear();
  return UnpredictIccProfile(bytes_.data(), static_cast<size_t>(enc_size_), icc);
}

}  // namespace vog
