// SPDX-License-Identifier: BSD-3-Clause
// A test-side writer of modular streams: records the residual tokens a tree
// asks for while it fills an image with random residuals, then writes the
// header, the tree and the tokens with the entropy encoder. The image the
// recording produced is what a decoder must give back.
#ifndef TESTING_MODULAR_TEST_STREAM_H_
#define TESTING_MODULAR_TEST_STREAM_H_

#include <stddef.h>
#include <stdint.h>

#include <random>
#include <vector>

#include "core/bit_writer.h"
#include "decode/ma_tree.h"
#include "decode/modular_channel_decode.h"
#include "decode/modular_decode.h"
#include "decode/modular_image.h"
#include "decode/modular_transform.h"
#include "encode_entropy/entropy_encode.h"
#include "testing/modular_test_image.h"

namespace vog {
namespace testing {

// Makes a valid modular stream together with the samples it stands for by running the decoder's
// own channel code on invented symbols. MakeModularStream applies the transforms to get the coded
// channel layout, then decodes each coded channel from a RecordingSymbols, which makes up each
// value and keeps it as a token. WriteCode then entropy-codes the tree tokens and the recorded
// tokens behind the header. Token order is the order in which the decoder asked, so the channel
// loop must visit channels as a reader would.
inline uint32_t PackSignedForTest(int32_t v) {
  // Interleaves signs: 3 gives 6 and -3 gives 5. Negating as unsigned keeps INT32_MIN defined; it
  // maps to 0xFFFFFFFF.
  return v >= 0 ? 2 * static_cast<uint32_t>(v) : 2 * (0u - static_cast<uint32_t>(v)) - 1;
}

// Gives random residual integers and records them with the histogram the
// decoder asked for (with an identity context map: the leaf context).
class RecordingSymbols {
 public:
  RecordingSymbols(uint32_t seed, uint32_t max_residual, uint32_t repeat_percent)
      : rng_(seed), max_residual_(max_residual), repeat_percent_(repeat_percent) {}
  // The bit reader is ignored here and in the variant below; both take their value from Next, so
  // every value handed out is also recorded.
  uint32_t ReadHybridInteger(size_t histogram, BitReader*) { return Next(histogram); }
  template <bool kPrefix>
  uint32_t ReadHybridIntegerNoLz77(size_t histogram, BitReader*) {
    return Next(histogram);
  }
  // Answering false keeps the caller from taking a whole run as one value, which would leave those
  // residuals without tokens.
  bool IsSingleValueAndAdvance(size_t, uint32_t*, size_t) { return false; }
  bool HasWindow() const { return false; }
  bool UsesPrefixCode() const { return false; }
  TokenStream& tokens() { return tokens_; }

