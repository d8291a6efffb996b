// SPDX-License-Identifier: BSD-3-Clause
// The decoder of one frame: reads its header and TOC, takes its sections in
// any order and grouping, decodes each once its dependencies are done,
// spreads DC and AC groups over the runner, renders through the pass state's
// pipeline and keeps a referable frame in its reference slot.
#ifndef FRAME_DECODE_FRAME_DECODER_H_
#define FRAME_DECODE_FRAME_DECODER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <deque>
#include <vector>

#include "core/bit_reader.h"
#include "core/frame_grid.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/image_pack.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "core/toc.h"
#include "decode/toc_reader.h"
#include "decode/modular_stream_decoder.h"
#include "decode/shared_frame_state.h"
#include "frame_decode/decoder_pass_state.h"

namespace vog {

// What ProcessSections says about each section it was given.
enum SectionStatus : int32_t {
  SECTION_DONE = 0,
  // Its dependencies are missing: give it again later.
  SECTION_SKIPPED = 1,
  // Already processed.
  SECTION_DUPLICATE = 2,
  // The DC-global section ran out of bytes: give it again with more.
  SECTION_PARTIAL = 3,
};

// One section handed to ProcessSections.
struct SectionInfo {
  // Over exactly the section's bytes.
  BitReader* reader = nullptr;
  // Logical section index.
  uint64_t id = 0;
  // Position in the frame's byte order (not used by the frame decoder).
  uint64_t index = 0;
};

// Bits of the reference-slot masks: 0-3 the reference slots, 4-7 the stored
// DC frames of LF levels 1 to 4.
inline constexpr uint32_t kReferenceSlotBits = 0x0F;
inline constexpr uint32_t kDcFrameBits = 0xF0;

// Progressive detail of the driver: what section processing pauses at.
enum ProgressiveDetail : uint32_t {
  kProgressiveFrames = 0,
  kProgressiveDc = 1,
  kProgressiveLastPasses = 2,
  kProgressivePasses = 3,
};

class FrameDecoder {
 public:
  FrameDecoder() = default;
  ~FrameDecoder() { Destroy(); }
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  // Binds the decoder; `runner` may be null (tasks run inline). The pass
  // state, metadata and runner are borrowed.
  Status Init(DecoderPassState* pass_state, const CodestreamMetadata* metadata,
              const ParallelRunnerHandle* runner, bool full_frame_pipeline);

  // Reads the frame header and the TOC. Fails unless the previous frame was
  // finalized; STATUS_INPUT_EXHAUSTED from either is returned as it is
  // (read again from the start with more input).
  Status InitFrame(BitReader* reader, ImagePack* output, bool is_preview);
  // Prepares the per-frame state and bookkeeping.
  Status InitFrameOutput();
  // Writes one SectionStatus per section into `statuses`.
  Status ProcessSections(const SectionInfo* sections, size_t count, int32_t* statuses);
  // Renders what is decoded so far (progressive display).
  Status Flush();
  Status FinalizeFrame();

  // The number of decoded passes at which processing pauses next; all ones
  // when there is none.
  uint64_t NextProgressiveStop() const;
  bool HasEverything() const;
  static uint32_t ReferenceSlotsWritten(const FrameHeader& header);
  uint32_t ReferenceSlotsRead() const;

  const std::vector<TocEntry>& Toc() const { return toc_; }
  uint64_t SectionSizesSum() const { return section_sizes_sum_; }
  bool HasDecodedDc() const { return dc_finalized_; }
  bool HasDecodedAll() const { return sections_done_ == toc_.size(); }
  uint32_t NumCompletePasses() const;
  void SetRenderSpotColours(bool render) { render_spot_colours_ = render; }
  void SetCoalescing(bool coalescing) { coalescing_ = coalescing; }
  // The driver's progressive choice: the detail and the sorted numbers of
  // decoded passes at which processing pauses.
  void SetProgressiveDetail(uint32_t detail, std::vector<int32_t> pause_points) {
    progressive_detail_ = detail;
    pause_points_ = std::move(pause_points);
  }

  const FrameHeader& frame_header() const { return frame_header_; }
  const FrameGrid& frame_grid() const { return frame_grid_; }

  // Frees everything the decoder holds; Init may bind it again.
  void Destroy();

 private:
  // The section decoders (section_decoders.cc).
  Status ProcessDcGlobal(BitReader* reader);
  // Reads the patches, splines and noise curve the frame's flags announce,
  // at the start of the DC-global section, into new records.
  Status DecodeFeatures(BitReader* reader);
  Status ProcessDcGroup(size_t dc_group, BitReader* reader);
  Status FinalizeDc();
  Status AllocateOutput();
  Status ProcessAcGlobal(BitReader* reader);
  Status ProcessAcGroup(size_t group, BitReader* const* readers, size_t num_passes, size_t slot,
                        bool force_draw, bool dc_only);
  // Undoes the full image's transforms and renders every group from it.
  Status FinalizeModular(bool in_place);
  // The same for the direct integer output: every group written from it.
  Status FinalizeModularDirect(bool in_place);

