// SPDX-License-Identifier: BSD-3-Clause
// Cost of writing and reading the codestream headers of a typical image. The
// colour encoding carries the ICC profile synthesised from its fields, so an
// HDR image (PQ, with its tone-mapped lookup table) is measured beside sRGB.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/allocator.h"
#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "core/fields.h"
#include "core/frame_header.h"
#include "core/image_headers.h"

namespace vog {
namespace {

// Arg 0: sRGB 8-bit; arg 1: BT.2100 PQ 16-bit with alpha.
CodestreamMetadata TypicalHeaders(int hdr) {
  CodestreamMetadata metadata;
  metadata.size.Set(3840, 2160).IgnoreError();
  if (hdr) {
    ColourEncoding& c = metadata.image_metadata.colour_encoding;
    c.primaries = Primaries::k2100;
    c.tf.transfer_function = TransferFunctionType::kPq;
    metadata.image_metadata.bit_depth.bits_per_sample = 16;
    metadata.image_metadata.extra_channel_info.resize(1);
    DefaultIntensityTarget(&metadata.image_metadata);
  }
  return metadata;
}

// The codestream headers and a frame header, as an encoder writes them.
Status WriteHeaders(CodestreamMetadata* metadata, BitWriter* writer) {
  VOG_RETURN_IF_ERROR(WriteCodestreamHeaders(metadata, writer, nullptr));
  FrameHeader frame(metadata);
  return WriteBundle(&frame, writer, 0, nullptr);
}

void BM_WriteCodestreamHeaders(benchmark::State& state) {
  VogMemoryManager mm;
  InitMemoryManager(&mm, nullptr).IgnoreError();
  CodestreamMetadata metadata = TypicalHeaders(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    BitWriter writer(&mm);
    benchmark::DoNotOptimize(WriteHeaders(&metadata, &writer));
  }
}
BENCHMARK(BM_WriteCodestreamHeaders)->Arg(0)->Arg(1);

// As above with the headers set up anew for each write, as an encoder does:
// the profile of the new description is synthesised once, however often the
// writer visits the fields.
void BM_SetUpAndWriteCodestreamHeaders(benchmark::State& state) {
  VogMemoryManager mm;
  InitMemoryManager(&mm, nullptr).IgnoreError();
  for (auto _ : state) {
    CodestreamMetadata metadata = TypicalHeaders(static_cast<int>(state.range(0)));
    BitWriter writer(&mm);
    benchmark::DoNotOptimize(WriteHeaders(&metadata, &writer));
  }
}
BENCHMARK(BM_SetUpAndWriteCodestreamHeaders)->Arg(0)->Arg(1);

void BM_ReadCodestreamHeaders(benchmark::State& state) {
  VogMemoryManager mm;
  InitMemoryManager(&mm, nullptr).IgnoreError();
  CodestreamMetadata source = TypicalHeaders(static_cast<int>(state.range(0)));
  BitWriter writer(&mm);
  if (!WriteCodestreamHeaders(&source, &writer, nullptr).ok()) {
    state.SkipWithError("headers not written");
    return;
  }
  FrameHeader source_frame(&source);
  if (!WriteBundle(&source_frame, &writer, 0, nullptr).ok()) {
    state.SkipWithError("frame header not written");
    return;
  }
  const std::vector<uint8_t> bytes(writer.data(), writer.data() + writer.WrittenBytes());
  for (auto _ : state) {
    CodestreamMetadata metadata;
    BitReader reader(bytes.data(), bytes.size());
    reader.ReadBits(16);
    Status status = ReadBundle(&reader, &metadata.size);
    if (status.ok()) status = ReadBundle(&reader, &metadata.image_metadata);
    metadata.transform_data.xyb_encoded = metadata.image_metadata.xyb_encoded;
    if (status.ok()) status = ReadBundle(&reader, &metadata.transform_data);
    FrameHeader frame(&metadata);
    if (status.ok()) status = ReadFrameHeader(&reader, &frame);
    reader.Close().IgnoreError();
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_ReadCodestreamHeaders)->Arg(0)->Arg(1);

}  // namespace
}  // namespace vog
