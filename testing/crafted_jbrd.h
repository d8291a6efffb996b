// SPDX-License-Identifier: BSD-3-Clause
// A "jbrd" box written field by field from a plain description, apart from
// the encoder's writer: boxes the encoder would never write (hostile counts,
// sizes and tables) for the reader's tests and fuzz seeds, and boxes for
// real JPEG files to check the reader against.
#ifndef TESTING_CRAFTED_JBRD_H_
#define TESTING_CRAFTED_JBRD_H_

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "core/jpeg_data.h"

namespace vog {
namespace testing {

struct CraftedJbrd {
  struct App {
    // 0 other, 1 ICC, 2 Exif, 3 XMP (any value is written).
    uint32_t type = 0;
    // Payload length: marker byte, length field and data.
    uint32_t length = 3;
  };
  struct Quant {
    uint32_t precision = 0;
    uint32_t index = 0;
    bool is_last = true;
  };
  struct Huffman {
    bool ac = false;
    // 0 to 3.
    uint32_t slot = 0;
    bool is_last = true;
    std::array<uint32_t, 17> counts{};
    // Written as given, whatever the counts say.
    std::vector<uint32_t> values;
  };
  struct ScanComponent {
    uint32_t index = 0;
    uint32_t ac_slot = 0;
    uint32_t dc_slot = 0;
  };
  struct Scan {
    uint32_t Ss = 0, Se = 63, Al = 0, Ah = 0;
    // Written as the count field; `components` are written as given.
    uint32_t num_components = 1;
    std::vector<ScanComponent> components;
    uint32_t last_needed_pass = 10;
    // Block numbers, strictly increasing (written as gaps).
    std::vector<uint32_t> reset_points;
    // The count written in place of reset_points.size() when set.
    std::optional<uint32_t> reset_point_count;
    // {block number, count}, block numbers increasing.
    std::vector<std::pair<uint32_t, uint32_t>> extra_zero_runs;
  };

  bool grey = false;
  // Written entry by entry, ending wherever it ends.
  std::vector<uint8_t> marker_order;
  // Written in order (meant one per APP entry of the marker order).
  std::vector<App> apps;
  std::vector<uint32_t> com_lengths;
  // Written count: quant.size() (1 to 4).
  std::vector<Quant> quant;
  // 0: one component with identifier 1; 1: identifiers 1, 2, 3; 2: R, G, B;
  // 3: `component_count` then the identifiers of `component_ids`.
  uint32_t component_type = 1;
  uint32_t component_count = 3;
  std::vector<uint32_t> component_ids;
  // One quantization table index per component written.
  std::vector<uint32_t> component_quant;
  // Written count: huffman.size() (4, or 2 to 89).
  std::vector<Huffman> huffman;
  std::vector<Scan> scans;
  // Written when the marker order holds 0xDD.
  uint32_t restart_interval = 0;
  std::vector<uint32_t> inter_marker_sizes;
  // 0 to 4260096.
  uint32_t tail_size = 0;
  bool has_padding_bits = false;
  // The count written in place of padding_bits.size() when set.
  std::optional<uint32_t> padding_bit_count;
  std::vector<uint8_t> padding_bits;

  // The bytes compressed into the Brotli stream behind the header: the
  // whole payloads of type-0 APP segments, COM payloads, inter-marker data
  // and tail data, in that order.
  std::vector<uint8_t> stream_content;
  // Used verbatim in place of the compressed stream_content when set.
  std::optional<std::vector<uint8_t>> raw_stream;
};

// The box contents: the header, zero bits to a byte boundary, the stream.
std::vector<uint8_t> WriteCraftedJbrd(const CraftedJbrd& box);

// The description of `jpeg` as read from a file: every APP payload of the
// type `jpeg.app_marker_type` gives (0 where it gives none).
CraftedJbrd CraftedJbrdFromJpeg(const JpegData& jpeg);

// A grey 8 × 8 baseline file: DQT, SOF0, one DHT with a DC and an AC code
// of two symbols each (the second the terminating placeholder), one SOS.
CraftedJbrd GreyBaselineJbrd();

// Variants of `box` whose first Huffman code has the same symbols with the
// lengths a JPEG file cannot hold: every symbol at length 1
// (over-subscribed once there are three), and one length moved to length 0.
std::vector<CraftedJbrd> UnwritableHuffmanVariants(const CraftedJbrd& box);

// Fuzz seeds: the grey baseline box and variants of it that break one rule
// each (Huffman lengths, segment types and sizes, claims past the data,
// large counts).
std::vector<std::vector<uint8_t>> CraftedJbrdSeeds();

}  // namespace testing
}  // namespace vog

#endif  // TESTING_CRAFTED_JBRD_H_
