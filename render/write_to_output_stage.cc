// SPDX-License-Identifier: BSD-3-Clause
// Output stage: runs of up to 1024 pixels converted into per-thread buffers,
// then stored in the caller's buffer or handed to its run callback.
#include "render/write_to_output_stage.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <utility>

#include "render/list_resize.h"
#include "render/pixel_conversion.h"
#include "render/stage_factories.h"
#include "render/unpremultiply_alpha.h"

namespace vog {
namespace {

// Turns rows of float samples into the caller's pixels, for the colour output and for extra
// channels with outputs of their own. CreateWriteToOutputStage checks the formats and registers
// the extra outputs; PrepareForThreads must then succeed before ProcessRow, because it readies the
// sinks and the per-thread buffers. ProcessRow cuts a row into runs, gathers one pointer per
// channel, unpremultiplies copies where asked and passes each run to WriteSink, which flips,
// converts, interleaves and stores it. Threads share the sinks but use their own slots of
// conversion_buffers_ and scratch_rows_.
constexpr size_t kRunBytesPerChannel = kOutputRunPixels * sizeof(float);

struct OpaqueRow {
  OpaqueRow() { std::fill(values, values + kOutputRunPixels, 1.0f); }
  float values[kOutputRunPixels];
};

// Built on first use and shared by all threads, so nothing may write to it: WriteSink copies rows
// before reversing them, and unpremultiplying happens only with an image alpha, when this row is
// not used.
const float* Opaque() {
  static const OpaqueRow row;
  return row.values;
}

}  // namespace

// The flips act on source coordinates and the transposition follows. Orientation 8 on a 4 × 2
// image takes pixel (0, 0) to x' = 3, y' = 0, hence to column 0, row 3.
OrientationFlips FlipsForOrientation(uint32_t orientation) {
  switch (orientation) {
    case 2: return {true, false, false};
    case 3: return {true, true, false};
    case 4: return {false, true, false};
    case 5: return {false, false, true};
    case 6: return {false, true, true};
    case 7: return {true, true, true};
    case 8: return {true, false, true};
    default: return {false, false, false};
  }
}

WriteToOutputStage::WriteToOutputStage(const ImageOutputTarget& colour, size_t width,
                                       size_t height, bool image_has_alpha, bool unpremultiply,
                                       size_t alpha_channel, uint32_t orientation,
                                       const VogMemoryManager* manager)
    : RenderStage(0, 0, 0, 0),
      width_(width),
      height_(height),
      colour_(OutputSinkFromTarget(colour, colour.format.num_channels)),
      colour_channels_(colour.format.num_channels < 3 ? 1 : 3),
      format_has_alpha_(colour.format.num_channels == 2 || colour.format.num_channels == 4),
      image_has_alpha_(image_has_alpha),
      unpremultiply_(unpremultiply),
      alpha_channel_(alpha_channel),
      flips_(FlipsForOrientation(orientation)),
      memory_manager_(manager) {}

WriteToOutputStage::~WriteToOutputStage() {
  DestroyOutputSink(&colour_);
  for (OutputSink& sink : extra_outputs_) DestroyOutputSink(&sink);
}

// Extra outputs have to be added before PrepareForThreads, which readies only the sinks already in
// the list.
Status WriteToOutputStage::AddExtraOutput(const ImageOutputTarget& target, size_t channel) {
  OutputSink sink = OutputSinkFromTarget(target, 1);
  sink.channel = channel;
  try {
    extra_outputs_.push_back(sink);
  } catch (const std::bad_alloc&) {
    return VOG_FAILURE("out of memory for the extra outputs");
  }
  return STATUS_OK;
}

RenderChannelMode WriteToOutputStage::ChannelMode(size_t channel) const {
  if (channel < colour_channels_) return CHANNEL_INPUT_ONLY;
  // Alpha is requested even if the output format has no place for it, as ProcessRow takes its row
  // whenever the image has alpha.
  if (image_has_alpha_ && channel == alpha_channel_) return CHANNEL_INPUT_ONLY;
  for (const OutputSink& sink : extra_outputs_) {
    if (sink.channel == channel) return CHANNEL_INPUT_ONLY;
  }
  return CHANNEL_IGNORED;
}

Status WriteToOutputStage::PrepareForThreads(size_t num_threads) {
  const size_t out_width = flips_.transpose ? height_ : width_;
  const size_t out_height = flips_.transpose ? width_ : height_;
  VOG_RETURN_IF_ERROR(PrepareOutputSink(&colour_, num_threads, out_width, out_height));
  for (OutputSink& sink : extra_outputs_) {
    VOG_RETURN_IF_ERROR(PrepareOutputSink(&sink, num_threads, out_width, out_height));
  }
  const size_t channels = std::max<size_t>(colour_.channels, 1);
  // Per thread: one contiguous array per channel, then the interleaved run.
  // A frame prepares more than once (its groups, then a full image): the
  // buffers already there are kept, not allocated again beside themselves.
  VOG_RETURN_IF_ERROR(ResizeList(&conversion_buffers_, num_threads));
  for (AlignedBuffer& buffer : conversion_buffers_) {
    if (!buffer.empty()) continue;
    // For RGBA this is 2 × 4 × 4096 = 32768 bytes, with the interleaved run starting at byte
    // 16384. One-channel extra outputs share the same space.
    VOG_ASSIGN_OR_RETURN(buffer, AllocateAlignedBuffer(memory_manager_,
                                                       2 * channels * kRunBytesPerChannel, 0));
  }
  if (flips_.flip_x || (image_has_alpha_ && format_has_alpha_ && unpremultiply_)) {
    VOG_RETURN_IF_ERROR(ResizeList(&scratch_rows_, num_threads * channels));
    for (AlignedBuffer& buffer : scratch_rows_) {
      if (!buffer.empty()) continue;
      VOG_ASSIGN_OR_RETURN(buffer, AllocateAlignedBuffer(memory_manager_, kRunBytesPerChannel, 0));
    }
  }
  // Set last, so a failed first preparation leaves 0 and ProcessRow refuses every thread.
  num_threads_ = num_threads;
  return STATUS_OK;
}

// Expects y_out already flipped but x not yet, both before transposition. It may replace entries
// of rows, so the caller has to set them again for each run.
void WriteToOutputStage::WriteSink(OutputSink& sink, const float** rows, size_t y_out, size_t x,
                                   size_t k, size_t thread) {
  const size_t size = BytesPerSample(sink.data_type);
  if (size == 0) return;  // a type the stage does not write
  const size_t channels = sink.channels;
  if (flips_.flip_x) {
    float* scratch = nullptr;
    for (size_t c = 0; c < channels; ++c) {
      // Extra outputs borrow the thread's first slot, which is free again once the colour run is
      // stored.
      scratch = scratch_rows_[thread * colour_.channels + c].As<float>();
      // Unpremultiplied rows already sit in their scratch slot and are reversed there; input rows
      // and the opaque row are shared and must be copied first.
      if (rows[c] != scratch) std::copy_n(rows[c], k, scratch);
      std::reverse(scratch, scratch + k);
      rows[c] = scratch;
    }
    // With width 3000, a run of 1024 from column 100 lands at column 3000 - 100 - 1024 = 1876.
    x = width_ - x - k;
  }
  uint8_t* staging = conversion_buffers_[thread].data();
  const size_t pixel_bytes = channels * size;
  // Straight into the caller's buffer when the run lands there as it is.
  const bool in_place = !flips_.transpose && sink.run_opaque == nullptr &&
                        !(sink.swap_bytes && size > 1);
  // The staged run starts behind the colour output's channel arrays, even for a one-channel sink,
  // so interleaving never overwrites what it still reads.
  uint8_t* pixels = in_place ? sink.buffer + y_out * sink.stride + x * pixel_bytes
                             : staging + colour_.channels * kRunBytesPerChannel;
  // Only integer types use it (bits up to 16).
  const float max_value = static_cast<float>((uint64_t{1} << std::min<uint32_t>(sink.bits, 16)) - 1);
  // Dither follows the flipped but not yet transposed position; passing x as the column keeps the
  // pattern independent of where runs are cut.
  const float* dither = sink.data_type == VOG_DATA_TYPE_UINT8 ? DitherRow(y_out) : nullptr;
  if (sink.data_type == VOG_DATA_TYPE_UINT8 && (channels == 3 || channels == 4)) {
    // Bytes of RGB or RGBA in one pass, without the per-channel staging.
    ConvertInterleaveBytes(rows, channels, k, max_value, dither, x, pixels);
  } else {
    const uint8_t* planes[4];
    for (size_t c = 0; c < channels; ++c) {
      uint8_t* out = staging + c * kRunBytesPerChannel;
      ConvertSamples(rows[c], k, sink.data_type, max_value, dither, x, out);
      planes[c] = out;
    }
    InterleaveSamples(planes, channels, k, size, pixels);
  }
  if (in_place) return;
  if (sink.swap_bytes && size > 1) SwapSampleBytes(pixels, k * channels, size);

  if (!flips_.transpose) {
    if (sink.run_opaque != nullptr) {
      sink.callbacks.run(sink.run_opaque, thread, x, y_out, k, pixels);
    } else {
      memcpy(sink.buffer + y_out * sink.stride + x * pixel_bytes, pixels, k * pixel_bytes);
    }
    return;
  }
  // A source row becomes an output column, so neighbouring pixels lie a whole stride apart and are
  // stored one by one: pixel i goes to column y_out, row x + i.
  for (size_t i = 0; i < k; ++i) {
    const uint8_t* pixel = pixels + i * pixel_bytes;
    if (sink.run_opaque != nullptr) {
      sink.callbacks.run(sink.run_opaque, thread, y_out, x + i, 1, pixel);
    } else {
      memcpy(sink.buffer + (x + i) * sink.stride + y_out * pixel_bytes, pixel, pixel_bytes);
    }
  }
}

Status WriteToOutputStage::ProcessRow(const StageRows& input, const StageRows& output,
                                      size_t xextra, size_t xsize, size_t xpos, size_t ypos,
                                      size_t thread) {
  (void)output;
  if (xextra != 0) return VOG_FAILURE("output stage asked for %zu extra columns", xextra);
  if (colour_.run_opaque == nullptr && colour_.buffer == nullptr) {
    return VOG_FAILURE("colour output without run opaque or buffer");
  }
  if (thread >= num_threads_ || conversion_buffers_.size() < num_threads_) {
    return VOG_FAILURE("output stage not prepared for thread %zu", thread);
  }
  // Pixels past the right or bottom edge are dropped without an error. The check also keeps the
  // two subtractions below from wrapping.
  if (ypos >= height_ || xpos >= width_) return STATUS_OK;
  const size_t count = std::min(width_ - xpos, xsize);
  const size_t y_out = flips_.flip_y ? height_ - 1 - ypos : ypos;
  const bool unpremultiply = image_has_alpha_ && format_has_alpha_ && unpremultiply_;
  for (size_t o = 0; o < count; o += kOutputRunPixels) {
    const size_t k = std::min(count - o, kOutputRunPixels);
    const float* rows[4];
    for (size_t c = 0; c < colour_channels_; ++c) rows[c] = input.Row(c, 0) + kRowXOffset + o;
    // Alpha sits right behind the colour, at index 1 for grey and 3 for RGB. Without alpha in the
    // format, WriteSink does not read this entry.
    rows[colour_channels_] =
        image_has_alpha_ ? input.Row(alpha_channel_, 0) + kRowXOffset + o : Opaque();
    if (unpremultiply) {
      // The input rows must stay unchanged, so every output channel is copied to scratch, and only
      // the colour copies are divided.
      const float* alpha = rows[colour_channels_];
      for (size_t c = 0; c < colour_.channels; ++c) {
        float* scratch = scratch_rows_[thread * colour_.channels + c].As<float>();
        std::copy_n(rows[c], k, scratch);
        rows[c] = scratch;
      }
      for (size_t c = 0; c < colour_channels_; ++c) {
        UnpremultiplyChannel(const_cast<float*>(rows[c]), alpha, k);
      }
    }
    WriteSink(colour_, rows, y_out, xpos + o, k, thread);
    for (OutputSink& sink : extra_outputs_) {
      const float* extra[1] = {input.Row(sink.channel, 0) + kRowXOffset + o};
      WriteSink(sink, extra, y_out, xpos + o, k, thread);
    }
  }
  return STATUS_OK;
}

StageOrStatus CreateWriteToOutputStage(const ImageOutputTarget& colour, size_t width,
                                       size_t height, bool image_has_alpha, bool unpremultiply,
                                       size_t alpha_channel, uint32_t orientation,
                                       const std::vector<ImageOutputTarget>& extra_outputs,
                                       const VogMemoryManager* manager) {
  const uint32_t channels = colour.format.num_channels;
  if (channels < 1 || channels > 4) return VOG_FAILURE("%u output channels", channels);
  // Integer samples must fit their type: 12 bits pass for UINT16 and fail for UINT8. Other types
  // are accepted with any bit count.
  auto valid_bits = [](const ImageOutputTarget& t) {
    if (t.format.data_type == VOG_DATA_TYPE_UINT8) return t.bits_per_sample >= 1 && t.bits_per_sample <= 8;
    if (t.format.data_type == VOG_DATA_TYPE_UINT16) return t.bits_per_sample >= 1 && t.bits_per_sample <= 16;
    return true;
  };
  if (!valid_bits(colour)) return VOG_FAILURE("%u bits for the output type", colour.bits_per_sample);
  std::unique_ptr<WriteToOutputStage> stage(
      new (std::nothrow) WriteToOutputStage(colour, width, height, image_has_alpha, unpremultiply,
                                            alpha_channel, orientation, manager));
  if (stage == nullptr) return VOG_FAILURE("out of memory for the output stage");
  for (size_t i = 0; i < extra_outputs.size(); ++i) {
    // A skipped output still uses up its index, so the entry at i = 1 is channel 4 whether or not
    // entry 0 has an output.
    if (!extra_outputs[i].HasOutput()) continue;
    if (!valid_bits(extra_outputs[i])) return VOG_FAILURE("%u bits for extra channel %zu", extra_outputs[i].bits_per_sample, i);
    VOG_RETURN_IF_ERROR(stage->AddExtraOutput(extra_outputs[i], 3 + i));
  }
  return std::unique_ptr<RenderStage>(std::move(stage));
}

}  // namespace vog
