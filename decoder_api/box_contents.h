// Copying box contents into caller spans, with "brob" boxes optionally
// Brotli-decompressed on the way.
#ifndef DECODER_API_BOX_CONTENTS_H_
#define DECODER_API_BOX_CONTENTS_H_

#include <stddef.h>
#include <stdint.h>

#include <brotli/decode.h>
#include <vog/decode.h>

struct VogDecoderStruct;

namespace vog {

// Follows one box's contents as they pass through the input, however the
// input is split. The caller hands it the whole current span with the
// contents offset of the span's first byte; bytes it already took are
// skipped, so the same span may be given again after the output filled up.
class BoxContentDecompressor {
 public:
  BoxContentDecompressor() = default;
  ~BoxContentDecompressor();
  BoxContentDecompressor(const BoxContentDecompressor&) = delete;
  BoxContentDecompressor& operator=(const BoxContentDecompressor&) = delete;

  // Starts a new box. `compressed`: the contents are a "brob" payload (the
  // inner type, then a Brotli stream) to decompress. `contents_size` is
  // ignored for a box that runs to the end.
  void Reset(bool compressed, bool runs_to_end, uint64_t contents_size);

  // Takes input bytes starting at contents offset `offset` (the box contents
  // begin at 0) and writes output at *out, advancing it and lowering *room.
  // Returns VOG_EVENT_BOX_END when the contents are complete (for a plain box
  // that runs to the end: when all the input given was copied),
  // VOG_DECODER_WANTS_INPUT, VOG_DECODER_BOX_BUFFER_FULL, or
  // VOG_DECODER_FAILED: a corrupt or truncated Brotli stream, a "brob" box
  // shorter than its inner type, or input that starts after contents not yet
  // taken (they were passed over and are lost).
  VogDecoderStatus Process(const uint8_t* in, size_t size, uint64_t offset, uint8_t** out,
                           size_t* room);

  uint64_t consumed() const { return consumed_; }

 private:
  BrotliDecoderState* brotli_ = nullptr;
  bool header_done_ = false;
  // The Brotli stream has ended; nothing more comes out.
  bool finished_ = false;
  bool compressed_ = false;
  bool runs_to_end_ = false;
  // Contents bytes not yet taken (bounded boxes only).
  uint64_t remaining_ = 0;
  // Contents bytes taken since the box start.
  uint64_t consumed_ = 0;
};

// Box output of one turn of the box walk: when box events are wanted and the
// caller's box span belongs to the current box, passes the contents in the
// input span to it. Returns VOG_DECODER_OK to let the walk go on,
// VOG_EVENT_BOX_END (when wanted), VOG_DECODER_BOX_BUFFER_FULL or
// VOG_DECODER_FAILED.
VogDecoderStatus DeliverBoxContents(VogDecoderStruct* dec);

// Exif and XMP collection of one turn of the box walk: feeds the current box
// into the Exif or XMP bytes while one of them is collecting. Returns
// VOG_DECODER_OK or VOG_DECODER_FAILED.
VogDecoderStatus CollectMetadataBox(VogDecoderStruct* dec);

}  // namespace vog

#endif  // DECODER_API_BOX_CONTENTS_H_
