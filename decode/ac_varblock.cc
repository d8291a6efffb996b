// AC coefficient reading of one varblock, one instance per code kind (LZ77,
// prefix codes, ANS) and storage width so that the symbol loop tests none.
#include "decode/ac_varblock.h"

#include "core/always_inline.h"
#include "core/bit_reader.h"
#include "core/zigzag.h"
#include "decode/ac_context.h"
#include "decode/transform_type.h"

namespace vog {

namespace {

template <typename T>
void AddCoefficient(T* destination, int32_t value, uint32_t shift) {
  // Unsigned arithmetic: a negative value times 2^shift, wrapping like the
  // storage does, without the undefined left shift of a negative number.
  const uint32_t scaled = static_cast<uint32_t>(value) * (1u << shift);
  *destination = static_cast<T>(static_cast<uint32_t>(*destination) + scaled);
}

// The coefficient loop over `read(context)`, which gives the next integer of
// the pass's stream in the histogram of that context. kLog2Covered is the
// type's log2 covered blocks when it is known to be 0 (one 8 x 8 block: the
// context arithmetic loses its shifts), or -1 to read it from the type.
template <int kLog2Covered, typename ReadFn, typename T>
VOG_ALWAYS_INLINE Status DecodeAcVarblockLoop(ReadFn&& read, const AcPassStream& pass,
                                              size_t num_block_contexts, size_t block_context,
                                              uint32_t predicted, uint8_t type, size_t channel,
                                              T* coefficients, uint32_t* nonzeros) {
  const size_t log2_covered =
      kLog2Covered >= 0 ? static_cast<size_t>(kLog2Covered) : kLog2CoveredBlocks[type];
  const size_t covered = size_t{1} << log2_covered;
  const size_t size = 64 * covered;
  uint32_t nz = read(NonZeroCountContext(predicted, num_block_contexts, block_context));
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
    const uint32_t u = read(base + ZeroDensityContext(nz, k, log2_covered, previous));
    AddCoefficient(&coefficients[order[k]], UnpackSigned(u), pass.shift);
    previous = u != 0;
    nz -= static_cast<uint32_t>(previous);
  }
  if (nz != 0) return VOG_FAILURE("%u non-zeros beyond the block", nz);
  return STATUS_OK;
}

// DecodeAcVarblockLoop with the covered blocks fixed at one where the type
// covers one block, the most common case.
template <typename ReadFn, typename T>
VOG_ALWAYS_INLINE Status DecodeAcVarblockWith(ReadFn&& read, const AcPassStream& pass,
                                              size_t num_block_contexts, size_t block_context,
                                              uint32_t predicted, uint8_t type, size_t channel,
                                              T* coefficients, uint32_t* nonzeros) {
  if (kLog2CoveredBlocks[type] == 0) {
    return DecodeAcVarblockLoop<0>(read, pass, num_block_contexts, block_context, predicted,
                                   type, channel, coefficients, nonzeros);
  }
  return DecodeAcVarblockLoop<-1>(read, pass, num_block_contexts, block_context, predicted, type,
                                  channel, coefficients, nonzeros);
}

template <typename T>
Status Dispatch(const AcPassStream& pass, size_t num_block_contexts, size_t block_context,
                uint32_t predicted, uint8_t type, size_t channel, T* coefficients,
                uint32_t* nonzeros) {
  if (type >= kNumTransformTypes) return VOG_FAILURE("transform type %u", type);
  const uint8_t* map = pass.context_map;
  SymbolReader* symbols = pass.symbols;
  BitReader* br = pass.reader;
  if (pass.lz77) {
    return DecodeAcVarblockWith(
        [&](size_t context) { return symbols->ReadHybridInteger(map[context], br); }, pass,
        num_block_contexts, block_context, predicted, type, channel, coefficients, nonzeros);
  }
  // The count and at most one integer per coefficient; while they cannot
  // reach the last bytes of the section, the ANS state and the bit buffer
  // stay in locals for the whole varblock.
  const size_t max_reads = 1 + (size_t{64} << kLog2CoveredBlocks[type]);
  if (br->FastBytesLeft() > max_reads * SymbolReader::kMaxBytesPerInteger + 8) {
    LocalBitReader bits(*br);
    SymbolReader::LocalNoLz77 local = symbols->Local();
    const Status status =
        symbols->UsesPrefixCode()
            ? DecodeAcVarblockWith(
                  [&](size_t context) VOG_ALWAYS_INLINE_LAMBDA {
                    return local.template ReadHybridInteger<true>(map[context], &bits);
                  },
                  pass, num_block_contexts, block_context, predicted, type, channel,
                  coefficients, nonzeros)
            : DecodeAcVarblockWith(
                  [&](size_t context) VOG_ALWAYS_INLINE_LAMBDA {
                    return local.template ReadHybridInteger<false>(map[context], &bits);
                  },
                  pass, num_block_contexts, block_context, predicted, type, channel,
                  coefficients, nonzeros);
    bits.WriteBack(br);
    symbols->WriteBack(local);
    return status;
  }
  return DecodeAcVarblockWith(
      [&](size_t context) { return symbols->ReadHybridIntegerNoLz77(map[context], br); }, pass,
      num_block_contexts, block_context, predicted, type, channel, coefficients, nonzeros);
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
