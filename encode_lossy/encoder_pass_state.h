// SPDX-License-Identifier: BSD-3-Clause
// The encoder's state of one frame: the shared VarDCT state of the frame and
// everything the encoder decides and collects between reading the input and
// writing the sections.
#ifndef ENCODE_LOSSY_ENCODER_PASS_STATE_H_
#define ENCODE_LOSSY_ENCODER_PASS_STATE_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include <vog/memory_manager.h>

#include "core/ac_coefficient_image.h"
#include "core/bit_writer.h"
#include "core/encoder_statistics.h"
#include "core/image_headers.h"
#include "core/image_pack.h"
#include "core/image_plane.h"
#include "core/memory_owned.h"
#include "core/status.h"
#include "decode/shared_frame_state.h"
#include "encode_entropy/entropy_encode.h"
#include "encode_entropy/token.h"
#include "encode_lossy/coefficient_passes.h"
#include "encode_lossy/lossy_params.h"
#include "render/noise.h"
#include "render/patch_set.h"
#include "render/spline_set.h"

namespace vog {

// The AC tokens and the entropy code of one pass.
struct PassTokenData {
  // One list per group.
  std::vector<TokenStream> ac_tokens;
  std::vector<uint8_t> context_map;
  EntropyEncodingTables codes;
};

// A DC frame to encode ahead of this frame (progressive DC): the frame's
// parameters as the DC-frame path changed them, the DC level of the DC
// frame, its pixels (linear colour, already in the codestream's colour
// space) and the writer that receives the complete frame.
struct DcFrameRequest {
  const LossyParams* params = nullptr;
  uint32_t dc_level = 1;
  ImagePack* image = nullptr;
  BitWriter* writer = nullptr;
  EncoderStats* stats = nullptr;
};

// Encodes one whole frame from pixels (the frame path's trial encoder).
// Installed by the frame path, which alone can build a frame: the lossy
// tools only call it.
using DcFrameEncoder = std::function<Status(const DcFrameRequest& request)>;

// A reference-only frame to encode ahead of this frame (the patch
// reference): its parameters, the reference slot it is saved in (before
// the colour transform), its pixels (already in the codestream's colour
// space) and the writer that receives the complete frame.
struct ReferenceFrameRequest {
  const LossyParams* params = nullptr;
  uint32_t slot = 0;
  ImagePack* image = nullptr;
  BitWriter* writer = nullptr;
  EncoderStats* stats = nullptr;
};

// Encodes one reference-only frame from pixels; installed by the frame
// path as DcFrameEncoder is.
using ReferenceFrameEncoder = std::function<Status(const ReferenceFrameRequest& request)>;

struct EncoderPassState : SharedFrameState {
  // The frame is encoded one DC group at a time.
  bool streaming_mode = false;
  // This pass state computes (and the section writers write) the
  // frame-global side information: dequantization tables, quant-matrix
  // scales, block context map, the DC global section, and a fresh start of
  // the AC entropy codes.
  bool initialize_global_state = true;
  // In chunked mode, the DC group being encoded.
  uint64_t dc_group_index = 0;
  // Quantized AC coefficients, one 32-bit image per pass: one row of 65536
  // samples per group and channel.
  std::vector<MemoryManagerPtr<AcCoefficientImage>> coefficients;
  // Whether the frame core keeps the coefficients' samples once their
  // tokens are made (for a caller that renders the frame from the state
  // afterwards); otherwise their memory goes back to the system then.
  bool keep_coefficients = false;
  // Complete frames encoded before this frame (DC frames, patch reference
  // frames); written ahead of its header.
  std::vector<BitWriter> special_frames;
  PassLayout passes;
  // The frame's parameters, copied in once the input is read.
  LossyParams params;
  // One per pass.
  std::vector<PassTokenData> pass_tokens;
  // The AC histogram set of each group (chunked mode: the chunk number).
  std::vector<uint64_t> group_histogram_set;
  // Coefficient-order kinds used by the blocks encoded so far (accumulated
  // over chunks).
  uint32_t seen_order_kinds = 0;
  // Per pass, the order kinds whose custom order is written.
  std::vector<uint32_t> used_orders;
  // Multipliers of the X and B quantization matrices.
  float x_qm_multiplier = 1.0f;
  float b_qm_multiplier = 1.0f;
  // Pixel-level masking of the lossy heuristics.
  ImagePlane pixel_masking;

  // The frame's features: the noise curve, the patch dictionary and the
  // splines the decoder draws.
  NoiseCurve noise;
  PatchSet patches;
  SplineSet splines;

  // Encodes the DC frames of progressive DC; none: the frame has none.
  DcFrameEncoder encode_dc_frame;
  // Encodes the patch reference frame; none: the frame gets no patches.
  ReferenceFrameEncoder encode_reference_frame;
};

// Constructs the shared state with `manager` (and `metadata`, which may be
// set later) and puts every member above to its initial value: one pass of
// all coefficients, default parameters, empty lists.
Status InitFrameEncoderState(EncoderPassState* state, const VogMemoryManager* manager,
                             const CodestreamMetadata* metadata);

// Frees the pixel masking plane, the lists, the coefficient images and the
// shared state's planes.
void DestroyFrameEncoderState(EncoderPassState* state);

}  // namespace vog

#endif  // ENCODE_LOSSY_ENCODER_PASS_STATE_H_
