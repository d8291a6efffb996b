// SPDX-License-Identifier: BSD-3-Clause
// The direct integer output: the choice of the frames that take it, and the
// writer that stores their clamped samples in the caller's output.
#include "render/integer_output_writer.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "render/integer_pixel_conversion.h"
#include "render/list_resize.h"
#include "render/pixel_conversion.h"
#include "render/write_to_output_stage.h"

namespace vog {
namespace {

std::atomic<bool> disabled_for_test{false};
std::atomic<uint64_t> frames_for_test{0};

}  // namespace

bool CanWriteIntegersDirectly(const FrameHeader& header, const ImageMetadata& image,
                              const ImageOutputTarget& main_output,
                              const std::vector<ImageOutputTarget>& extra_outputs,
                              bool unpremultiply_alpha, uint32_t undo_orientation,
                              size_t stages_before_output) {
  // The float pipeline stays the oracle of the tests.
  if (disabled_for_test.load(std::memory_order_relaxed)) return false;
  // Only modular frames decode to integer planes; VarDCT samples are floats
  // from the start.
  if (!header.IsModular()) return false;
  // Every stage that may come before the output changes or moves samples
  // (upsampling, restoration filters, patches, splines, noise, colour
  // transforms, blending onto earlier frames, spot colours, colour
  // management, tone mapping and transfer functions) or keeps a float copy
  // of them (LF frames, reference frames): with any of them, what reaches
  // the output is not the decoded integers.
  if (stages_before_output != 0) return false;
  // The writer takes the colour channels as they are stored: XYB samples are
  // scaled by DC steps and mixed into each other, YCbCr ones mixed.
  if (header.colour_transform != ColourTransform::kNone) return false;
  const ImageOutputTarget& out = main_output;
  // Without a caller output the frame goes into an image pack.
  if (!out.HasOutput()) return false;
  // Float outputs hold v / (2^bits − 1), not integers.
  const VogDataType type = out.format.data_type;
  if (type != VOG_DATA_TYPE_UINT8 && type != VOG_DATA_TYPE_UINT16) return false;
  // Other pixel sizes are refused by the output stage, which says why.
  const uint32_t channels = out.format.num_channels;
  if (channels < 1 || channels > 4) return false;
  // The float path scales v by (2^out_bits − 1) / (2^bits − 1): only equal
  // depths keep v, and then it gives exactly clamp(v, 0, 2^bits − 1), since
  // the 8-bit dither and the rounding of both scalings stay below half a
  // step. Floating-point samples are bit patterns, not levels, and depths
  // beyond the type are refused by the output stage.
  const uint32_t bits = out.bits_per_sample;
  if (image.bit_depth.floating_point_sample || image.bit_depth.bits_per_sample != bits ||
      bits == 0 || bits > 8 * BytesPerSample(type)) {
    return false;
  }
  // The output's alpha is the image's first alpha channel, scaled by that
  // channel's own depth: it too must be integers of the output's depth; and
  // unpremultiplying divides the colour by it.
  const ExtraChannelInfo* alpha = image.Find(ExtraChannelType::kAlpha);
  if ((channels == 2 || channels == 4) && alpha != nullptr) {
    if (alpha->bit_depth.floating_point_sample || alpha->bit_depth.bits_per_sample != bits) {
      return false;
    }
    if (unpremultiply_alpha) return false;
  }
  // Undoing the orientation flips or transposes the pixels; the writer
  // stores rows as they are.
  const OrientationFlips flips = FlipsForOrientation(undo_orientation);
  if (flips.flip_x || flips.flip_y || flips.transpose) return false;
  // Extra channels with buffers of their own stay with the output stage.
  for (const ImageOutputTarget& extra : extra_outputs) {
    if (extra.HasOutput()) return false;
  }
  // The float path converts every extra channel, output or not, and refuses
  // integer channels of more than 31 bits and some float formats: frames
  // with float extra channels keep it, so that they fail where it fails.
  for (const ExtraChannelInfo& info : image.extra_channel_info) {
    if (info.bit_depth.floating_point_sample || info.bit_depth.bits_per_sample > 31) return false;
  }
  return true;
}

ValueOrStatus<std::unique_ptr<IntegerOutputWriter>> IntegerOutputWriter::Create(
    const ImageOutputTarget& target, size_t width, size_t height, uint64_t frame_xsize,
    uint64_t frame_ysize, const ImageMetadata& image, const VogMemoryManager* manager) {
  const size_t channels = target.format.num_channels;
  const size_t bytes = BytesPerSample(target.format.data_type);
  const uint32_t bits = target.bits_per_sample;
  if (channels < 1 || channels > 4 || (bytes != 1 && bytes != 2) || bits == 0 ||
      bits > 8 * bytes) {
    return VOG_FAILURE("no direct output of %zu samples of %u bits", channels, bits);
  }
  std::unique_ptr<IntegerOutputWriter> writer(new (std::nothrow) IntegerOutputWriter(
      OutputSinkFromTarget(target, channels), width, height, frame_xsize, frame_ysize, manager));
  if (writer == nullptr) return VOG_FAILURE("out of memory for the output writer");
  writer->max_value_ = static_cast<int32_t>((uint32_t{1} << bits) - 1);
  writer->bytes_per_sample_ = bytes;
  // The modular image holds one colour channel for a grey image, else three,
  // then one per extra channel. A grey output of a colour image takes its
  // first channel, a colour output of a grey image takes the grey thrice.
  const bool grey = image.colour_encoding.IsGrey();
  writer->image_channels_ = (grey ? 1 : 3) + image.num_extra_channels;
  const size_t colour_outputs = channels < 3 ? 1 : 3;
  for (size_t c = 0; c < colour_outputs; ++c) writer->sources_[c] = grey ? 0 : c;
  if (channels == 2 || channels == 4) {
    for (size_t i = 0; i < image.extra_channel_info.size(); ++i) {
      if (image.extra_channel_info[i].type != ExtraChannelType::kAlpha) continue;
      writer->sources_[colour_outputs] = (grey ? 1 : 3) + i;
      break;
    }
  }
  frames_for_test.fetch_add(1, std::memory_order_relaxed);
  return writer;
}

IntegerOutputWriter::~IntegerOutputWriter() { DestroyOutputSink(&sink_); }

Status IntegerOutputWriter::PrepareForThreads(size_t num_threads) {
  VOG_RETURN_IF_ERROR(PrepareOutputSink(&sink_, num_threads, width_, height_));
  if (sink_.run_opaque != nullptr) {
    // Buffers already there are kept: a frame prepares more than once.
    VOG_RETURN_IF_ERROR(ResizeList(&run_buffers_, num_threads));
    const size_t run_bytes = kOutputRunPixels * sink_.channels * bytes_per_sample_;
    for (AlignedBuffer& buffer : run_buffers_) {
      if (!buffer.empty()) continue;
      VOG_ASSIGN_OR_RETURN(buffer, AllocateAlignedBuffer(memory_manager_, run_bytes, 0));
    }
  }
  num_threads_ = num_threads;
  return STATUS_OK;
}

void IntegerOutputWriter::WriteRun(const int32_t* const* rows, size_t x, size_t y, size_t count,
                                   size_t thread) {
  const size_t channels = sink_.channels;
  const bool swap = sink_.swap_bytes && bytes_per_sample_ == 2;
  if (sink_.run_opaque == nullptr) {
    uint8_t* pixels = sink_.buffer + y * sink_.stride + x * channels * bytes_per_sample_;
    ClampInterleaveSamples(rows, channels, count, max_value_, bytes_per_sample_, swap, pixels);
    return;
  }
  uint8_t* staging = run_buffers_[thread].data();
  for (size_t o = 0; o < count; o += kOutputRunPixels) {
    const size_t k = std::min(count - o, kOutputRunPixels);
    const int32_t* run_rows[4];
    for (size_t c = 0; c < channels; ++c) run_rows[c] = rows[c] == nullptr ? nullptr : rows[c] + o;
    ClampInterleaveSamples(run_rows, channels, k, max_value_, bytes_per_sample_, swap, staging);
    sink_.callbacks.run(sink_.run_opaque, thread, x + o, y, k, staging);
  }
}

Status IntegerOutputWriter::WriteRect(const ModularImage& image, const Rect& rect,
                                      uint64_t origin_x, uint64_t origin_y, size_t thread) {
  if (sink_.run_opaque == nullptr && sink_.buffer == nullptr) {
    return VOG_FAILURE("direct output without run opaque or buffer");
  }
  if (thread >= num_threads_ || (sink_.run_opaque != nullptr && thread >= run_buffers_.size())) {
    return VOG_FAILURE("direct output not prepared for thread %zu", thread);
  }
  if (!image.transforms.empty()) return VOG_FAILURE("modular image with transforms left");
  // The frame pixels the rectangle covers: as many as every channel must
  // give, as the float pipeline's group inputs ask.
  if (origin_x > frame_xsize_ || rect.x0 > frame_xsize_ - origin_x ||
      origin_y > frame_ysize_ || rect.y0 > frame_ysize_ - origin_y) {
    return VOG_FAILURE("direct output rectangle outside the frame");
  }
  const uint64_t frame_x0 = origin_x + rect.x0, frame_y0 = origin_y + rect.y0;
  const uint64_t xsize = std::min(rect.xsize, frame_xsize_ - frame_x0);
  const uint64_t ysize = std::min(rect.ysize, frame_ysize_ - frame_y0);
  // Every channel the float path would convert is checked as it would be,
  // so that a frame it refuses is refused here too; the channels read also
  // have samples under the whole rectangle.
  if (image.channels.size() < image_channels_) {
    return VOG_FAILURE("%zu modular channels of %zu", image.channels.size(), image_channels_);
  }
  for (size_t i = 0; i < image_channels_; ++i) {
    const ModularChannel& channel = image.channels[i];
    if (channel.w == 0 || channel.h == 0 || channel.hshift != 0 || channel.vshift != 0 ||
        rect.x0 > channel.w || rect.y0 > channel.h ||
        std::min(rect.xsize, channel.w - rect.x0) != xsize ||
        std::min(rect.ysize, channel.h - rect.y0) != ysize ||
        rect.x0 + xsize > channel.plane.xsize() || rect.y0 + ysize > channel.plane.ysize()) {
      return VOG_FAILURE("modular channel %zu does not match the frame", i);
    }
  }
  const size_t channels = sink_.channels;
  // Rows and columns past the output's size are not written.
  if (frame_x0 >= width_) return STATUS_OK;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(xsize, width_ - frame_x0));
  for (uint64_t y = 0; y < ysize && frame_y0 + y < height_; ++y) {
    const int32_t* rows[4];
    for (size_t c = 0; c < channels; ++c) {
      rows[c] = sources_[c] == kOpaque
                    ? nullptr
                    : image.channels[sources_[c]].Row(rect.y0 + y) + rect.x0;
    }
    WriteRun(rows, static_cast<size_t>(frame_x0), static_cast<size_t>(frame_y0 + y), count,
             thread);
  }
  return STATUS_OK;
}

void SetIntegerOutputDisabledForTest(bool disabled) {
  disabled_for_test.store(disabled, std::memory_order_relaxed);
}

uint64_t IntegerOutputFramesForTest() { return frames_for_test.load(std::memory_order_relaxed); }

}  // namespace vog
