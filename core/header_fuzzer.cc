// SPDX-License-Identifier: BSD-3-Clause
// Reads header bundles from hostile bytes. The first byte picks the bundle.
// Oracles: CanReadBundle agrees with ReadBundle about exhaustion, a bundle
// read never consumes more than the input, and a bundle read back from its
// own rewrite rewrites to the same bits.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "core/colour_encoding.h"
#include "core/fields.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "testing/bundle_bits.h"
#include "testing/fuzz_seeds.h"

namespace {

constexpr size_t kKinds = 6;

// A fresh bundle of kind `kind`; frame headers refer to `metadata`.
std::unique_ptr<vog::HeaderBundle> MakeBundle(size_t kind, const vog::CodestreamMetadata* metadata) {
  switch (kind) {
    case 0:
      return std::make_unique<vog::SizeHeader>();
    case 1:
      return std::make_unique<vog::ImageMetadata>();
    case 2: {
      auto data = std::make_unique<vog::CustomTransformData>();
      data->xyb_encoded = metadata->image_metadata.xyb_encoded;
      return data;
    }
    case 3:
      return std::make_unique<vog::FrameHeader>(metadata);
    case 4:
      return std::make_unique<vog::ColourEncoding>();
    default:
      return std::make_unique<vog::RestorationFilter>();
  }
}

// Writes `bundle`; false when it cannot be written (a written bundle has at
// least one bit, so its bytes are never empty).
bool Rewrite(vog::HeaderBundle* bundle, std::vector<uint8_t>* bytes) {
  uint64_t bits = 0;
  *bytes = vog::testing::BundleBytes(bundle, &bits);
  return !bytes->empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t kind = data[0] % kKinds;
  // Frame headers are read against a metadata whose flags the second byte
  // chooses.
  vog::CodestreamMetadata metadata;
  const uint8_t setup = size > 1 ? data[1] : 0;
  metadata.image_metadata.xyb_encoded = (setup & 1) != 0;
  metadata.image_metadata.have_animation = (setup & 2) != 0;
  metadata.image_metadata.animation.have_timecodes = (setup & 4) != 0;
  metadata.image_metadata.extra_channel_info.resize((setup >> 3) & 3);
  if (metadata.image_metadata.extra_channel_info.size() > 0) {
    metadata.image_metadata.extra_channel_info[0].dim_shift = (setup >> 5) & 3;
  }
  metadata.size.Set(1 + (setup >> 2) * 37, 1 + (setup & 63) * 11).IgnoreError();
  const uint8_t* bits = data + 2 - (size > 1 ? 0 : 1);
  const size_t bits_size = size - (size > 1 ? 2 : 1);
  // An exact-size copy makes over-reads visible to the sanitizers.
  std::vector<uint8_t> input(bits, bits + bits_size);

  std::unique_ptr<vog::HeaderBundle> bundle = MakeBundle(kind, &metadata);
  vog::BitReader reader(input.data(), input.size());
  const vog::Status status = vog::ReadBundle(&reader, bundle.get());
  reader.Close().IgnoreError();

  std::unique_ptr<vog::HeaderBundle> probe_bundle = MakeBundle(kind, &metadata);
  vog::BitReader probe(input.data(), input.size());
  const bool can_read = vog::CanReadBundle(&probe, probe_bundle.get());
  probe.Close().IgnoreError();
  if (can_read == status.IsInputExhausted()) abort();
  if (!status.ok()) return 0;
  if (reader.TotalBitsConsumed() > input.size() * 8) abort();

  // A bundle that was read and can be written reads back from its rewrite,
  // and that reads to the same bits again.
  std::vector<uint8_t> first;
  if (!Rewrite(bundle.get(), &first)) return 0;
  std::unique_ptr<vog::HeaderBundle> again = MakeBundle(kind, &metadata);
  vog::BitReader again_reader(first.data(), first.size());
  if (!vog::ReadBundle(&again_reader, again.get()).ok()) abort();
  std::vector<uint8_t> second;
  if (!Rewrite(again.get(), &second)) abort();
  if (first != second) abort();
  return 0;
}

std::vector<std::vector<uint8_t>> GenerateFuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  auto add = [&](size_t kind, uint8_t setup, vog::HeaderBundle* bundle) {
    std::vector<uint8_t> bytes;
    if (!Rewrite(bundle, &bytes)) return;
    std::vector<uint8_t> seed = {static_cast<uint8_t>(kind), setup};
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    seeds.push_back(seed);
  };
  vog::SizeHeader size;
  size.Set(1920, 1080).IgnoreError();
  add(0, 0, &size);
  vog::ImageMetadata hdr;
  hdr.colour_encoding.primaries = vog::Primaries::k2100;
  hdr.colour_encoding.tf.transfer_function = vog::TransferFunctionType::kPq;
  vog::DefaultIntensityTarget(&hdr);
  hdr.extra_channel_info.resize(2);
  hdr.extra_channel_info[1].type = vog::ExtraChannelType::kSpotColour;
  hdr.extra_channel_info[1].name = "spot";
  hdr.have_animation = true;
  add(1, 0, &hdr);
  vog::CustomTransformData transform;
  transform.custom_weights_mask = 1;
  add(2, 1, &transform);
  vog::CodestreamMetadata metadata;
  metadata.image_metadata.xyb_encoded = false;
  metadata.image_metadata.have_animation = true;
  metadata.image_metadata.extra_channel_info.resize(1);
  metadata.size.Set(1 + (10 >> 2) * 37, 1 + 10 * 11).IgnoreError();  // as setup 10 makes it
  vog::FrameHeader frame(&metadata);
  frame.encoding = vog::FrameEncoding::kModular;
  frame.custom_size_or_origin = true;
  frame.x0 = -3;
  frame.frame_xsize = 50;
  frame.frame_ysize = 40;
  frame.is_last = false;
  frame.animation_frame.duration = 5;
  frame.passes.num_passes = 3;
  frame.name = "frame";
  add(3, 2 | 8, &frame);
  vog::ColourEncoding grey = vog::SrgbColourEncodings(true);
  add(4, 0, &grey);
  vog::RestorationFilter filter;
  filter.epf_sigma_custom = true;
  filter.gab_custom = true;
  add(5, 0, &filter);
  return seeds;
}
