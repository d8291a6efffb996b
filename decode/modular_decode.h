// SPDX-License-Identifier: BSD-3-Clause
// Modular streams: the group header, the MA tree of a stream, and decoding
// every channel of a ModularImage followed by undoing its transforms.
#ifndef DECODE_MODULAR_DECODE_H_
#define DECODE_MODULAR_DECODE_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <vog/memory_manager.h>

#include "core/bit_reader.h"
#include "core/fields.h"
#include "core/status.h"
#include "decode/entropy_code.h"
#include "decode/ma_tree.h"
#include "decode/channel_decode_options.h"
#include "decode/modular_image.h"
#include "decode/weighted_predictor.h"

namespace vog {

// Header of every modular stream. Member initialisers hold the defaults.
struct ModularGroupHeader : public HeaderBundle {
  Status VisitFields(FieldVisitor* visitor) override;

  // Use the frame's tree and code instead of reading a local one.
  bool use_global_tree = false;
  WeightedPredictorHeader wp_header;
  std::vector<ModularTransform> transforms;
};

// The two limits a modular stream decoder takes from its caller.
struct ModularChannelLimits {
  // Non-meta channels wider or taller than this are left for a later stream.
  uint64_t max_chan_size = 0xFFFFFF;
  // The group size that bounds channel shifts.
  uint64_t group_dim = 0x1FFFFFFF;
};

enum class ModularStreamKind : uint32_t {
  kGlobal = 0,
  kVarDctDc = 1,
  kModularDc = 2,
  kAcMetadata = 3,
  kQuantTable = 4,
  kModularAc = 5,
};

struct ModularStreamNumber {
  ModularStreamKind kind = ModularStreamKind::kGlobal;
  uint32_t group = 0;
  uint32_t pass = 0;
  uint32_t table = 0;
};

// The stream index (property 1) of a stream of a frame with num_dc_groups DC
// groups and num_groups groups.
uint32_t ModularStreamIndex(const ModularStreamNumber& number, uint32_t num_dc_groups,
                            uint32_t num_groups);

// Upper bound on the node count of any tree.
constexpr size_t kMaxMaTreeNodes = size_t{1} << 22;

// Reads and validates a tree of at most min(node_limit, 2^22) nodes.
Status DecodeMaTree(const VogMemoryManager* memory_manager, BitReader* reader, MaTree* tree,
                    size_t node_limit);

Status CheckGroupChannelShifts(const ModularImage& image, const ModularChannelLimits& limits);

// The frame's shared tree and entropy code; null members are absent.
struct ModularGlobalCode {
  const MaTree* tree = nullptr;
  const EntropyCodeSet* code = nullptr;
  const ContextMap* context_map = nullptr;
};

// Decodes one stream into the channels of `image`, whose sizes the caller set.
// `header` may be null (a local default header is used); it receives the
// header read. Transforms are meta-applied but not undone.
Status DecodeModularStream(BitReader* reader, ModularImage* image, ModularGroupHeader* header,
                           uint32_t stream_index, const ModularChannelLimits& limits,
                           const ModularGlobalCode& global, bool allow_truncated,
                           const ChannelDecodeOptions& options = ChannelDecodeOptions());

// DecodeModularStream, then (with undo_transforms) undoes the transforms and
// checks that the channel list is back to the caller's sizes.
Status DecodeModularImage(BitReader* reader, ModularImage* image, ModularGroupHeader* header,
                          uint32_t stream_index, const ModularChannelLimits& limits,
                          bool undo_transforms, const ModularGlobalCode& global,
                          bool allow_truncated,
                          const ChannelDecodeOptions& options = ChannelDecodeOptions());

}  // namespace vog

#endif  // DECODE_MODULAR_DECODE_H_
