// SPDX-License-Identifier: BSD-3-Clause
// The working pixels of a frame with alpha read again a band of rows at a
// time: the fill of invisible pixels reads the rows filled above, which a
// band read on its own lacks, so the bands are filled in order from the top
// with the last row filled carried from one to the next.
#ifndef ENCODER_API_FILLED_ROW_BANDS_H_
#define ENCODER_API_FILLED_ROW_BANDS_H_

#include <stdint.h>

#include <functional>

#include <vog/memory_manager.h>

#include "core/image_plane.h"
#include "core/rect.h"
#include "core/status.h"

namespace vog {

// Rows [y0, y0 + ysize) of the picture as read and converted, before the
// fill: `rows` of exactly the picture's width and `ysize` rows, and
// `alpha`, of at least that size, made with `manager`.
using UnfilledRowReader =
    std::function<Status(const VogMemoryManager* manager, uint64_t y0, uint64_t ysize,
                         ThreePlaneImage* rows, ImagePlane* alpha)>;

// Rectangles of a picture of `xsize` × `ysize` pixels with its invisible
// pixels filled as FillInvisiblePixels fills the whole picture, bit for
// bit, made from the rows `read` gives. Rows asked for below those handed
// out last continue the fill; rows above them start it again from the
// top. Only a band of rows and the last row filled are held. Not for use
// by several threads at once; `read` must outlive the object.
class FilledRowBands {
 public:
  FilledRowBands(const VogMemoryManager* manager, uint64_t xsize, uint64_t ysize, bool zero_only,
                 const UnfilledRowReader& read)
      : manager_(manager), xsize_(xsize), ysize_(ysize), zero_only_(zero_only), read_(read) {}

  // The pixels of `rect`, an image of its size made with `manager` (as are
  // the band's rows read for it).
  ValueOrStatus<ThreePlaneImage> Rows(const VogMemoryManager* manager, const Rect& rect);

 private:
  // Fills rows [next_, end), keeping the band read for them in `*band`
  // (whose row 0 is row `*band_y0` of the picture).
  Status FillTo(const VogMemoryManager* manager, uint64_t end, ThreePlaneImage* band,
                uint64_t* band_y0);

  const VogMemoryManager* manager_;
  const uint64_t xsize_, ysize_;
  const bool zero_only_;
  const UnfilledRowReader& read_;
  // The first row not filled yet, and the filled row above it.
  uint64_t next_ = 0;
  ThreePlaneImage last_row_;
};

}  // namespace vog

#endif  // ENCODER_API_FILLED_ROW_BANDS_H_
