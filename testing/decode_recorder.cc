// SPDX-License-Identifier: BSD-3-Clause
// Feeding a decoder through the public interface and recording what it gives.
#include "testing/decode_recorder.h"

#include <string.h>

#include <algorithm>

namespace vog {
namespace testing {

namespace {

// Calls enough for any test file byte by byte, a few times over.
constexpr size_t kMaxCalls = 1 << 22;

// Runs one decoder over the file: Run is the event loop, GiveMore feeds input, and SetBoxBuffer
// and TakeBoxBuffer lend and collect the buffer for the box last added to the record. The
// constructor keeps references only, so the file, cuts and options must outlive the object.
class Recorder {
 public:
  Recorder(const Bytes& file, const std::vector<size_t>& cuts, const DecodeOptions& options)
      : file_(file), cuts_(cuts), options_(options) {}

  // Meant for one call per object, as the record and the input position are never reset. An entry
  // of -1 ends the events when setup fails or the loop stops without a final status.
  DecodeRecord Run() {
    VogDecoder* dec = VogDecoderCreate(options_.memory_manager);
    if (dec == nullptr) {
      record_.events.push_back(-1);
      return record_;
    }
    dec_ = dec;
    if (VogDecoderSubscribeEvents(dec, options_.events) != VOG_DECODER_OK ||
        VogDecoderSetDecompressBoxes(dec, options_.decompress_boxes) != VOG_DECODER_OK) {
      record_.events.push_back(-1);
      VogDecoderDestroy(dec);
      return record_;
    }
    GiveMore();
    int final_status = -1;
    // The cap turns a decoder that makes no progress into a record ending in -1 instead of an
    // endless loop.
    for (size_t call = 0; call < kMaxCalls; ++call) {
      const VogDecoderStatus status = VogDecoderProcessInput(dec);
      if (status == VOG_DECODER_WANTS_INPUT) {
        if (!GiveMore()) break;
        continue;
      }
      if (status == VOG_DECODER_BOX_BUFFER_FULL) {
        TakeBoxBuffer();
        SetBoxBuffer();
        continue;
      }
      if (status == VOG_EVENT_BOX_END) {
        // A box that runs to the end is complete only when the input is.
        if (!record_.boxes.empty() && record_.boxes.back().size_raw == 0 && !closed_) {
          if (!GiveMore()) break;
          continue;
        }
        TakeBoxBuffer();
        if (!record_.boxes.empty()) record_.boxes.back().ended = true;
        record_.events.push_back(status);
        continue;
      }
      if (status == VOG_EVENT_BOX_START) {
        // Must come before the new entry is pushed, since TakeBoxBuffer appends to the last box
        // and would credit the previous box's bytes to this one.
        TakeBoxBuffer();
        RecordedBox box;
        char type[4];
        if (VogDecoderGetBoxType(dec, type, VOG_FALSE) == VOG_DECODER_OK) {
          box.type.assign(type, 4);
        }
        if (VogDecoderGetBoxType(dec, type, VOG_TRUE) == VOG_DECODER_OK) {
          box.decoded_type.assign(type, 4);
        }
        (void)VogDecoderGetBoxSizeRaw(dec, &box.size_raw);
        (void)VogDecoderGetBoxSizeContents(dec, &box.size_contents);
        record_.boxes.push_back(box);
        const bool codestream_box = box.type == "jxlc" || box.type == "jxlp";
        if (options_.take_boxes && (!codestream_box || options_.take_codestream_boxes)) {
          SetBoxBuffer();
        }
        record_.events.push_back(status);
        continue;
      }
      record_.events.push_back(status);
      if (status == VOG_EVENT_IMAGE_INFO) {
        record_.have_basic_info = VogDecoderGetBasicInfo(dec, &record_.info) == VOG_DECODER_OK;
        continue;
      }
      if (status == VOG_DECODER_OK || status == VOG_DECODER_FAILED) {
        final_status = status;
        break;
      }
      // Any other event: go on.
    }
    // Collects what a box received before a failure or an early stop; this needs the decoder still
    // alive.
    TakeBoxBuffer();
    if (final_status == -1) record_.events.push_back(-1);
    VogDecoderDestroy(dec);
    return record_;
  }

