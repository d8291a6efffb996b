// SPDX-License-Identifier: BSD-3-Clause
// The TOC walk over a span of a frame's bytes, used by DecodeFrameFromBuffer
// and the frame decoder's tests: the sections that lie in the span, a reader
// over each, and what their statuses say. (The decoder's frame loop feeds
// sections as their bytes arrive, decoder_api/frame_loop.cc; both hand
// sections over through OfferSections.)
#include <deque>
#include <vector>

#include "core/bit_reader.h"
#include "frame_decode/frame_decoder.h"

namespace vog {

// Turns a frame's table of contents into bounded readers and gives them to the frame decoder. The
// span walk collects the unfinished sections that fit whole, the offering step runs them in one
// call and turns their statuses into marks, and the one-shot decode wraps both between frame setup
// and finalizing. The marks carry state between calls: a skipped section stays unmarked and can be
// offered again, while one that is done is passed over.
Status OfferSections(FrameDecoder* decoder, std::deque<BitReader>* readers,
                     const std::vector<SectionInfo>& sections, std::vector<uint8_t>* done,
                     size_t* newly_done) {
  *newly_done = 0;
  // Starting from skipped means that an entry the decoder leaves unwritten counts as not done
  // instead of as an error.
  std::vector<int32_t> statuses(sections.size(), SECTION_SKIPPED);
  Status status = decoder->ProcessSections(sections.data(), sections.size(), statuses.data());
  // Each reader is closed even after a failure, and the first failure is the one kept. The
  // position is taken before closing; for a 10-byte section, 80 bits consumed pass and 81 fail.
  for (BitReader& reader : *readers) {
    const bool past_end = reader.TotalBitsConsumed() > reader.TotalBytes() * 8;
    const Status closed = reader.Close();
    if (status.ok() && past_end) status = VOG_FAILURE("a section read past its bytes");
    if (status.ok()) status = closed;
  }
  VOG_RETURN_IF_ERROR(status);
  for (size_t k = 0; k < sections.size(); ++k) {
    if (statuses[k] == SECTION_DONE) {
      // The mark goes by position in the table of contents, not by section id, as the two can
      // differ.
      if (sections[k].index >= done->size()) return VOG_FAILURE("section %zu unmarked", k);
      (*done)[sections[k].index] = 1;
      ++*newly_done;
    } else if (statuses[k] != SECTION_SKIPPED) {
      return VOG_FAILURE("section %llu came back with status %d",
                         static_cast<unsigned long long>(sections[k].id), statuses[k]);
    }
  }
  return STATUS_OK;
}

// The bytes must start at the section numbered first, and the marks need one entry per section of
// the table.
Status ProcessSectionsInSpan(FrameDecoder* decoder, const uint8_t* bytes, size_t size,
                             size_t first, std::vector<uint8_t>* done, SectionSpanResult* result) {
  *result = SectionSpanResult();
  const std::vector<TocEntry>& toc = decoder->Toc();
  if (done->size() != toc.size() || first > toc.size()) {
    return VOG_FAILURE("section marks for %zu of %zu sections from %zu", done->size(), toc.size(),
                       first);
  }
  // The section infos point at their readers, which a deque never moves.
  std::deque<BitReader> readers;
  std::vector<SectionInfo> sections;
  uint64_t position = 0;
  for (size_t i = first; i < toc.size(); ++i) {
    const uint64_t section_size = toc[i].size;
    if (!(*done)[i]) {
      // Testing the size first keeps the subtraction from wrapping. With 100 bytes, a 40-byte
      // section at 70 stops the walk, since 70 > 60.
      if (section_size > size || position > size - section_size) break;
      readers.emplace_back(bytes + position, static_cast<size_t>(section_size));
      sections.push_back(SectionInfo{&readers.back(), toc[i].id, i});
    }
    // Finished sections still occupy their bytes, so the position moves past them too.
    position += section_size;
  }
  if (sections.empty()) return STATUS_OK;
  result->given = sections.size();
  return OfferSections(decoder, &readers, sections, done, &result->done);
}

Status DecodeFrameFromBuffer(DecoderPassState* pass_state, const ParallelRunnerHandle* runner,
                             const uint8_t* bytes, size_t length, FrameHeader* header_out,
                             ImagePack* output, const CodestreamMetadata* metadata,
                             bool full_frame_pipeline, size_t* consumed) {
  FrameDecoder decoder;
  VOG_RETURN_IF_ERROR(decoder.Init(pass_state, metadata, runner, full_frame_pipeline));
  BitReader reader(bytes, length);
  Status status = decoder.InitFrame(&reader, output, false);
  if (status.ok()) status = decoder.InitFrameOutput();
  if (!status.ok()) {
    reader.Close().IgnoreError();
    return status;
  }
  if (header_out != nullptr) *header_out = decoder.frame_header();
  if (reader.TotalBitsConsumed() > uint64_t{length} * 8) {
    reader.Close().IgnoreError();
    return VOG_FAILURE("frame header past the buffer");
  }
  reader.SetCheckedPosition(reader.TotalBitsConsumed());
  const uint64_t header_bytes = reader.TotalBitsConsumed() / 8;
  VOG_RETURN_IF_ERROR(reader.Close());
  // Every section must be in the buffer: there is no more input to wait for.
  const std::vector<TocEntry>& toc = decoder.Toc();
  uint64_t position = header_bytes;
  for (size_t i = 0; i < toc.size(); ++i) {
    // The subtraction cannot wrap: the header was found to end within the buffer, and each section
    // accepted here keeps the position at or below the length.
    if (toc[i].size > length - position) return VOG_FAILURE("section %zu past the buffer", i);
    position += toc[i].size;
  }
  std::vector<uint8_t> done(toc.size(), 0);
  SectionSpanResult result;
  VOG_RETURN_IF_ERROR(ProcessSectionsInSpan(&decoder, bytes + header_bytes,
                                            static_cast<size_t>(length - header_bytes), 0, &done,
                                            &result));
  // A skipped section is no error to the span walk, but here nothing would offer it again.
  if (result.done != toc.size()) return VOG_FAILURE("a section was left undone");
  if (consumed != nullptr) *consumed = static_cast<size_t>(position);
  return decoder.FinalizeFrame();
}

}  // namespace vog
