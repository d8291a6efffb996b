// SPDX-License-Identifier: BSD-3-Clause
// The frame decoder: header and TOC, sections in any order and grouping
// handed to the section decoders (section_decoders.cc), DC and AC group
// tasks over the runner, flushes, and reference slots.
#include "frame_decode/frame_decoder.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <utility>

#include "core/huge_pages.h"
#include "decode/dequant_tables.h"
#include "decode/shared_frame_state.h"
#include "render/patch_set.h"

namespace vog {
namespace {

// Takes a frame from its header to finished pixels. Init binds the decoder, InitFrame reads the
// header and TOC, InitFrameOutput sizes the state and opens the frame, ProcessSections may then be
// called repeatedly, Flush shows what is there so far, and FinalizeFrame closes the frame. Within
// ProcessSections the DC-global section comes first, then the DC groups, the pipeline, the
// AC-global section and the AC groups, as far as the data given so far allows. The marks per
// section, DC group and group carry the progress from one call to the next.
constexpr size_t kNotGiven = SIZE_MAX;

// The result of a loop of group tasks. The sections they read are whole, so
// a task that ran out of bytes read past the end of its section: the frame
// is damaged, and no more input would mend it. Every other failure is
// passed up as it is.
Status GroupTasksResult(const Status& result) {
  if (result.IsInputExhausted()) return VOG_FAILURE("a group read past the end of its section");
  return result;
}

// The caller's output buffers in pieces of this many bytes, one task each.
constexpr size_t kPrefaultSliceBytes = size_t{1} << 20;

}  // namespace

// Cuts the main output and the extra outputs into independent pieces: a buffer of 2.5 MiB gives
// slices of 1, 1 and 0.5 MiB.
std::vector<OutputSlice> OutputPrefaultSlices(const DecoderPassState& state) {
  std::vector<OutputSlice> slices;
  auto add = [&](const ImageOutputTarget& target) {
    if (target.buffer == nullptr) return;
    uint8_t* bytes = static_cast<uint8_t*>(target.buffer);
    // Neither more than will be written nor more than the buffer holds is touched; if either is
    // zero the loop adds nothing.
    const size_t size = std::min(target.written_bytes, target.buffer_size);
    for (size_t at = 0; at < size; at += kPrefaultSliceBytes) {
      slices.push_back(OutputSlice{bytes + at, std::min(kPrefaultSliceBytes, size - at)});
    }
  };
  add(state.main_output);
  for (const ImageOutputTarget& target : state.extra_outputs) add(target);
  return slices;
}

// The same cutting for the planes that DC groups fill. The slices point into the planes, so these
// must not be reallocated while the slices are in use.
std::vector<OutputSlice> DcGroupPlaneSlices(DecoderPassState& state) {
  std::vector<OutputSlice> slices;
  auto add = [&](ImagePlane& plane) {
    // A plane without storage or rows has no first row to point at.
    if (!plane.HasStorage() || plane.allocated_ysize() == 0) return;
    uint8_t* bytes = plane.ByteRow(0);
    // Whole allocated rows are taken, including what lies beyond the visible width and height.
    const size_t size = plane.bytes_per_row() * plane.allocated_ysize();
    for (size_t at = 0; at < size; at += kPrefaultSliceBytes) {
      slices.push_back(OutputSlice{bytes + at, std::min(kPrefaultSliceBytes, size - at)});
    }
  };
  SharedFrameState* shared = state.shared;
  // A DC taken from a DC frame is written by that frame, not by the groups.
  if (shared->dc == &shared->dc_storage) {
    for (ImagePlane& plane : shared->dc_storage.planes) add(plane);
  }
  add(shared->quant_dc);
  add(shared->raw_quant_field);
  add(shared->epf_sharpness);
  add(state.inverse_sigma);
  return slices;
}

Status FrameDecoder::Init(DecoderPassState* pass_state, const CodestreamMetadata* metadata,
                          const ParallelRunnerHandle* runner, bool full_frame_pipeline) {
  pass_state_ = pass_state;
  metadata_ = metadata;
  runner_ = runner;
  full_frame_pipeline_ = full_frame_pipeline;
  frame_header_ = FrameHeader(metadata);
  render_spot_colours_ = true;
  coalescing_ = true;
  // A decoder without a frame counts as finalized, which is what InitFrame asks for before it
  // reads the first one.
  finalized_ = true;
  dc_finalized_ = true;
  output_allocated_ = false;
  use_task_index_ = false;
  progressive_detail_ = kProgressiveFrames;
  sections_done_ = 0;
  section_sizes_sum_ = 0;
  toc_.clear();
  section_bytes_.clear();
  processed_sections_.clear();
  decoded_passes_.clear();
  decoded_dc_groups_.clear();
  group_caches_.clear();
  pause_points_.clear();
  return modular_.Init(pass_state->memory_manager());
}

// Gives up what was held for frames. The pass state, metadata and runner are plain pointers to the
// caller's objects and are left as they are.
void FrameDecoder::Destroy() {
  pause_points_.clear();
  group_caches_.clear();
  processed_sections_.clear();
  decoded_passes_.clear();
  decoded_dc_groups_.clear();
  modular_.Destroy();
  patches_.reset();
  splines_.reset();
  noise_.reset();
  frame_header_.name.clear();
  toc_.clear();
}

// Reads only the header and TOC and leaves `finalized_` set. A call that ran out of input can
// therefore be repeated, and sections are refused until InitFrameOutput has run.
Status FrameDecoder::InitFrame(BitReader* reader, ImagePack* output, bool is_preview) {
  output_ = output;
  if (!finalized_) return VOG_FAILURE("the previous frame was not finalized");
  if (pass_state_ == nullptr || output == nullptr) return VOG_FAILURE("frame decoder not bound");
  // Each frame starts from fresh dequantization tables, so none set by an earlier frame carry
  // over; the quantizer is then pointed at them.
  pass_state_->shared->dequant = DequantizationTables();
  pass_state_->shared->quantizer.set_tables(&pass_state_->shared->dequant);
  // Set before the header is read, so that the reading can take it into account.
  frame_header_.is_preview = is_preview;
  if (frame_header_.metadata == nullptr) return VOG_FAILURE("frame header without metadata");
  VOG_RETURN_IF_ERROR(ReadFrameHeader(reader, &frame_header_));
  frame_grid_ = FrameGridFromHeader(frame_header_);

  output->colour() = ThreePlaneImage();
  output->extra_channels().clear();
  output->duration = frame_header_.animation_frame.duration;

  const uint64_t num_passes = frame_header_.passes.num_passes;
  const uint64_t entries = TocEntryCount(frame_grid_.num_groups, frame_grid_.num_dc_groups,
                                         num_passes);
  // Checked before ReadToc is handed the count, so a huge frame cannot ask for an unbounded table.
  if (entries > kMaxTocEntries) return VOG_FAILURE("%llu sections", (unsigned long long)entries);
  std::vector<uint32_t> sizes;
  std::vector<uint32_t> permutation;
  VOG_RETURN_IF_ERROR(ReadToc(output->manager(), static_cast<size_t>(entries), reader, &sizes,
                              &permutation));
  VOG_RETURN_IF_ERROR(MakeTocEntries(sizes, permutation, &toc_, &section_sizes_sum_));
  // Sizes are stored by section id, since the TOC may list the sections in another order. They
  // later serve to estimate how long a group takes.
  section_bytes_.assign(toc_.size(), 0);
  for (const TocEntry& entry : toc_) {
    if (entry.id < section_bytes_.size()) section_bytes_[entry.id] = entry.size;
  }
  // Sections begin on whole bytes, so the position after the TOC must be one too.
  if (reader->TotalBitsConsumed() % 8 != 0) return VOG_FAILURE("TOC ends off a byte boundary");
  if (toc_.empty()) return VOG_FAILURE("empty TOC");
  const uint64_t header_bytes = reader->TotalBitsConsumed() / 8;
  // Written as a subtraction so that the test itself cannot overflow; header plus sections then
  // fit in 64 bits.
  if (section_sizes_sum_ > UINT64_MAX - header_bytes) return VOG_FAILURE("frame size overflows");
  // The frame counters (they seed the noise) move only once the whole
  // header and TOC are read: a TOC cut short is read again from the frame
  // header on, and must not count the frame twice.
  const bool displayed = frame_header_.is_last || frame_header_.animation_frame.duration > 0;
  const bool layer = frame_header_.frame_type == FrameType::kRegular ||
                     frame_header_.frame_type == FrameType::kSkipProgressive;
  // From (0, 0), two frames that are not shown give (0, 1) and (0, 2) for the visible and
  // non-visible index; a shown layer then gives (1, 0).
  if (!is_preview && displayed && layer) {
    ++pass_state_->visible_frame_index;
    pass_state_->non_visible_frame_index = 0;
  } else {
    ++pass_state_->non_visible_frame_index;
  }
  if (!frame_header_.IsModular() &&
      !HasNoChromaSubsampling(frame_header_.chroma_subsampling) &&
      (frame_header_.flags & kFrameFlagSkipAdaptiveLfSmoothing) == 0) {
    return VOG_FAILURE("chroma subsampling with adaptive DC smoothing");
  }
  return STATUS_OK;
}

// Opens the frame for sections. The shared state is set up before the pass state, and `finalized_`
// is cleared only after the steps that can fail, so a failure here leaves the frame closed.
Status FrameDecoder::InitFrameOutput() {
  VOG_RETURN_IF_ERROR(InitSharedFrameState(frame_header_, pass_state_->shared, 0));
  VOG_RETURN_IF_ERROR(InitDecoderPassState(pass_state_, frame_header_));
  modular_.SetFrameGrid(frame_grid_);
  if (output_->jpeg_data != nullptr) VOG_RETURN_IF_ERROR(PrepareJpegComponents());
  if (frame_header_.IsModular() && frame_header_.restoration_filter.epf_iters > 0) {
    // The same value for every block: set once here, on the driving thread,
    // instead of by every DC-group task over the whole shared plane.
    ImagePlane& sigma = pass_state_->inverse_sigma;
    const float value =
        -1.17157292f / frame_header_.restoration_filter.epf_sigma_for_modular;
    for (size_t y = 0; y < sigma.ysize(); ++y) {
      std::fill_n(sigma.Row<float>(y), sigma.xsize(), value);
    }
  }
  dc_global_done_ = false;
  ac_global_done_ = false;
  dc_finalized_ = false;
  finalized_ = false;
  sections_done_ = 0;
  decoded_dc_groups_.assign(frame_grid_.num_dc_groups, 0);
  // Holds the number of passes decoded for each group, not a flag; the next pass to read is the
  // one with that index.
  decoded_passes_.assign(frame_grid_.num_groups, 0);
  processed_sections_.assign(toc_.size(), 0);
  output_allocated_ = false;
  output_prefaulted_ = false;
  return STATUS_OK;
}

// Does as much as the given sections and those of earlier calls permit. `statuses` needs room for
// `count` entries; one left at SECTION_SKIPPED was not used and must be given again.
Status FrameDecoder::ProcessSections(const SectionInfo* sections, size_t count,
                                     int32_t* statuses) {
  if (count == 0) return STATUS_OK;
  if (finalized_) return VOG_FAILURE("sections for a frame that is not open");
  const size_t num_dc = frame_grid_.num_dc_groups;
  const size_t num_groups = frame_grid_.num_groups;
  const size_t num_passes = frame_header_.passes.num_passes;
  for (size_t i = 0; i < count; ++i) statuses[i] = SECTION_SKIPPED;

  // These tables map each part of the frame to its index in `sections`, or to kNotGiven when this
  // call lacks it.
  std::vector<size_t> dc_group_section(num_dc, kNotGiven);
  std::vector<size_t> ac_section(num_groups * num_passes, kNotGiven);
  std::vector<size_t> desired_passes(num_groups, 0);
  size_t dc_global_section = kNotGiven;
  size_t ac_global_section = kNotGiven;

  // With one group and one pass a single section holds all the parts in a row. All four roles then
  // name section 0, and its one reader moves on from part to part, which makes the order of the
  // steps below essential.
  const bool single = num_groups == 1 && num_passes == 1;
  if (single) {
    if (count != 1 || sections[0].id != 0) {
      return VOG_FAILURE("a single-section frame takes exactly section 0");
    }
    if (processed_sections_[0]) {
      statuses[0] = SECTION_DUPLICATE;
    } else {
      processed_sections_[0] = 1;
      dc_global_section = 0;
      dc_group_section[0] = 0;
      ac_global_section = 0;
      ac_section[0] = 0;
      desired_passes[0] = 1;
    }
  } else {
    for (size_t i = 0; i < count; ++i) {
      const uint64_t id = sections[i].id;
      if (id >= toc_.size()) return VOG_FAILURE("section id %llu", (unsigned long long)id);
      if (processed_sections_[id]) {
        statuses[i] = SECTION_DUPLICATE;
        continue;
      }
      if (id == 0) {
        dc_global_section = i;
      } else if (id <= num_dc) {
        dc_group_section[id - 1] = i;
      } else if (id == num_dc + 1) {
        ac_global_section = i;
      } else {
        // AC sections run pass by pass. With 1 DC group and 6 groups, ids 3 to 8 are pass 0 and 9
        // to 14 are pass 1; id 10 gives a = 7, so pass 1, group 1.
        const uint64_t a = id - num_dc - 2;
        const uint64_t pass = a / num_groups;
        if (pass >= num_passes) return VOG_FAILURE("AC pass %llu", (unsigned long long)pass);
        ac_section[pass * num_groups + a % num_groups] = i;
      }
      // Marked at once, so a second copy of the section within the same call is reported as a
      // duplicate too.
      processed_sections_[id] = 1;
    }
    for (size_t g = 0; g < num_groups; ++g) {
      // Passes are decoded in order without gaps. If pass 0 is done and pass 2 arrives without
      // pass 1, nothing is desired for the group and pass 2 stays skipped for a later call.
      size_t p = decoded_passes_[g];
      while (p < num_passes && ac_section[p * num_groups + g] != kNotGiven) ++p;
      desired_passes[g] = p - decoded_passes_[g];
    }
  }

  // Marks of sections that were skipped or partial are cleared at the end,
  // so that they can be given again.
  auto finish = [&]() -> Status {
    for (size_t i = 0; i < count; ++i) {
      if (statuses[i] == SECTION_DONE) {
        ++sections_done_;
      } else if (statuses[i] == SECTION_SKIPPED || statuses[i] == SECTION_PARTIAL) {
        processed_sections_[sections[i].id] = 0;
      }
    }
    return STATUS_OK;
  };

  if (dc_global_section != kNotGiven) {
    const Status r = ProcessDcGlobal(sections[dc_global_section].reader);
    // A positive code ends the call as a failure. Another result that is not OK marks the section
    // partial, and the caller may give it again.
    if (r.code() > 0) return r;
    statuses[dc_global_section] = r.ok() ? SECTION_DONE : SECTION_PARTIAL;
    if (!r.ok()) {
      // Nothing that needs the DC-global section can run in this call.
      return finish();
    }
  }

  if (dc_global_done_) {
    // The caller's buffers are mapped for writing once per frame, as tasks
    // of the same loop as the DC groups: threads the DC groups leave idle
    // do it, and the group tasks later write to mapped pages instead of
    // taking one fault per page.
    // The frame's own planes that the DC groups write (a VarDCT frame's DC,
    // quantization and filter fields) come first: their pages are mapped
    // while the DC groups still read their entropy-coded samples.
    std::vector<OutputSlice> slices;
    size_t frame_slices = 0;
    if (!output_prefaulted_) {
      // Set before the work is done, so later calls for this frame do not touch the pages again.
      output_prefaulted_ = true;
      if (!frame_header_.IsModular()) {
        slices = DcGroupPlaneSlices(*pass_state_);
        frame_slices = slices.size();
      }
      if (output_->jpeg_data == nullptr) {
        const std::vector<OutputSlice> outputs = OutputPrefaultSlices(*pass_state_);
        slices.insert(slices.end(), outputs.begin(), outputs.end());
      }
    }
    // A single DC group (every frame below 2048 × 2048 pixels) without
    // slices runs here: waking the runner's threads for one task costs more
    // than it saves.
    size_t dc_given = 0;
    for (size_t d = 0; d < num_dc; ++d) dc_given += dc_group_section[d] != kNotGiven ? 1 : 0;
    // Every DC group gets a task, even one whose section is missing; that task returns at once.
    // This keeps the mapping from task number to group a plain offset.
    const size_t tasks = num_dc + slices.size();
    const Status r = RunTasks(
        runner_ != nullptr && dc_given + slices.size() > 1 ? *runner_ : ParallelRunnerHandle(),
        static_cast<uint32_t>(tasks),
        [&](uint32_t task, size_t) -> Status {
          // Tasks: the frame's plane slices, the DC groups, the output slices.
          if (task < frame_slices || task >= frame_slices + num_dc) {
            // With 3 plane slices and 2 DC groups, tasks 0 to 2 are slices 0 to 2, tasks 3 and 4
            // are the groups, and task 5 is slice 5 - 2 = 3, the first output slice.
            const OutputSlice& slice = slices[task < frame_slices ? task : task - num_dc];
            PrefaultForWrite(slice.data, slice.size);
            return STATUS_OK;
          }
          const size_t d = task - frame_slices;
          const size_t s = dc_group_section[d];
          if (s == kNotGiven) return STATUS_OK;
          VOG_RETURN_IF_ERROR(ProcessDcGroup(d, sections[s].reader));
          // In the single-section frame the section is done only after
          // its last part.
          if (!single) statuses[s] = SECTION_DONE;
          return STATUS_OK;
        });
    VOG_RETURN_IF_ERROR(GroupTasksResult(r));
  }

  // The DC groups may have come over several calls, so the kept marks are asked, not the sections
  // of this call.
  const bool all_dc = dc_global_done_ &&
                      std::all_of(decoded_dc_groups_.begin(), decoded_dc_groups_.end(),
                                  [](uint8_t done) { return done != 0; });
  if (all_dc && !dc_finalized_) {
    const uint32_t options = (full_frame_pipeline_ ? kPipelineFullFrame : 0) |
                             (coalescing_ ? kPipelineCoalescing : 0) |
                             (render_spot_colours_ ? kPipelineRenderSpotColours : 0) |
                             kPipelineRenderNoise;
    VOG_RETURN_IF_ERROR(
        pass_state_->BuildRenderPipeline(frame_header_, *metadata_, output_, options));
    VOG_RETURN_IF_ERROR(FinalizeDc());
    VOG_RETURN_IF_ERROR(AllocateOutput());
    // Stops once the DC is complete so that the caller can flush a first image. AC sections given
    // in this call stay skipped and are to be given again.
    if (progressive_detail_ >= kProgressiveDc) return finish();
  }

  // The AC-global section waits for the finished DC, even when it was given earlier in the file or
  // the call.
  if (dc_finalized_ && ac_global_section != kNotGiven && !ac_global_done_) {
    VOG_RETURN_IF_ERROR(ProcessAcGlobal(sections[ac_global_section].reader));
    if (!single) statuses[ac_global_section] = SECTION_DONE;
  }

  if (progressive_detail_ >= kProgressiveLastPasses) {
    // Holds the groups at the next pause point. A group with 1 pass decoded and 3 more given, with
    // the stop at 2, decodes one now; the other two sections stay skipped.
    const uint64_t stop = NextProgressiveStop();
    for (size_t g = 0; g < num_groups; ++g) {
      const uint64_t room = stop - decoded_passes_[g];
      desired_passes[g] = static_cast<size_t>(std::min<uint64_t>(desired_passes[g], room));
    }
  }

  if (ac_global_done_) {
    // The groups to decode, largest first: a group's bytes are a fair guess
    // at its decoding time, and the longest tasks started first leave the
    // threads least idle at the end of the frame.
    std::vector<uint32_t> order;
    std::vector<uint64_t> bytes(num_groups, 0);
    for (size_t g = 0; g < num_groups; ++g) {
      if (desired_passes[g] == 0) continue;
      // A group drawn earlier with fewer passes has to be drawn again, so its done mark is cleared
      // before the tasks start.
      if (pass_state_->render_pipeline != nullptr) pass_state_->render_pipeline->ClearDone(g);
      if (pass_state_->ycbcr_output != nullptr) pass_state_->ycbcr_output->ClearDone(g);
      order.push_back(static_cast<uint32_t>(g));
      for (size_t p = decoded_passes_[g]; p < decoded_passes_[g] + desired_passes[g]; ++p) {
        const size_t id = single ? 0 : num_dc + 2 + p * num_groups + g;
        if (id < section_bytes_.size()) bytes[g] += section_bytes_[id];
      }
    }
    // A stable sort keeps groups of equal size in group order.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return bytes[a] > bytes[b]; });
    // When these groups complete the frame, a task that finds none left to
    // start lets the group planes go as their groups end.
    bool completes_frame = true;
    // Groups without new sections are looked at as well: one of them still short of passes means
    // that the frame will not be complete after this call.
    for (size_t g = 0; g < num_groups; ++g) {
      if (decoded_passes_[g] + desired_passes[g] < num_passes) completes_frame = false;
    }
    // Relaxed order is enough, as this is a bare count and no other data is handed over through
    // it.
    std::atomic<size_t> started{0};
    // A single group runs without the runner, on the calling thread.
    const Status r = RunTasksOrInline(
        order.size() > 1 ? runner_ : nullptr, static_cast<uint32_t>(order.size()),
        [&](size_t threads) { return PrepareStorage(threads, num_groups); },
        [&](uint32_t task, size_t thread) -> Status {
          const uint32_t g = order[task];
          const size_t n = desired_passes[g];
          if (n == 0) return STATUS_OK;
          BitReader* readers[Passes::kMaxPasses];
          const size_t first = decoded_passes_[g];
          for (size_t p = 0; p < n; ++p) {
            // The readers are handed over in pass order, beginning with the first pass this group
            // has not decoded.
            readers[p] = sections[ac_section[(first + p) * num_groups + g]].reader;
          }
          // The slot picks the storage of this task and must match what PrepareStorage decided:
          // the group when there are more threads than groups, otherwise the thread.
          const size_t slot = use_task_index_ ? g : thread;
          started.fetch_add(1, std::memory_order_relaxed);
          VOG_RETURN_IF_ERROR(ProcessAcGroup(g, readers, n, slot, false, false));
          for (size_t p = 0; p < n; ++p) {
            // A section belongs to one group, so no two tasks write the same status.
            statuses[ac_section[(first + p) * num_groups + g]] = SECTION_DONE;
          }
          // Once the last group has started, this thread will get no further one. Tasks that end
          // before that point keep their storage for the next group.
          if (completes_frame && started.load(std::memory_order_relaxed) == order.size()) {
            modular_.StopKeepingGroupPlanes();
            // This thread's pipeline buffers go too, while other threads
            // finish their last groups: the next preparation makes them
            // again.
            if (!use_task_index_ && pass_state_->render_pipeline != nullptr) {
              pass_state_->render_pipeline->ReleaseThreadBuffers(slot);
            }
          }
          return STATUS_OK;
        });
    VOG_RETURN_IF_ERROR(GroupTasksResult(r));
  }
  return finish();
}

// Makes one slot per thread or per group, whichever are fewer: 16 threads and 4 groups give 4
// slots indexed by group, 4 threads and 100 groups give 4 slots indexed by thread.
Status FrameDecoder::PrepareStorage(size_t num_threads, size_t num_tasks) {
  const size_t slots = std::min(num_threads, num_tasks);
  use_task_index_ = num_threads > num_tasks;
  // Caches are only added, so those made by an earlier call are used again; Init and Destroy drop
  // them.
  if (group_caches_.size() < slots) {
    VOG_ASSIGN_OR_RETURN(std::vector<GroupDecodeCache> more,
                         AllocateGroupDecodeCaches(pass_state_->memory_manager(),
                                                   slots - group_caches_.size()));
    for (GroupDecodeCache& cache : more) group_caches_.push_back(std::move(cache));
  }
  // One output path is prepared, the first that exists: integer output, then YCbCr output, then
  // the render pipeline, which must be there if the other two are not.
  if (pass_state_->integer_output != nullptr) {
    return pass_state_->integer_output->PrepareForThreads(slots);
  }
  if (pass_state_->ycbcr_output != nullptr) {
    return pass_state_->ycbcr_output->PrepareForThreads(slots);
  }
  const bool by_group = modular_.UsesFullImage() &&
                        (!frame_header_.IsModular() || (frame_header_.flags & kFrameFlagNoise) != 0);
  return pass_state_->render_pipeline->PrepareForThreads(slots, by_group);
}

// True unless the frame simply replaces the whole image; one extra channel with another blend mode
// is enough.
bool FrameDecoder::IsBlended() const {
  if (frame_header_.custom_size_or_origin) return true;
  if (frame_header_.blending_info.mode != BlendMode::kReplace) return true;
  for (const BlendingInfo& info : frame_header_.extra_channel_blending_info) {
    if (info.mode != BlendMode::kReplace) return true;
  }
  return false;
}

// Draws the frame from the passes decoded so far without closing it, so more sections can follow.
// It needs the finished DC, the least from which a group can be drawn.
Status FrameDecoder::Flush() {
  if (IsBlended() && !finalized_) return VOG_FAILURE("flush of a blended frame");
  // Such a frame is not shown early; the call succeeds and draws nothing.
  if (frame_header_.frame_type == FrameType::kSkipProgressive && !finalized_) return STATUS_OK;
  if (output_->jpeg_data != nullptr) return STATUS_OK;
  if ((pass_state_->render_pipeline == nullptr && pass_state_->integer_output == nullptr &&
       pass_state_->ycbcr_output == nullptr) ||
      !dc_finalized_) {
    return VOG_FAILURE("flush before the DC is complete");
  }
  VOG_RETURN_IF_ERROR(AllocateOutput());
  const size_t num_groups = frame_grid_.num_groups;
  const size_t num_passes = frame_header_.passes.num_passes;
  bool incomplete = false;
  for (size_t g = 0; g < num_groups; ++g) {
    if (decoded_passes_[g] < num_passes) {
      if (pass_state_->render_pipeline != nullptr) pass_state_->render_pipeline->ClearDone(g);
      if (pass_state_->ycbcr_output != nullptr) pass_state_->ycbcr_output->ClearDone(g);
      incomplete = true;
    }
  }
  if (incomplete) {
    const Status r = RunTasksOrInline(
        runner_, static_cast<uint32_t>(num_groups),
        [&](size_t threads) { return PrepareStorage(threads, num_groups); },
        [&](uint32_t g, size_t thread) -> Status {
          // A group with all its passes has its final pixels already, so only the incomplete ones
          // are drawn again.
          if (decoded_passes_[g] == num_passes) return STATUS_OK;
          const size_t slot = use_task_index_ ? g : thread;
          // No readers and no passes: the group is drawn from what it has gathered. The last
          // argument tells that the AC-global section has not been decoded yet.
          return ProcessAcGroup(g, nullptr, 0, slot, true, !ac_global_done_);
        });
    VOG_RETURN_IF_ERROR(GroupTasksResult(r));
  }
  // Passes false while the frame is open, where FinalizeFrame passes true for the last time.
  return FinalizeModular(finalized_);
}

Status FrameDecoder::FinalizeFrame() {
  if (finalized_) return VOG_FAILURE("frame finalized twice");
  // Set before the steps that can fail, so that after an error the frame is still closed and
  // InitFrame can begin another.
  finalized_ = true;
  modular_.ReleaseGroupPlanes();
  // With JPEG output there are no pixels to finish or to keep as a reference, so the rest is left
  // out.
  if (output_->jpeg_data != nullptr) return ClearUndecodedJpegGroups();
  VOG_RETURN_IF_ERROR(FinalizeModular(true));
  if (frame_header_.CanBeReferenced()) {
    const uint32_t slot = frame_header_.save_as_reference;
    if (slot >= kNumReferenceSlots) return VOG_FAILURE("reference slot %u", slot);
    ReferenceSlot& target = pass_state_->shared->reference_slots[slot];
    if (pass_state_->frame_for_reference != nullptr) {
      // The image moves into the slot without a copy. The pass state then gets a new, empty one,
      // so that the next frame does not write into the saved reference.
      target.image = std::move(pass_state_->frame_for_reference);
      pass_state_->frame_for_reference.reset(new (std::nothrow) ImagePack(
          pass_state_->memory_manager(), &metadata_->image_metadata));
      if (pass_state_->frame_for_reference == nullptr) {
        return VOG_FAILURE("reference image allocation");
      }
    }
    // Kept with the slot because patches may only draw from images saved before the colour
    // transform.
    target.saved_before_colour_transform = frame_header_.save_before_colour_transform;
  }
  return STATUS_OK;
}

// Gives the first pause point beyond the passes complete in every group, which needs
// `pause_points_` in ascending order. With points 1 and 3, 0 complete passes give 1, 1 gives 3,
// and 3 gives the largest value, meaning no stop.
uint64_t FrameDecoder::NextProgressiveStop() const {
  if (pause_points_.empty()) return ~uint64_t{0};
  const int32_t m = static_cast<int32_t>(NumCompletePasses());
  const auto it = std::upper_bound(pause_points_.begin(), pause_points_.end(), m);
  if (it == pause_points_.end()) return ~uint64_t{0};
  return static_cast<uint64_t>(static_cast<int64_t>(*it));
}

// Both global sections, each DC group and all passes of each group must be decoded; the finalizing
// steps are not asked about.
bool FrameDecoder::HasEverything() const {
  if (!dc_global_done_ || !ac_global_done_) return false;
  for (uint8_t done : decoded_dc_groups_) {
    if (!done) return false;
  }
  for (uint8_t passes : decoded_passes_) {
    if (passes < frame_header_.passes.num_passes) return false;
  }
  return true;
}

// Returns a bit mask: bits 0 to 3 are the reference slots, bits 4 to 7 the DC frames of levels 1
// to 4. A level outside that range writes nothing.
uint32_t FrameDecoder::ReferenceSlotsWritten(const FrameHeader& header) {
  if (header.frame_type == FrameType::kLfFrame) {
    return header.lf_level >= 1 && header.lf_level <= 4 ? 16u << (header.lf_level - 1) : 0;
  }
  if (header.is_last) return 0;
  // A frame with a duration that names slot 0 is not kept. With duration 0 it is, and slot 2 gives
  // the mask 4.
  if (header.animation_frame.duration == 0 || header.save_as_reference != 0) {
    return 1u << (header.save_as_reference & 3);
  }
  return 0;
}

// The counterpart of ReferenceSlotsWritten with the same bits. It gives 0 until the whole frame is
// decoded, since the slots used by patches are known only from their dictionary, and again once
// the frame is finalized.
uint32_t FrameDecoder::ReferenceSlotsRead() const {
  if (finalized_ || !HasEverything()) return 0;
  uint32_t mask = 0;
  const FrameHeader& h = frame_header_;
  if (h.frame_type == FrameType::kRegular || h.frame_type == FrameType::kSkipProgressive) {
    if (h.custom_size_or_origin || h.blending_info.mode != BlendMode::kReplace) {
      mask |= 1u << (h.blending_info.source & 3);
    }
    for (const BlendingInfo& info : h.extra_channel_blending_info) {
      // Each extra channel names its own source, which may differ from that of colour.
      if (h.custom_size_or_origin || info.mode != BlendMode::kReplace) {
        mask |= 1u << (info.source & 3);
      }
    }
  }
  if ((h.flags & kFrameFlagPatches) != 0 && pass_state_->patches != nullptr) {
    mask |= pass_state_->patches->ReferenceMask();
  }
  // A frame takes its DC from the level above: at level 0 this is bit 16, the one a DC frame of
  // level 1 writes. Level 4 has none above it.
  if ((h.flags & kFrameFlagUseLfFrame) != 0 && h.lf_level < 4) mask |= 16u << h.lf_level;
  return mask;
}

// The slowest group decides: groups at 3, 2 and 2 passes make 2 complete passes.
uint32_t FrameDecoder::NumCompletePasses() const {
  if (decoded_passes_.empty()) return 0;
  return *std::min_element(decoded_passes_.begin(), decoded_passes_.end());
}

}  // namespace vog