 private:
  uint32_t Next(size_t histogram) {
    // Repeats of the last value make LZ77 runs worth taking.
    uint32_t v = last_;
    // At 0 percent every value is a fresh draw from [0, max_residual_]; at 100 percent none is,
    // and all values stay at the initial 0.
    if (rng_() % 100 >= repeat_percent_) v = static_cast<uint32_t>(rng_() % (max_residual_ + 1));
    last_ = v;
    tokens_.emplace_back(static_cast<uint32_t>(histogram), v);
    return v;
  }
  std::mt19937 rng_;
  uint32_t max_residual_;
  uint32_t repeat_percent_;
  uint32_t last_ = 0;
  TokenStream tokens_;
};

struct TestStreamOptions {
  uint32_t seed = 1;
  uint32_t max_residual = 40;
  uint32_t repeat_percent = 0;
  int lz77_method = 0;
  bool force_prefix = false;
  // Passed to the channel decoder, so with a tree that splits on the stream index it must equal
  // the index used when reading.
  uint32_t stream_index = 0;
  ModularChannelLimits limits;
};

// Emits nodes in vector order, using contexts 0 to 5. Context 1 carries property + 1, which leaves
// 0 free to mark a leaf.
inline std::vector<Token> TreeTokens(const MaTree& tree) {
  std::vector<Token> tokens;
  for (const MaTreeNode& node : tree) {
    if (node.property >= 0) {
      tokens.emplace_back(1, static_cast<uint32_t>(node.property + 1));
      tokens.emplace_back(0, PackSignedForTest(node.splitval));
    } else {
      tokens.emplace_back(1, 0);
      tokens.emplace_back(2, node.predictor);
      tokens.emplace_back(3, PackSignedForTest(static_cast<int32_t>(node.offset)));
      // Splits the multiplier into a power of two and an odd factor: 12 gives e = 2 and (12 >> 2)
      // - 1 = 2, and (2 + 1) << 2 restores it. A multiplier of 0 is not allowed, since
      // __builtin_ctz(0) is undefined.
      const uint32_t e = static_cast<uint32_t>(__builtin_ctz(node.multiplier));
      tokens.emplace_back(4, e);
      tokens.emplace_back(5, (node.multiplier >> e) - 1);
    }
  }
  return tokens;
}

// Writes the code description first and then the tokens coded with it. The builder receives the
// streams by pointer, so emission must use streams[0] with the tables and context map built from
// it.
inline bool WriteCode(size_t num_contexts, TokenStream tokens, const TestStreamOptions& options,
                      uint64_t width, BitWriter* writer) {
  EntropyEncodingOptions entropy;
  entropy.lz77_method = options.lz77_method;
  entropy.force_prefix = options.force_prefix;
  entropy.image_widths = {static_cast<size_t>(width)};
  std::vector<TokenStream> streams = {std::move(tokens)};
  EntropyEncodingTables tables;
  std::vector<uint8_t> context_map;
  if (!BuildEntropyCode(Heap(), entropy, num_contexts, &streams, &tables, &context_map,
                        writer, 0, nullptr)
           .ok()) {
    return false;
  }
  return EmitTokenStream(streams[0], tables, context_map, 0, writer, 0, nullptr).ok();
}

struct TestStream {
  std::vector<uint8_t> bytes;
  // The image before its transforms are undone, and after.
  ModularImage decoded;
  ModularImage undone;
};

// `image` holds the caller's channel sizes; its samples are ignored.
inline bool MakeModularStream(const ModularImage& image, ModularGroupHeader header,
                              const MaTree& tree, const TestStreamOptions& options,
                              TestStream* out) {
  auto cloned = image.Clone();
  if (!cloned.ok()) return false;
  ModularImage work = std::move(cloned).value();
  // Transforms are applied to the copy in work; the header written later keeps the caller's own
  // list.
  work.transforms = header.transforms;
  for (ModularTransform& transform : work.transforms) {
    if (!MetaApplyTransform(&transform, &work).ok()) return false;
  }
  size_t leaves = 0;
  for (const MaTreeNode& node : tree) leaves += node.property < 0;
  std::vector<uint8_t> identity(leaves);
  // Leaf i maps to context i, so recorded contexts are leaf numbers. An entry is one byte, which
  // limits the tree to 256 leaves.
  for (size_t i = 0; i < leaves; ++i) identity[i] = static_cast<uint8_t>(i);
  RecordingSymbols symbols(options.seed, options.max_residual, options.repeat_percent);
  BitReader unused;
  MaTreeLookupTable table;
  uint64_t width = 0;
  for (size_t c = 0; c < work.channels.size(); ++c) {
    const ModularChannel& channel = work.channels[c];
    if (channel.w == 0 || channel.h == 0) continue;
    if (c >= work.nb_meta_channels &&
        (channel.w > options.limits.max_chan_size || channel.h > options.limits.max_chan_size)) {
      // Ends the loop instead of skipping one channel: with a limit of 256, channels 300 and then
      // 100 wide both go uncoded. Meta channels are exempt from the limit.
      break;
    }
    // Comes after both checks so that only coded channels count towards the width given to the
    // entropy coder.
    width = std::max<uint64_t>(width, channel.w);
    if (!DecodeModularChannel(&symbols, &unused, identity, tree, header.wp_header, c,
                              options.stream_index, &table, &work)
             .ok()) {
      return false;
    }
  }
  BitWriter writer(work.memory_manager);
  if (!WriteBundle(&header, &writer, 0, nullptr).ok()) return false;
  if (!header.use_global_tree) {
    // The 6 matches the contexts used by TreeTokens. The tree goes before the residuals because
    // their number of contexts is its leaf count.
    if (!WriteCode(6, TreeTokens(tree), options, 0, &writer)) return false;
    if (!WriteCode(leaves, symbols.tokens(), options, width, &writer)) return false;
  }
  if (!writer.ZeroPadToByte(0, nullptr).ok()) return false;
  out->bytes.assign(writer.data(), writer.data() + writer.WrittenBytes());
  // Copied before the undo below, which works on the image in place.
  auto decoded = work.Clone();
  if (!decoded.ok()) return false;
  out->decoded = std::move(decoded).value();
  if (!UndoModularTransforms(&work, header.wp_header, nullptr).ok()) return false;
  out->undone = std::move(work);
  return true;
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_MODULAR_TEST_STREAM_H_
