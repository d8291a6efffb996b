// The codestream side of VogDecoderProcessInput: signature and image headers.
#ifndef DECODER_API_CODESTREAM_DRIVER_H_
#define DECODER_API_CODESTREAM_DRIVER_H_

#include "decoder_api/decoder.h"

namespace vog {

// Reads the codestream from the window as far as the wanted events need.
// Returns a public event or VOG_DECODER_FAILED, kStepNeedInput, or
// kStepCodestreamDone once nothing more is needed.
int RunCodestream(VogDecoder* dec);

}  // namespace vog

#endif  // DECODER_API_CODESTREAM_DRIVER_H_
