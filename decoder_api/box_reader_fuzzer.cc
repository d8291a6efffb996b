// SPDX-License-Identifier: BSD-3-Clause
// Drives the public decoder over container files: the walk must never crash
// or read outside the caller's spans, must finish, and must give the same
// events and box contents whether the file comes whole or in pieces.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include <vog/decode.h>

#include "testing/bundle_bits.h"
#include "testing/container_builder.h"
#include "testing/counting_memory_manager.h"
#include "testing/decode_recorder.h"
#include "testing/fuzz_seeds.h"
#include "testing/libfuzzer_flags.h"

namespace {

// Containers with frames and boxes behind their headers run past
// libFuzzer's default guess of 4096 bytes. Larger inputs are passed over, so
// that one run (decoded three times, in pieces of as little as one byte)
// stays short.
constexpr size_t kMaxInputSize = 1 << 16;

}  // namespace

// Under libFuzzer: sets the longest input to kMaxInputSize unless the
// command line chooses one (flags are parsed after this runs).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static_assert(kMaxInputSize == 65536, "the flag below states kMaxInputSize");
  vog::testing::AddLibFuzzerDefaults(argc, argv, {"-max_len=65536"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInputSize) return 0;
  // The first byte chooses the events, box decompression, the span size and
  // the box buffer size.
  const uint8_t control = data[0];
  vog::testing::DecodeOptions options;
  options.events = (control & 1) != 0 ? VOG_EVENT_IMAGE_INFO : 0;
  if ((control & 2) != 0) options.events |= VOG_EVENT_BOX_START | VOG_EVENT_BOX_END;
  if ((control & 4) != 0) options.events |= VOG_EVENT_JPEG_READY;
  options.decompress_boxes = (control & 8) != 0;
  options.box_buffer_size = 1 + (control >> 4) * 5;
  options.take_codestream_boxes = false;
  const vog::testing::Bytes file(data + 1, data + size);
  const vog::testing::DecodeRecord whole = vog::testing::DecodeWithCuts(file, {}, options);
  // Every run finishes with success or failure.
  if (whole.events.empty() || whole.events.back() == -1) abort();
  const size_t chunk = 1 + (control >> 3) % 13;
  if (!vog::testing::SameOutcome(whole, vog::testing::DecodeInChunks(file, chunk, options))) {
    abort();
  }
  // Once more with an allocation failing, chosen by the input: the decode
  // gives the same outcome or fails, and frees everything either way.
  vog::testing::CountingMemoryManager counting;
  const int fail_at = data[size - 1] % 8;
  counting.FailFromAllocation(fail_at);
  options.memory_manager = counting.manager();
  const vog::testing::DecodeRecord starved = vog::testing::DecodeInChunks(file, chunk, options);
  const int last = starved.events.empty() ? -1 : starved.events.back();
  // Only the decoder object itself (the first allocation) may be missing.
  if (last == -1 && fail_at != 0) abort();
  if (last != -1 && last != VOG_DECODER_FAILED && !vog::testing::SameOutcome(whole, starved)) {
    abort();
  }
  if (counting.num_live() != 0 || counting.num_foreign_frees() != 0) abort();
  return 0;
}

std::vector<std::vector<uint8_t>> GenerateFuzzSeeds() {
  using vog::testing::BoxSize;
  using vog::testing::Bytes;
  using vog::testing::ContainerBuilder;
  const Bytes cs = {0xFF, 0x0A, 0x41, 0x02, 0x00, 0x11};
  const Bytes text = {'<', 'x', '>', 'm', 'e', 't', 'a', 'd', 'a', 't', 'a', '<', '/', 'x', '>'};
  std::vector<Bytes> files = {
      cs,
      ContainerBuilder().Signature().Ftyp().Jxlc(cs).bytes(),
      ContainerBuilder()
          .Signature()
          .Ftyp()
          .Box("Exif", text)
          .Jxlp(0, false, Bytes(cs.begin(), cs.begin() + 3))
          .Brob("xml ", text)
          .Jxlp(1, true, Bytes(cs.begin() + 3, cs.end()))
          .Box("jumb", text, BoxSize::kLarge)
          .Brob("Exif", text, BoxSize::kToEnd)
          .bytes(),
      ContainerBuilder().Signature().Ftyp().Jxlc(cs, BoxSize::kToEnd).bytes(),
  };
  std::vector<std::vector<uint8_t>> seeds;
  for (uint8_t control : {0x03, 0x0B, 0x56, 0xF1}) {
    for (const Bytes& file : files) {
      seeds.push_back(vog::testing::ControlBytesThen({control}, file));
    }
  }
  // Larger files, each with one control byte (image information and boxes
  // wanted, 13-byte pieces) to keep the replay short: 150 named extra
  // channels split over two "jxlp" boxes, and a file past 4096 bytes.
  Bytes channels = vog::testing::DepthChannelHeaders(150, 5);
  channels.insert(channels.end(), 8, 0);
  const size_t half = channels.size() / 2;
  const Bytes large[] = {
      ContainerBuilder()
          .Signature()
          .Ftyp()
          .Jxlp(0, false, Bytes(channels.begin(), channels.begin() + half))
          .Jxlp(1, true, Bytes(channels.begin() + half, channels.end()))
          .bytes(),
      ContainerBuilder().Signature().Ftyp().Box("Exif", Bytes(4200, 0x45)).Jxlc(cs).bytes(),
  };
  for (const Bytes& file : large) {
    seeds.push_back(vog::testing::ControlBytesThen({0x63}, file));
  }
  return seeds;
}
