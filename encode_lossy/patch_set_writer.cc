// SPDX-License-Identifier: BSD-3-Clause
// Coding the patch dictionary and subtracting the patches from the image.
#include "encode_lossy/patch_set_writer.h"

#include <stdint.h>

#include <vector>

#include "core/image_pack.h"
#include "core/rect.h"
#include "core/zigzag.h"
#include "encode_entropy/entropy_encode.h"

namespace vog {
namespace {

// Turns a patch set into entropy-coded bits and takes the same patches out of the image, so that
// what is left is what a decoder adds them back to. MakePatchSetTokens groups consecutive
// positions that share a reference into runs and lays them out as tokens, which WritePatchSet
// codes. SubtractPatches works separately on the pixels, reading the patch contents from the set's
// reference slots. Both check the set before relying on it and return a failure status for values
// they cannot code or undo.
bool FitsUint32(uint64_t v) { return v <= UINT32_MAX; }

// PackSigned of b − a, or false when the difference does not fit 32 signed
// bits.
bool PackedOffset(uint64_t a, uint64_t b, uint32_t* packed) {
  // The magnitude is taken unsigned in the direction that cannot wrap, and the sign is put back
  // only once it is known to fit.
  const uint64_t magnitude = b >= a ? b - a : a - b;
  // The limits differ by one because 32 signed bits reach down to -2^31 but only up to 2^31 - 1.
  if (b >= a ? magnitude > INT32_MAX : magnitude > uint64_t{1} << 31) return false;
  const int64_t d = b >= a ? static_cast<int64_t>(magnitude) : -static_cast<int64_t>(magnitude);
  *packed = PackSigned(static_cast<int32_t>(d));
  return true;
}

}  // namespace

// Tokens collect in a local vector and are appended at the end, so a set that fails validation
// leaves `tokens` empty. Fails on a set without positions.
Status MakePatchSetTokens(const PatchSet& patches, TokenStream* tokens) {
  tokens->clear();
  const FeatureList<PatchPosition>& positions = patches.positions();
  const FeatureList<PatchReferencePosition>& references = patches.reference_positions();
  const FeatureList<PatchBlending>& blendings = patches.blendings();
  const size_t stride = patches.stride();
  if (positions.empty()) return VOG_FAILURE("no patches to write");
  // Blendings are a flat array with `stride` entries per position, indexed below as i * stride +
  // c; this check keeps that index in range.
  if (stride == 0 || blendings.size() != positions.size() * stride) {
    return VOG_FAILURE("%zu patch blendings for %zu positions", blendings.size(),
                       positions.size());
  }
  std::vector<Token> out;
  // The run count is coded ahead of the runs, hence a separate pass. References 0, 0, 0, 1, 1 make
  // two runs; 0, 1, 0 would make three, with reference 0 described twice.
  size_t runs = 0;
  for (size_t i = 0; i < positions.size(); ++i) {
    if (i == 0 || positions[i].reference != positions[i - 1].reference) ++runs;
  }
  if (!FitsUint32(runs)) return VOG_FAILURE("%zu patch runs", runs);
  out.emplace_back(kPatchContextNumRefPatches, static_cast<uint32_t>(runs));
  for (size_t start = 0; start < positions.size();) {
    const uint64_t index = positions[start].reference;
    size_t end = start + 1;
    while (end < positions.size() && positions[end].reference == index) ++end;
    if (index >= references.size()) {
      return VOG_FAILURE("patch position %zu without its reference", start);
    }
    const PatchReferencePosition& ref = references[index];
    // Sizes and the run's length are coded minus one, so a zero size has no code and is refused
    // before the subtraction.
    if (!FitsUint32(ref.slot) || !FitsUint32(ref.x0) || !FitsUint32(ref.y0) || ref.xsize == 0 ||
        ref.ysize == 0 || !FitsUint32(ref.xsize - 1) || !FitsUint32(ref.ysize - 1) ||
        !FitsUint32(end - start - 1)) {
      return VOG_FAILURE("patch reference %llu does not fit its fields",
                         static_cast<unsigned long long>(index));
    }
    out.emplace_back(kPatchContextReferenceSlot, static_cast<uint32_t>(ref.slot));
    out.emplace_back(kPatchContextReferencePosition, static_cast<uint32_t>(ref.x0));
    out.emplace_back(kPatchContextReferencePosition, static_cast<uint32_t>(ref.y0));
    out.emplace_back(kPatchContextSize, static_cast<uint32_t>(ref.xsize - 1));
    out.emplace_back(kPatchContextSize, static_cast<uint32_t>(ref.ysize - 1));
    out.emplace_back(kPatchContextCount, static_cast<uint32_t>(end - start - 1));
    for (size_t i = start; i < end; ++i) {
      const PatchPosition& p = positions[i];
      // A run's first position is absolute and later ones are offsets from the one before: (8, 8),
      // (24, 8), (40, 8) become 8, 8, then offsets (16, 0) and (16, 0). The order of positions
      // within a run therefore matters.
      if (i == start) {
        if (!FitsUint32(p.x) || !FitsUint32(p.y)) {
          return VOG_FAILURE("patch position %zu past 32 bits", i);
        }
        out.emplace_back(kPatchContextPosition, static_cast<uint32_t>(p.x));
        out.emplace_back(kPatchContextPosition, static_cast<uint32_t>(p.y));
      } else {
        uint32_t dx, dy;
        if (!PackedOffset(positions[i - 1].x, p.x, &dx) ||
            !PackedOffset(positions[i - 1].y, p.y, &dy)) {
          return VOG_FAILURE("patch offset at position %zu past 32 bits", i);
        }
        out.emplace_back(kPatchContextOffset, dx);
        out.emplace_back(kPatchContextOffset, dy);
      }
      for (size_t c = 0; c < stride; ++c) {
        const PatchBlending& blending = blendings[i * stride + c];
        const uint32_t mode = blending.mode;
        // The range is checked first because the tests below pick the optional fields by comparing
        // modes in enum order.
        if (mode > PATCH_BLEND_ALPHA_WEIGHTED_ADD_BELOW) {
          return VOG_FAILURE("patch blend mode %u", mode);
        }
        out.emplace_back(kPatchContextBlendMode, mode);
        // The alpha channel is coded only when there is a choice of one.
        if (mode >= PATCH_BLEND_BLEND_ABOVE && stride > 2) {
          out.emplace_back(kPatchContextAlphaChannel, blending.alpha_channel);
        }
        if (mode >= PATCH_BLEND_MUL) {
          out.emplace_back(kPatchContextClamp, blending.clamp ? 1u : 0u);
        }
      }
    }
    start = end;
  }
  tokens->append(out.data(), out.data() + out.size());
  return tokens->status();
}

// The tokens are made before anything goes to `writer`, so an invalid set writes no bits.
Status WritePatchSet(const PatchSet& patches, BitWriter* writer, size_t layer,
                     EncoderStats* stats) {
  std::vector<TokenStream> streams(1, TokenStream(writer->manager()));
  VOG_RETURN_IF_ERROR(MakePatchSetTokens(patches, &streams[0]));
  EntropyEncodingTables tables;
  std::vector<uint8_t> context_map;
  const EntropyEncodingOptions options;
  // Must precede the emission, which codes the tokens with the tables and context map filled here.
  VOG_RETURN_IF_ERROR(BuildEntropyCode(writer->manager(), options, kNumPatchContexts, &streams,
                                       &tables, &context_map, writer, layer, stats)
                          .status());
  return EmitTokenStream(streams[0], tables, context_map, 0, writer, layer, stats);
}

Status SubtractPatches(const PatchSet& patches, ThreePlaneImage* image) {
  // Returning here first means a frame without patches needs no reference slots.
  if (patches.empty()) return STATUS_OK;
  const ReferenceSlots* slots = patches.reference_slots();
  if (slots == nullptr) return VOG_FAILURE("patches without reference slots");
  const size_t stride = patches.stride();
  // A patch the image does not hold whole is one the decoder refuses. The
  // rows below only visit patches from their first row down to the image's
  // last, so every position is checked here, in both directions.
  const uint64_t xsize = image->xsize(), ysize = image->ysize();
  for (size_t index = 0; index < patches.positions().size(); ++index) {
    const PatchPosition& p = patches.positions()[index];
    if (p.reference >= patches.reference_positions().size()) {
      return VOG_FAILURE("patch %zu without its reference", index);
    }
    const PatchReferencePosition& ref = patches.reference_positions()[p.reference];
    // Compares with the room left instead of adding, since p.x + xsize could wrap. In an 80-wide
    // image a 6-wide patch fits at x = 74 (6 left) but not at 76 (4 left).
    if (p.x > xsize || ref.xsize > xsize - p.x || p.y > ysize || ref.ysize > ysize - p.y) {
      return VOG_FAILURE("patch %zu at (%llu, %llu) leaves the %llu x %llu image", index,
                         static_cast<unsigned long long>(p.x),
                         static_cast<unsigned long long>(p.y),
                         static_cast<unsigned long long>(xsize),
                         static_cast<unsigned long long>(ysize));
    }
  }
  std::vector<size_t> on_row;
  for (size_t y = 0; y < image->ysize(); ++y) {
    // Failures from here on can come after earlier rows were changed, unlike those of the position
    // check above.
    VOG_RETURN_IF_ERROR(patches.PatchesOnRow(y, &on_row));
    for (size_t index : on_row) {
      const PatchPosition& p = patches.positions()[index];
      const PatchReferencePosition& ref = patches.reference_positions()[p.reference];
      if (ref.slot >= kNumReferenceSlots) {
        return VOG_FAILURE("patch reference slot %llu", static_cast<unsigned long long>(ref.slot));
      }
      // Keeps y - p.y from wrapping and the reference row computed from it inside the patch's
      // rectangle.
      if (y < p.y || y - p.y >= ref.ysize) {
        return VOG_FAILURE("patch %zu listed on row %zu it does not cover", index, y);
      }
      // Only the position's first blending, the one for colour, is used; the entries for extra
      // channels do not affect these three planes.
      const PatchBlendMode mode = patches.blendings()[index * stride].mode;
      if (mode > PATCH_BLEND_ADD) return VOG_FAILURE("cannot subtract patch blend mode %d", mode);
      if (mode == PATCH_BLEND_NONE) continue;
      const ReferenceSlot& slot = (*slots)[ref.slot];
      // Image row 11 of a patch placed at y = 8 with y0 = 0 reads reference row 3.
      const size_t ref_row = ref.y0 + (y - p.y);
      // Only the add mode reads the slot's pixels, so a replacing patch passes without a reference
      // image.
      if (mode == PATCH_BLEND_ADD) {
        if (slot.image == nullptr ||
            !Rect{ref.x0, ref.y0, ref.xsize, ref.ysize}.FitsIn(slot.image->colour().xsize(),
                                                               slot.image->colour().ysize())) {
          return VOG_FAILURE("patch %zu outside its reference frame", index);
        }
      }
      for (size_t c = 0; c < 3; ++c) {
        float* row = image->Row<float>(c, y) + p.x;
        if (mode == PATCH_BLEND_REPLACE) {
          // The decoder overwrites these pixels with the patch, so their values do not matter and
          // zero leaves nothing to code.
          for (size_t x = 0; x < ref.xsize; ++x) row[x] = 0.0f;
        } else {
          const float* reference = slot.image->colour().Row<float>(c, ref_row) + ref.x0;
          // The exact inverse of the decoder's add, provided the slot holds the same pixels the
          // decoder will have.
          for (size_t x = 0; x < ref.xsize; ++x) row[x] -= reference[x];
        }
      }
    }
  }
  return STATUS_OK;
}

}  // namespace vog
