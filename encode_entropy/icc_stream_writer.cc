// SPDX-License-Identifier: BSD-3-Clause
// Compressed ICC stream writing.
#include "encode_entropy/icc_stream_writer.h"

#include <vector>

#include "core/fields.h"
#include "core/icc_predict.h"
#include "core/padded_bytes.h"
#include "encode_entropy/entropy_encode.h"

namespace vog {

// Turns a profile into its predicted form, writes that form's size, then codes its bytes as one
// token stream. Each token's context comes from the byte's position and the two encoded bytes
// before it. The entropy code has to be built before the tokens are emitted, since emission uses
// its tables and context map.
int IccLz77Method(size_t encoded_size) {
  // Small encoded profiles get the slower optimal parse.
  return encoded_size < 4096 ? 3 : 2;
}

Status WriteIccStream(const uint8_t* icc, size_t size, BitWriter* writer, size_t layer,
                      EncoderStats* stats) {
  if (size == 0) return VOG_FAILURE("empty ICC profile");
  PaddedBytes encoded(writer->manager());
  VOG_RETURN_IF_ERROR(PredictIccProfile(icc, size, &encoded));
  // What the reader refuses is not written.
  if (encoded.size() > kMaxIccSize || size + 65536 < encoded.size()) {
    // The second test allows 65536 bytes of growth: for a 100-byte profile, 65637 encoded bytes
    // fail it. Nothing has been written to `writer` yet.
    return VOG_FAILURE("encoded ICC profile of %zu bytes", encoded.size());
  }
  VOG_RETURN_IF_ERROR(writer->WriteBounded(128, layer, stats, [&]() {
    return WriteU64(encoded.size(), writer);
  }));
  std::vector<TokenStream> streams(1);
  streams[0].reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    // Neighbours before the start count as 0: at i = 1, b1 is encoded[0] and b2 is 0.
    const uint8_t b1 = i >= 1 ? encoded[i - 1] : 0;
    const uint8_t b2 = i >= 2 ? encoded[i - 2] : 0;
    streams[0].emplace_back(IccByteContext(i, b1, b2), encoded[i]);
  }
  EntropyEncodingOptions options;
  options.clustering = 2;
  options.hybrid_integer_method = 4;
  options.lz77_method = IccLz77Method(encoded.size());
  options.ans_shift_search = 2;
  options.force_prefix = true;
  options.init_global_state = true;
  EntropyEncodingTables tables;
  std::vector<uint8_t> context_map;
  VOG_RETURN_IF_ERROR(BuildEntropyCode(writer->manager(), options, kNumIccContexts, &streams,
                                       &tables, &context_map, writer, layer, stats)
                          .status());
  return EmitTokenStream(streams[0], tables, context_map, 0, writer, layer, stats);
}

}  // namespace vog