 private:
  // Gives the unconsumed bytes and the next piece; false when nothing more
  // can be given (the input is closed).
  bool GiveMore() {
    // After closing there is nothing to add, so a decoder that still wants input ends the run with
    // -1.
    if (closed_) return false;
    const size_t unconsumed = VogDecoderReleaseInput(dec_);
    // Unconsumed bytes are given again at the front of the next span. With cuts 10 and 20 and 4
    // bytes left over from the first span, the next one runs from 6 to 20.
    const size_t start = given_end_ - std::min(unconsumed, given_end_);
    size_t end = file_.size();
    while (next_cut_ < cuts_.size()) {
      const size_t cut = cuts_[next_cut_++];
      // Cuts that do not advance, or that lie at or past the file end, are skipped; when none is
      // left the span reaches the file end.
      if (cut > given_end_ && cut < file_.size()) {
        end = cut;
        break;
      }
    }
    if (given_end_ == file_.size()) end = file_.size();
    given_end_ = end;
    if (VogDecoderSetInput(dec_, file_.data() + start, end - start) != VOG_DECODER_OK) {
      return false;
    }
    if (end == file_.size()) {
      if (!options_.close_input) {
        // Nothing more will come, but the decoder is not told so: a second
        // request ends the run.
        if (exhausted_) return false;
        exhausted_ = true;
        return true;
      }
      VogDecoderCloseInput(dec_);
      closed_ = true;
    }
    return true;
  }

  void SetBoxBuffer() {
    // Refilling may move the storage, so the decoder must have released the buffer first; Run
    // calls TakeBoxBuffer before each SetBoxBuffer.
    buffer_.assign(options_.box_buffer_size, 0x88);
    buffer_set_ = VogDecoderSetBoxBuffer(dec_, buffer_.data(), buffer_.size()) == VOG_DECODER_OK;
  }

  void TakeBoxBuffer() {
    if (!buffer_set_) return;
    const size_t unwritten = VogDecoderReleaseBoxBuffer(dec_);
    // The release call reports the unwritten tail: 14 left of 64 means the first 50 bytes are
    // appended, and the 0x88 filler behind them is dropped.
    const size_t written = buffer_.size() - std::min(unwritten, buffer_.size());
    if (!record_.boxes.empty()) {
      Bytes& contents = record_.boxes.back().contents;
      contents.insert(contents.end(), buffer_.begin(), buffer_.begin() + written);
    }
    buffer_set_ = false;
  }

  const Bytes& file_;
  const std::vector<size_t>& cuts_;
  const DecodeOptions& options_;
  VogDecoder* dec_ = nullptr;
  DecodeRecord record_;
  size_t given_end_ = 0;
  size_t next_cut_ = 0;
  bool closed_ = false;
  bool exhausted_ = false;
  Bytes buffer_;
  bool buffer_set_ = false;
};

}  // namespace

// The image information is compared as raw bytes, including whatever stayed at its initial value
// when no such event came.
bool DecodeRecord::operator==(const DecodeRecord& o) const {
  return events == o.events && boxes == o.boxes && have_basic_info == o.have_basic_info &&
         memcmp(&info, &o.info, sizeof(info)) == 0;
}

DecodeRecord DecodeWithCuts(const Bytes& file, const std::vector<size_t>& cuts,
                            const DecodeOptions& options) {
  return Recorder(file, cuts, options).Run();
}

DecodeRecord DecodeInChunks(const Bytes& file, size_t chunk, const DecodeOptions& options) {
  std::vector<size_t> cuts;
  // A chunk of 0 yields no cuts, so the file goes in whole. For 10 bytes and chunk 4 the cuts are
  // 4 and 8.
  for (size_t cut = chunk; chunk != 0 && cut < file.size(); cut += chunk) cuts.push_back(cut);
  return DecodeWithCuts(file, cuts, options);
}

bool SameOutcome(const DecodeRecord& a, const DecodeRecord& b) {
  // Testing only `a` is enough: if just one of the two failed, their last events differ and either
  // comparison returns false.
  if (a.events.empty() || a.events.back() != VOG_DECODER_FAILED) return a == b;
  // A failure found in a box's contents may come before or after the box
  // was delivered whole.
  const auto without_box_ends = [](const std::vector<int>& events) {
    std::vector<int> kept;
    for (int event : events) {
      if (event != VOG_EVENT_BOX_END) kept.push_back(event);
    }
    return kept;
  };
  return without_box_ends(a.events) == without_box_ends(b.events);
}

// Contents appear only as a byte count and the image information not at all, so unequal records
// can print the same text.
std::string DescribeRecord(const DecodeRecord& record) {
  std::string text = "events:";
  for (int event : record.events) text += " " + std::to_string(event);
  for (const RecordedBox& box : record.boxes) {
    text += "\n  box '" + box.type + "'/'" + box.decoded_type + "' raw " +
            std::to_string(box.size_raw) + " contents " + std::to_string(box.size_contents) +
            " got " + std::to_string(box.contents.size()) + (box.ended ? " ended" : "");
  }
  return text;
}

}  // namespace testing
}  // namespace vog
