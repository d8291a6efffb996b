// What the image containers need to know of a recompressed JPEG file.
#ifndef CORE_JPEG_DATA_H_
#define CORE_JPEG_DATA_H_

#include <stdint.h>

namespace vog {

// The reconstruction record of a JPEG file. Only its size lives here; the
// JPEG reconstruction model extends this record with the rest of the file.
struct JpegData {
  uint32_t width = 0;
  uint32_t height = 0;
};

}  // namespace vog

#endif  // CORE_JPEG_DATA_H_
