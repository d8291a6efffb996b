// SPDX-License-Identifier: BSD-3-Clause
// The stages that draw a frame's patches and splines onto its rows.
#include <memory>
#include <new>
#include <vector>

#include "render/list_resize.h"
#include "render/patch_set.h"
#include "render/spline_set.h"
#include "render/stage_factories.h"

namespace vog {
namespace {

// Two stages that draw onto the rows they are given, without border or magnification. PatchesStage
// turns the stage's row pointers into pointers at the first column to draw and passes them to the
// patch set with the calling thread's scratch, so PrepareForThreads has to run before any row.
// SplinesStage passes its three colour rows straight on and keeps no state per thread. The
// factories report a failed allocation as a Status.
class PatchesStage : public RenderStage {
 public:
  PatchesStage(const PatchSet& patches, const std::vector<ExtraChannelInfo>& extra_channels)
      : RenderStage(0, 0, 0, 0), patches_(patches), extra_channels_(extra_channels) {}

  Status ProcessRow(const StageRows& input, const StageRows&, size_t xextra, size_t xsize,
                    size_t xpos, size_t ypos, size_t thread) override {
    // For a nonzero xpos below xextra, the subtraction that gives x0 would wrap around.
    if (xpos != 0 && xpos < xextra) {
      return VOG_FAILURE("patches row at %zu with %zu extra columns", xpos, xextra);
    }
    // Columns left of the frame's column 0 are not drawn.
    const size_t x0 = xpos == 0 ? 0 : xpos - xextra;
    // With xpos 256, xextra 2 and xsize 256, x0 is 254 and skip is 2, so 260 columns are drawn. At
    // xpos 0 skip is 0 and extra columns count only on the right.
    const size_t skip = xpos - x0;
    const size_t num_channels = 3 + extra_channels_.size();
    float* stack_rows[8];
    std::vector<float*> heap_rows;
    float** rows = stack_rows;
    // The stack array covers three colour and five extra channels. Only wider frames allocate
    // here, and the exception becomes a Status.
    if (num_channels > 8) {
      try {
        heap_rows.resize(num_channels);
      } catch (const std::bad_alloc&) {
        return VOG_FAILURE("out of memory for %zu row pointers", num_channels);
      }
      rows = heap_rows.data();
    }
    // Moves each pointer back by skip, so that index 0 is column x0.
    for (size_t c = 0; c < num_channels; ++c) rows[c] = input.Row(c, 0) + kRowXOffset - skip;
    if (thread >= scratch_.size()) {
      return VOG_FAILURE("patches row on thread %zu of %zu", thread, scratch_.size());
    }
    return patches_.DrawRow(rows, ypos, x0, xpos + xsize + xextra - x0, extra_channels_,
                            &scratch_[thread]);
  }

  // One scratch per thread, sized for the frame's busiest row, so that rows
  // draw without allocating.
  Status PrepareForThreads(size_t num_threads) override {
    VOG_RETURN_IF_ERROR(ResizeList(&scratch_, num_threads));
    for (PatchRowScratch& scratch : scratch_) {
      VOG_RETURN_IF_ERROR(patches_.PrepareScratch(extra_channels_, &scratch));
    }
    return STATUS_OK;
  }

  // The extra channels follow the three colours, and blending may change them too.
  RenderChannelMode ChannelMode(size_t channel) const override {
    return channel < 3 + extra_channels_.size() ? CHANNEL_IN_PLACE : CHANNEL_IGNORED;
  }
  const char* GetName() const override { return "Patches"; }

 private:
  // Both references are borrowed and must outlive the stage.
  const PatchSet& patches_;
  const std::vector<ExtraChannelInfo>& extra_channels_;
  std::vector<PatchRowScratch> scratch_;
};

class SplinesStage : public RenderStage {
 public:
  explicit SplinesStage(const SplineSet& splines) : RenderStage(0, 0, 0, 0), splines_(splines) {}

  // Draws exactly xsize columns from xpos; the extra columns are left out.
  Status ProcessRow(const StageRows& input, const StageRows&, size_t, size_t xsize, size_t xpos,
                    size_t ypos, size_t) override {
    splines_.DrawRow(input.Row(0, 0) + kRowXOffset, input.Row(1, 0) + kRowXOffset,
                     input.Row(2, 0) + kRowXOffset, ypos, xpos, xpos + xsize);
    return STATUS_OK;
  }

  RenderChannelMode ChannelMode(size_t channel) const override {
    return channel < 3 ? CHANNEL_IN_PLACE : CHANNEL_IGNORED;
  }
  const char* GetName() const override { return "Splines"; }

 private:
  const SplineSet& splines_;
};

}  // namespace

StageOrStatus CreatePatchesStage(const PatchSet& patches,
                                 const std::vector<ExtraChannelInfo>& extra_channels) {
  std::unique_ptr<RenderStage> stage(new (std::nothrow) PatchesStage(patches, extra_channels));
  if (stage == nullptr) return VOG_FAILURE("out of memory for the patches stage");
  return stage;
}

StageOrStatus CreateSplinesStage(const SplineSet& splines) {
  std::unique_ptr<RenderStage> stage(new (std::nothrow) SplinesStage(splines));
  if (stage == nullptr) return VOG_FAILURE("out of memory for the splines stage");
  return stage;
}

}  // namespace vog