  Status PrepareStorage(size_t num_threads, size_t num_tasks);
  // A JPEG file being rebuilt: its size and component layout from the frame
  // (jpeg_frame_setup.cc).
  Status PrepareJpegComponents();
  // Its quantization tables from the frame's raw DCT8 table.
  Status TakeJpegQuantTables();
  // Zeroes the blocks of the groups that stored none (their sections never
  // came): the rest of the file's coefficients were stored by their groups.
  Status ClearUndecodedJpegGroups();
  bool IsBlended() const;

  DecoderPassState* pass_state_ = nullptr;
  const CodestreamMetadata* metadata_ = nullptr;
  const ParallelRunnerHandle* runner_ = nullptr;
  std::vector<TocEntry> toc_;
  // Section sizes by logical section index.
  std::vector<uint64_t> section_bytes_;
  uint64_t section_sizes_sum_ = 0;
  FrameHeader frame_header_;
  FrameGrid frame_grid_;
  ImagePack* output_ = nullptr;
  ModularStreamDecoder modular_;
  // This frame's features while its DC-global section is read; handed to
  // the pass state once the section is done.
  std::shared_ptr<PatchSet> patches_;
  std::shared_ptr<SplineSet> splines_;
  std::shared_ptr<NoiseCurve> noise_;
  bool render_spot_colours_ = true;
  bool coalescing_ = true;
  std::vector<uint8_t> processed_sections_;
  std::vector<uint8_t> decoded_passes_;
  std::vector<uint8_t> decoded_dc_groups_;
  bool dc_global_done_ = false;
  bool ac_global_done_ = false;
  bool dc_finalized_ = true;
  uint64_t sections_done_ = 0;
  bool finalized_ = true;
  bool output_allocated_ = false;
  // The caller's output buffers were mapped for writing (or there was
  // nothing to map) in this frame.
  bool output_prefaulted_ = false;
  std::vector<GroupDecodeCache> group_caches_;
  bool use_task_index_ = false;
  bool full_frame_pipeline_ = false;
  uint32_t progressive_detail_ = kProgressiveFrames;
  std::vector<int32_t> pause_points_;
};

// A piece of a caller's output buffer.
struct OutputSlice {
  uint8_t* data = nullptr;
  size_t size = 0;
};

// The caller's output buffers of the pass state (main and extra channels),
// the bytes the frame writes of each, in pieces of at most 1 MiB: what the
// frame decoder maps for writing ahead of the group tasks.
std::vector<OutputSlice> OutputPrefaultSlices(const DecoderPassState& state);

// The planes of the pass state that a VarDCT frame's DC groups write, each
// in pieces of at most 1 MiB: its DC (unless a DC frame gives it), DC
// quantization, quantization and sharpness fields, and filter strengths.
std::vector<OutputSlice> DcGroupPlaneSlices(DecoderPassState& state);

// Gives `sections`, each over its own reader in `readers` (the readers of
// exactly these sections), to ProcessSections in one call, closes every
// reader, and marks each section that came back done in `done` (one byte per
// TOC entry, by the sections' `index`), counting them in `*newly_done`.
// Fails, besides with ProcessSections, when a section read past its bytes or
// came back neither done nor skipped. The one section hand-over of the
// decoder's frame loop and of the span walk below.
Status OfferSections(FrameDecoder* decoder, std::deque<BitReader>* readers,
                     const std::vector<SectionInfo>& sections, std::vector<uint8_t>* done,
                     size_t* newly_done);

// What one ProcessSectionsInSpan call did.
struct SectionSpanResult {
  // Sections handed to the frame decoder; 0 when none lay wholly in the span.
  size_t given = 0;
  // Of them, those that came back done.
  size_t done = 0;
};

// The TOC walk of DecodeFrameFromBuffer over a span (section_walk.cc). `bytes` holds the frame's sections in byte order from
// TOC entry `first` on; `done` has one byte per TOC entry. Every section from
// `first` on that is not marked done and lies wholly in the span gets a
// reader over exactly its bytes (the walk stops at the first one that runs
// past the span's end), and all of them go to ProcessSections in one call;
// each that comes back done is marked in `done`. Fails, besides with
// ProcessSections, when a section read past its bytes or came back neither
// done nor skipped.
Status ProcessSectionsInSpan(FrameDecoder* decoder, const uint8_t* bytes, size_t size,
                             size_t first, std::vector<uint8_t>* done, SectionSpanResult* result);

// Decodes one frame that lies wholly in `bytes`: header, TOC and every
// section, then finalizes it (section_walk.cc). `header_out` (may be null)
// receives the frame header. STATUS_ERROR for a section past the buffer or
// left undone. `consumed` (may be null) receives the frame's length in
// bytes, so that frames that follow it in `bytes` can be decoded in turn.
Status DecodeFrameFromBuffer(DecoderPassState* pass_state, const ParallelRunnerHandle* runner,
                             const uint8_t* bytes, size_t length, FrameHeader* header_out,
                             ImagePack* output, const CodestreamMetadata* metadata,
                             bool full_frame_pipeline, size_t* consumed = nullptr);

}  // namespace vog

#endif  // FRAME_DECODE_FRAME_DECODER_H_
