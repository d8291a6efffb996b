// SPDX-License-Identifier: BSD-3-Clause
// Frame preparation, group scheduling and copy-out of the fast lossless
// encoder.
#include "fast_lossless/fast_lossless_frame.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "core/allocator.h"
#include "core/toc.h"
#include "fast_lossless/fast_lossless_group.h"
#include "fast_lossless/fast_lossless_headers.h"
#include "fast_lossless/fast_lossless_palette.h"

namespace vog {
namespace {

// Rounds up: 257 over 256 gives 512 / 256 = 2. The sum must fit 64 bits, which the size limits of
// FastLosslessPrepareFrame ensure.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Fills the four histograms the prefix codes are built from. Samples come either from one middle
// group or from every group, then counts are raised so that symbols the samples missed can still
// be coded.
Status SampleStatistics(FastLosslessFrameState* state, bool in_memory, size_t palette_colours,
                        FastLosslessCounts* counts) {
  const size_t groups = state->num_groups();
  const int effort = state->effort;
  // A source that is not in memory is sampled in its middle group alone, with the row budget of
  // the whole frame: 6 groups at effort 2 ask for 24 rows. Clamping effort at 0 keeps a negative
  // value from turning into a huge unsigned one.
  if (effort <= 63 && !in_memory) {
    const uint64_t rows = uint64_t{groups} * static_cast<uint64_t>(std::max(effort, 0)) * 2;
    VOG_RETURN_IF_ERROR(FastLosslessCollectSamples(*state, (state->groups_x - 1) / 2,
                                                   (state->groups_y - 1) / 2,
                                                   std::min<uint64_t>(rows, SIZE_MAX), counts));
  } else {
    for (size_t g = 0; g < groups; ++g) {
      const size_t gx = g % state->groups_x, gy = g / state->groups_x;
      const uint64_t ys = std::min<uint64_t>(kFastLosslessGroupDim, state->height - 256 * gy);
      // The budget follows the group's real height: 256 rows at effort 2 give 4 sampled rows,
      // while a bottom group of 100 rows gives 400 / 256 = 1.
      const uint64_t rows = ys * static_cast<uint64_t>(std::max(effort, 0)) * 2 / 256;
      VOG_RETURN_IF_ERROR(FastLosslessCollectSamples(*state, gx, gy, rows, counts));
    }
  }
  if (palette_colours != 0) {
    // Code 0 also codes the palette's own bytes and must cover their tokens.
    const uint64_t twice = 2 * palette_colours;
    // With 10 colours, twice is 20, its token is 5 and q is 6, so symbols 0 to 5 get a count of at
    // least 1.
    const uint32_t q = FastLosslessToken(static_cast<uint32_t>(twice)) + 1;
    for (uint32_t i = 0; i < q && i < kFastLosslessRawSymbols; ++i) {
      counts[0].raw[i] = std::max<uint64_t>(counts[0].raw[i], 1);
    }
    if (twice <= 255) {
      // Unlike the max above, this replaces the sampled counts: symbols from q to 9 all end up
      // with the same weight.
      for (uint32_t i = q; i <= 9; ++i) counts[0].raw[i] = 1;
    }
  }
  // All four histograms are completed whatever the channel count, because Analyse builds a code
  // from each of them.
  for (size_t c = 0; c < 4; ++c) {
    FastLosslessAddBaseCounts(state->bits, palette_colours != 0, state->channels, counts[c].raw,
                              counts[c].runs);
  }
  return STATUS_OK;
}

// Settles what must be known before any group is encoded: the grid, the palette, the four prefix
// codes, the global section and, for several groups, the space to reserve in front of the groups.
// The grid comes first, since sampling walks it.
Status Analyse(FastLosslessFrameState* state, bool in_memory) {
  state->groups_x = CeilDiv(state->width, kFastLosslessGroupDim);
  state->groups_y = CeilDiv(state->height, kFastLosslessGroupDim);
  state->dc_groups_x = CeilDiv(state->width, kFastLosslessDcGroupDim);
  state->dc_groups_y = CeilDiv(state->height, kFastLosslessDcGroupDim);
  const VogMemoryManager* manager = state->memory_manager;
  VOG_ASSIGN_OR_RETURN(state->palette_lookup,
                       AllocateAlignedBuffer(manager, kFastLosslessPaletteLookupSize * 2, 0));
  memset(state->palette_lookup.data(), 0, kFastLosslessPaletteLookupSize * 2);
  std::vector<uint32_t> colours;
  if (state->bits == 8 && state->effort >= 2 && in_memory) {
    VOG_ASSIGN_OR_RETURN(AlignedBuffer table,
                         AllocateAlignedBuffer(manager, kFastLosslessPaletteLookupSize * 4, 0));
    bool found = false;
    VOG_RETURN_IF_ERROR(FastLosslessFindPalette(*state, table.As<uint32_t>(), &colours,
                                                state->palette_lookup.As<int16_t>(), &found));
    // Clearing the colours matters beyond tidiness: their count is what tells SampleStatistics
    // whether a palette is in use.
    state->no_palette = !found;
    if (!found) colours.clear();
  }
  state->palette_size = state->no_palette ? 0 : colours.size() + 1;

  FastLosslessCounts counts[4];
  VOG_RETURN_IF_ERROR(SampleStatistics(state, in_memory, colours.size(), counts));
  const FastLosslessDepthClass depth_class = DepthClassOf(state->bits);
  for (size_t c = 0; c < 4; ++c) {
    // Palette indices and the palette's bytes are coded as 8-bit samples.
    const FastLosslessDepthClass code_class =
        state->no_palette ? depth_class : FastLosslessDepthClass::kUpTo8;
    VOG_RETURN_IF_ERROR(
        BuildFastLosslessPrefixCode(code_class, counts[c].raw, counts[c].runs, &state->codes[c]));
  }

  const size_t groups = state->num_groups(), dc_groups = state->num_dc_groups();
  // Several groups give the global section, the DC groups, one more section and then the groups.
  // With 1 DC group and 4 groups that is 7 sections, group 0 being section 3.
  const size_t sections = state->single_group() ? 1 : dc_groups + groups + 2;
  state->sections.resize(sections);
  state->section_sizes.assign(sections, 0);
  FastLosslessBitWriter& global = state->sections[0].writers[0];
  VOG_RETURN_IF_ERROR(global.Allocate(manager, kFastLosslessGlobalCapacity));
  FastLosslessWriteDcGlobal(state->single_group(), state->channels, state->codes,
                            state->no_palette ? nullptr : colours.data(), state->palette_size,
                            &global);
  // The writer does no bounds test of its own, so the size is compared with the capacity once the
  // section is written.
  VOG_ENSURE(global.WithinCapacity());
  state->section_sizes[0] = state->sections[0].JoinedSize();

  if (sections > 1) {
    const uint64_t dc = state->section_sizes[0];
    // The reserve below counts 24 TOC bits per group, and p is the room for each entry taking 12
    // bits less: 4 groups give (48 + 7) / 8 + 1 = 7 bytes. The global section may be padded by
    // such a difference, so its minimum size is chosen with that room in mind.
    const uint64_t p = (12 * uint64_t{groups} + 7) / 8 + 1;
    const uint64_t minimum = TocSizeWithRoom(dc, p);
    state->min_dc_global_size = minimum;
    // The reserve is the global section plus a TOC of 24 bits per group, 12 per DC group, c for
    // the global section and 12 for the remaining one, rounded up to bytes, plus 5 bytes.
    const uint64_t c = TocEntryBits(minimum);
    state->reserved_bytes =
        minimum + (24 * uint64_t{groups} + 12 * uint64_t{dc_groups} + c + 12 + 7) / 8 + 5;
  }
  return STATUS_OK;
}

// Writer `index` of the copy-out order: the header, then `channels` writers
// per set.
const FastLosslessBitWriter& CopyWriter(const FastLosslessBitWriter& header,
                                        const std::vector<FastLosslessWriterSet>& sets,
                                        size_t channels, size_t index) {
  // With 3 channels, index 5 is writer 1 of set 1: (5 - 1) / 3 = 1 and (5 - 1) % 3 = 1.
  if (index == 0) return header;
  return sets[(index - 1) / channels].writers[(index - 1) % channels];
}

// Fills `destination` from the cursor on; returns the bytes written.
size_t CopyBits(const FastLosslessBitWriter& header,
                const std::vector<FastLosslessWriterSet>& sets, size_t channels,
                FastLosslessCopyCursor* cursor, uint8_t* destination, size_t capacity) {
  // Index of the last writer, inclusive, because the header takes index 0.
  const size_t last = channels * sets.size();
  size_t written = 0;
  // A round copies at most capacity - 9 bytes and then adds at most two for leftover bits. Ten
  // bytes are therefore the least that still allows one byte of progress without passing the end.
  while (cursor->writer <= last && capacity >= 10) {
    const FastLosslessBitWriter& w = CopyWriter(header, sets, channels, cursor->writer);
    const size_t len = std::min(w.bytes() - cursor->byte, capacity - 9);
    const uint8_t* from = w.data() + cursor->byte;
    if (cursor->carried_bits == 0) {
      if (len != 0) memcpy(destination, from, len);
    } else {
      // Carried bits fill the low end of each output byte and the source byte's top k bits are
      // carried on. With k = 3, carried 5 and source 0xF0, the output is 0x85 and 7 is carried.
      const uint32_t k = cursor->carried_bits;
      uint64_t carried = cursor->carried;
      for (size_t i = 0; i < len; ++i) {
        destination[i] = static_cast<uint8_t>(carried | (uint64_t{from[i]} << k));
        carried = from[i] >> (8 - k);
      }
      cursor->carried = carried;
    }
    destination += len;
    written += len;
    capacity -= len;
    cursor->byte += len;
    // Bytes remain only when the buffer limited len, which leaves a capacity of 9. The loop test
    // then ends the call, and the cursor resumes in this writer next time.
    if (cursor->byte < w.bytes()) continue;
    // The writer's own pending bits join the carried ones.
    cursor->carried |= (w.pending() & ((uint64_t{1} << w.bit_count()) - 1))
                       << cursor->carried_bits;
    // Both counts are below 8, so the sum is at most 14 and one whole byte at most comes out: 5
    // carried and 6 pending bits give a byte and leave 3.
    cursor->carried_bits += w.bit_count();
    if (cursor->carried_bits >= 8) {
      *destination++ = static_cast<uint8_t>(cursor->carried);
      ++written;
      --capacity;
      cursor->carried >>= 8;
      cursor->carried_bits -= 8;
    }
    // The channels of a set run together bit by bit; just the header and the last channel of a set
    // are padded to a byte. With 3 channels the padding falls after indices 0, 3, 6 and so on.
    const bool section_end = cursor->writer == 0 || cursor->writer % channels == 0;
    if (section_end && cursor->carried_bits != 0) {
      *destination++ = static_cast<uint8_t>(cursor->carried);
      ++written;
      --capacity;
    }
    if (section_end) {
      cursor->carried = 0;
      cursor->carried_bits = 0;
    }
    ++cursor->writer;
    cursor->byte = 0;
  }
  return written;
}

Status CopyOutput(const FastLosslessBitWriter& header,
                  const std::vector<FastLosslessWriterSet>& sets, size_t channels,
                  FastLosslessCopyCursor* cursor, FastLosslessOutput* output) {
  // The total assumes a cursor at the start of a writer, 0 to include the header or 1 to leave it
  // out. The header counts by whole bytes, so it has to end on a byte boundary.
  uint64_t total = cursor->writer == 0 ? header.bytes() : 0;
  for (const FastLosslessWriterSet& set : sets) {
    uint64_t bytes = 0, bits = 0;
    for (size_t c = 0; c < channels; ++c) {
      bytes += set.writers[c].bytes();
      bits += set.writers[c].bit_count();
    }
    // Leftover bits are summed before rounding, as CopyBits joins them: channels with 5, 6 and 3
    // bits add (14 + 7) / 8 = 2 bytes, not 3.
    total += bytes + (bits + 7) / 8;
  }
  uint64_t copied = 0;
  while (copied < total) {
    uint8_t* buffer;
    size_t size;
    VOG_RETURN_IF_ERROR(output->RequestBuffer(32, total - copied, &buffer, &size));
    if (size < 32) return VOG_FAILURE("output buffer of %zu bytes", size);
    const size_t n = CopyBits(header, sets, channels, cursor, buffer, size);
    // The commit precedes the progress test so that each buffer CopyBits filled is handed back,
    // even with 0 bytes. The test then keeps the loop from running forever.
    VOG_RETURN_IF_ERROR(output->CommitBuffer(n));
    if (n == 0) return VOG_FAILURE("copy-out made no progress");
    copied += n;
  }
  return STATUS_OK;
}

// Copies whole bytes only. Bits still in the writer's pending word are left out, so the writer
// should be byte-aligned.
Status CopyWriterBytes(const FastLosslessBitWriter& writer, FastLosslessOutput* output) {
  size_t done = 0;
  while (done < writer.bytes()) {
    uint8_t* buffer;
    size_t size;
    VOG_RETURN_IF_ERROR(output->RequestBuffer(1, writer.bytes() - done, &buffer, &size));
    const size_t n = std::min(size, writer.bytes() - done);
    memcpy(buffer, writer.data() + done, n);
    VOG_RETURN_IF_ERROR(output->CommitBuffer(n));
    if (n == 0) return VOG_FAILURE("output gave an empty buffer");
    done += n;
  }
  return STATUS_OK;
}

// Shared by all tasks of one runner call; `first` is the frame-wide number of the group that task
// index 0 encodes.
struct GroupJob {
  FastLosslessFrameState* state;
  size_t first;
  std::vector<FastLosslessWriterSet>* batch;  // null unless streaming
};

// Turns a batch index into a group and its section: first 16 and index 3 give group 19, which is
// section 22 with one DC group. Each index has its own writer set and size entry, so tasks do not
// share output. In a single-group frame the set is section 0, which already holds the global bits.
void RunGroupTask(void* opaque, size_t index) {
  GroupJob* job = static_cast<GroupJob*>(opaque);
  FastLosslessFrameState* state = job->state;
  const size_t g = job->first + index;
  const size_t section = state->single_group() ? 0 : 2 + state->num_dc_groups() + g;
  FastLosslessWriterSet* set =
      job->batch != nullptr ? &(*job->batch)[index] : &state->sections[section];
  const Status status = FastLosslessEncodeGroup(*state, g, set, &state->section_sizes[section]);
  // A task returns nothing, so a failure is left in the state, where ProcessFrame looks once the
  // runner is back.
  if (!status.ok()) state->RecordFailure(status);
}

// Works in one of three ways: groups encoded earlier just get a new header and TOC, a multi-group
// frame with an output is streamed in batches, and any other frame is encoded whole in memory and
// copied out if there is an output.
Status ProcessFrame(FastLosslessFrameState* state, bool is_last, void* runner_opaque,
                    FastLosslessRunner runner, FastLosslessOutput* output) {
  if (runner == nullptr) runner = FastLosslessRunSequential;
  if (state->groups_encoded) {
    VOG_RETURN_IF_ERROR(FastLosslessWriteHeaderAndToc(state, is_last));
    if (output != nullptr) {
      state->cursor = FastLosslessCopyCursor();
      VOG_RETURN_IF_ERROR(
          CopyOutput(state->header, state->sections, state->channels, &state->cursor, output));
    }
    return STATUS_OK;
  }
  const size_t groups = state->num_groups();
  const bool streaming = output != nullptr && !state->single_group();
  const size_t batch = streaming ? kFastLosslessStreamingBatch : groups;
  uint64_t start = 0;
  if (streaming) {
    // Section sizes are known only after encoding, so the groups go out first, behind a gap that
    // later takes the header, the TOC and the global section.
    start = output->CurrentPosition();
    VOG_RETURN_IF_ERROR(output->Seek(start + state->reserved_bytes));
  }
  std::vector<FastLosslessWriterSet> batch_sets;
  for (size_t b = 0; b < groups; b += batch) {
    const size_t count = std::min(batch, groups - b);
    if (streaming) {
      // Clearing before resizing gives fresh writers, so no bits of the previous batch stay in
      // them.
      batch_sets.clear();
      batch_sets.resize(count);
    }
    GroupJob job{state, b, streaming ? &batch_sets : nullptr};
    // The job lives on this stack frame, and the failure test and copy-out follow directly, so a
    // runner must finish every task before it returns.
    runner(runner_opaque, &job, RunGroupTask, count);
    VOG_RETURN_IF_ERROR(state->failure);
    if (streaming) {
      FastLosslessCopyCursor cursor;
      // Starts after the header, which does not exist yet at this point.
      cursor.writer = 1;
      VOG_RETURN_IF_ERROR(CopyOutput(state->header, batch_sets, state->channels, &cursor, output));
    }
  }
  if (streaming) {
    batch_sets.clear();
    // Remembered so that the output can be left behind the last group once the gap is filled.
    const uint64_t end = output->CurrentPosition();
    VOG_RETURN_IF_ERROR(output->Seek(start));
    state->sections.resize(1);
    const uint64_t h = FastLosslessHeaderBytes(state->channels, is_last);
    // Entry 0 is measured with the minimum size because the padded size depends on this very sum.
    // The check after padding confirms that the entry kept its width; otherwise the TOC length,
    // and with it the padding, would be off.
    uint64_t toc_bits = TocEntryBits(state->min_dc_global_size);
    for (size_t s = 1; s < state->section_sizes.size(); ++s) {
      toc_bits += TocEntryBits(state->section_sizes[s]);
    }
    const uint64_t t = (toc_bits + 7) / 8;
    VOG_ENSURE(state->reserved_bytes >= h + t + state->section_sizes[0]);
    // The padding makes the front part end exactly where the first group was written: with 100
    // bytes reserved, 10 of header, 20 of TOC and 50 of global section, it is 20.
    const uint64_t pad = state->reserved_bytes - (h + t + state->section_sizes[0]);
    FastLosslessBitWriter& global = state->sections[0].writers[0];
    // Grow counts from the bytes already written, so this covers the padding with room to spare;
    // the writes below do not test for space.
    VOG_RETURN_IF_ERROR(global.Grow(state->memory_manager, global.bytes() + pad));
    for (uint64_t i = 0; i < pad; ++i) global.Write(8, 0);
    state->section_sizes[0] += pad;
    VOG_ENSURE(TocEntryBits(state->section_sizes[0]) ==
               TocEntryBits(state->min_dc_global_size));
    VOG_RETURN_IF_ERROR(FastLosslessWriteHeaderAndToc(state, is_last));
    VOG_RETURN_IF_ERROR(CopyWriterBytes(state->header, output));
    VOG_RETURN_IF_ERROR(CopyWriterBytes(global, output));
    VOG_RETURN_IF_ERROR(output->Seek(end));
  } else if (output != nullptr) {
    VOG_RETURN_IF_ERROR(FastLosslessWriteHeaderAndToc(state, is_last));
    state->cursor = FastLosslessCopyCursor();
    VOG_RETURN_IF_ERROR(
        CopyOutput(state->header, state->sections, state->channels, &state->cursor, output));
  }
  // Set only on success. The sections stay in the state after a call without output, so a later
  // call can copy them.
  state->groups_encoded = true;
  return STATUS_OK;
}

}  // namespace

// Shows what a runner owes: one task call for each index below count, all done on return.
void FastLosslessRunSequential(void* /*runner_opaque*/, void* job_opaque, FastLosslessTask task,
                               size_t count) {
  for (size_t i = 0; i < count; ++i) task(job_opaque, i);
}

ValueOrStatus<FastLosslessFrameState*> FastLosslessPrepareFrame(
    const VogMemoryManager* memory_manager, const VogChunkedFrameInputSource& input,
    uint64_t width, uint64_t height, size_t channels, uint32_t bits, bool big_endian, int effort,
    bool in_memory) {
  if (memory_manager == nullptr) return VOG_FAILURE("no memory manager");
  if (width == 0 || height == 0) return VOG_FAILURE("empty frame");
  // The limit keeps 64-bit products of the two sides, at most 2^60, from overflowing in the group
  // counts below.
  if (width > (uint64_t{1} << 30) || height > (uint64_t{1} << 30)) {
    return VOG_FAILURE("frame of %llu x %llu pixels too large",
                       static_cast<unsigned long long>(width),
                       static_cast<unsigned long long>(height));
  }
  // A TOC holds at most kMaxTocEntries sections; a decoder refuses more.
  const uint64_t groups = CeilDiv(width, kFastLosslessGroupDim) * CeilDiv(height, kFastLosslessGroupDim);
  const uint64_t dc_groups =
      CeilDiv(width, kFastLosslessDcGroupDim) * CeilDiv(height, kFastLosslessDcGroupDim);
  // A single-group frame is exempt as it has one section. Otherwise the sum matches the section
  // count that Analyse uses.
  if (groups > 1 && groups + dc_groups + 2 > kMaxTocEntries) {
    return VOG_FAILURE("frame of %llu sections, a TOC holds at most %zu",
                       static_cast<unsigned long long>(groups + dc_groups + 2), kMaxTocEntries);
  }
  if (channels < 1 || channels > 4) return VOG_FAILURE("%zu channels", channels);
  if (bits < 1 || bits > 16) return VOG_FAILURE("%u bits per sample", bits);
  if (input.colour_data == nullptr) return VOG_FAILURE("source without colour data");
  void* memory = MemoryManagerAlloc(memory_manager, sizeof(FastLosslessFrameState));
  if (memory == nullptr) return VOG_FAILURE("frame state allocation failed");
  FastLosslessFrameState* state = new (memory) FastLosslessFrameState();
  state->memory_manager = memory_manager;
  state->input = input;
  state->width = width;
  state->height = height;
  state->channels = channels;
  state->bits = bits;
  // Byte order has no meaning for samples of one byte, so the flag is dropped at 8 bits or fewer.
  state->big_endian = big_endian && bits > 8;
  state->effort = effort;
  Status status = STATUS_OK;
  try {
    status = Analyse(state, in_memory);
  } catch (...) {
    // Bookkeeping containers throw when a frame's section count is too large.
    status = VOG_FAILURE("out of memory preparing the frame");
  }
  // The memory manager was stored before Analyse ran, so a half-prepared state can be released the
  // usual way. On success the caller owns the state and ends it with FastLosslessFreeFrameState.
  if (!status.ok()) {
    FastLosslessFreeFrameState(state);
    return status;
  }
  return state;
}

Status FastLosslessProcessFrame(FastLosslessFrameState* state, bool is_last,
                                void* runner_opaque, FastLosslessRunner runner,
                                FastLosslessOutput* output) {
  if (state == nullptr) return VOG_FAILURE("no frame state");
  try {
    return ProcessFrame(state, is_last, runner_opaque, runner, output);
  } catch (...) {
    return VOG_FAILURE("out of memory encoding the frame");
  }
}

void FastLosslessFreeFrameState(FastLosslessFrameState* state) {
  if (state == nullptr) return;
  // Read out first, since the destructor ends the life of the field that the free call needs.
  const VogMemoryManager* manager = state->memory_manager;
  state->~FastLosslessFrameState();
  MemoryManagerFree(manager, state);
}

}  // namespace vog
