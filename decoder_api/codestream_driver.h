// The codestream side of VogDecoderProcessInput: it reads the codestream
// through the window and nothing else of the decoder.
#ifndef DECODER_API_CODESTREAM_DRIVER_H_
#define DECODER_API_CODESTREAM_DRIVER_H_

#include <stdint.h>

#include <vog/cms_interface.h>

#include "core/image_headers.h"
#include "core/status.h"
#include "decoder_api/codestream_window.h"
#include "decoder_api/decoder_settings.h"
#include "decoder_api/resumable_header_read.h"
#include "decoder_api/step_result.h"

namespace vog {

// Owns what is known of the codestream: how far its headers have been read,
// the image-wide metadata, and the colour state of the run. Every default is
// a member initialiser, so a rewind starts from a default-constructed driver.
//
// The steps run in codestream order, each until it is done: the signature,
// the image information, then (not built yet) the colour encoding with its
// ICC profile and the frames. A frame decoder will take the window and the
// metadata from here.
class CodestreamDriver {
 public:
  // Reads the codestream from `window` as far as the `events` still wanted
  // need. Returns an event (kImageInfo), kNeedInput once the window has
  // asked for more input, kCodestreamDone when nothing more is needed, or a
  // failure.
  ValueOrStatus<StepResult> Run(CodestreamWindow* window, WantedEvents* events);

  // The caller's colour-management module, dropped by a rewind.
  void SetCms(const VogCmsInterface& cms) {
    cms_ = cms;
    cms_set_ = true;
  }

  bool cms_set() const { return cms_set_; }
  bool image_info_read() const { return image_info_read_; }
  // As read from the codestream; meaningful once image_info_read().
  const CodestreamMetadata& metadata() const { return metadata_; }
  // The metadata that describes the output.
  const ImageMetadata& output_metadata() const { return output_metadata_; }
  // Of the last progression event.
  uint64_t downsampling_ratio() const { return downsampling_ratio_; }
  const ResumableHeaderRead& image_info_progress() const { return image_info_progress_; }

 private:
  ValueOrStatus<StepResult> ReadSignature(CodestreamWindow* window);
  ValueOrStatus<StepResult> ReadImageInformation(CodestreamWindow* window);

  bool codestream_signature_read_ = false;
  // The size header and the image metadata are read.
  bool image_info_read_ = false;
  CodestreamMetadata metadata_;
  ImageMetadata output_metadata_;
  // Attempts at the size header and image metadata while they do not fit.
  ResumableHeaderRead image_info_progress_;
  bool cms_set_ = false;
  VogCmsInterface cms_ = {};
  uint64_t downsampling_ratio_ = 8;
};

}  // namespace vog

#endif  // DECODER_API_CODESTREAM_DRIVER_H_
