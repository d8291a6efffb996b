// AC coefficient reading of one varblock, one instance per LZ77 use and
// storage width so that the symbol loop tests neither.
#include "decode/ac_varblock.h"

#include "core/zigzag.h"
#include "decode/ac_context.h"
#include "decode/transform_type.h"

namespace vog {

namespace {

template <bool kLz77>
uint32_t ReadValue(const AcPassStream& pass, size_t context) {
  const size_t histogram = pass.context_map[context];
  if (kLz77) return pass.symbols->ReadHybridInteger(histogram, pass.reader);
  return pass.symbols->ReadHybridIntegerNoLz77(histogram, pass.reader);
}

template <typename T>
void AddCoefficient(T* destination, int32_t value, uint32_t shift) {
  // Unsigned arithmetic: a negative value times 2^shift, wrapping like the
  // storage does, without the undefined left shift of a negative number.
  const uint32_t scaled = static_cast<uint32_t>(value) * (1u << shift);
  *destination = static_cast<T>(static_cast<uint32_t>(*destination) + scaled);
}

template <bool kLz77, typename T>
Status DecodeAcVarblockT(const AcPassStream& pass, size_t num_block_contexts,
                         size_t block_context, uint32_t predicted, uint8_t type, size_t channel,
                         T* coefficients, uint32_t* nonzeros) {
  const size_t log2_covered = kLog2CoveredBlocks[type];
  const size_t covered = size_t{1} << log2_covered;
  const size_t size = 64 * covered;
  uint32_t nz = ReadValue<kLz77>(pass, NonZeroCountContext(predicted, num_block_contexts,
                                                            block_context));
  if (nz > 63 * covered) return VOG_FAILURE("%u non-zeros in %zu blocks", nz, covered);
  *nonzeros = nz;
  if (nz == 0) return STATUS_OK;
  const uint32_t* order = pass.orders + CoefficientOrderOffset(kOrderBucket[type], channel);
  const size_t base = CoefficientContextBase(num_block_contexts, block_context);
  size_t previous = nz <= size / 16 ? 1 : 0;
  for (size_t k = covered; k < size && nz > 0; ++k) {
    // More non-zeros left than positions: the block cannot end validly,
    // and the context below would leave its block of 458.
    if (nz > size - k) return VOG_FAILURE("%u non-zeros left at %zu of %zu", nz, k, size);
    const uint32_t u =
        ReadValue<kLz77>(pass, base + ZeroDensityContext(nz, k, log2_covered, previous));
    AddCoefficient(&coefficients[order[k]], UnpackSigned(u), pass.shift);
    previous = u != 0;
    nz -= static_cast<uint32_t>(previous);
  }
  if (nz != 0) return VOG_FAILURE("%u non-zeros beyond the block", nz);
  return STATUS_OK;
}

template <typename T>
Status Dispatch(const AcPassStream& pass, size_t num_block_contexts, size_t block_context,
                uint32_t predicted, uint8_t type, size_t channel, T* coefficients,
                uint32_t* nonzeros) {
  if (type >= kNumTransformTypes) return VOG_FAILURE("transform type %u", type);
  if (pass.lz77) {
    return DecodeAcVarblockT<true>(pass, num_block_contexts, block_context, predicted, type,
                                   channel, coefficients, nonzeros);
  }
  return DecodeAcVarblockT<false>(pass, num_block_contexts, block_context, predicted, type,
                                  channel, coefficients, nonzeros);
}

}  // namespace

Status ReadHistogramSelector(BitReader* reader, size_t num_histograms, size_t* selector) {
  if (num_histograms == 0) return VOG_FAILURE("no AC histogram sets");
  size_t bits = 0;
  while ((size_t{1} << bits) < num_histograms) ++bits;
  *selector = bits == 0 ? 0 : static_cast<size_t>(reader->ReadBits(bits));
  if (*selector >= num_histograms) {
    return VOG_FAILURE("histogram set %zu of %zu", *selector, num_histograms);
  }
  return STATUS_OK;
}

Status DecodeAcVarblock(const AcPassStream& pass, size_t num_block_contexts,
                        size_t block_context, uint32_t predicted, uint8_t type, size_t channel,
                        int32_t* coefficients, uint32_t* nonzeros) {
  return Dispatch(pass, num_block_contexts, block_context, predicted, type, channel, coefficients,
                  nonzeros);
}

Status DecodeAcVarblock(const AcPassStream& pass, size_t num_block_contexts,
                        size_t block_context, uint32_t predicted, uint8_t type, size_t channel,
                        int16_t* coefficients, uint32_t* nonzeros) {
  return Dispatch(pass, num_block_contexts, block_context, predicted, type, channel, coefficients,
                  nonzeros);
}

}  // namespace vog
