// Reads hostile JPEG files. Oracles: a file the reader accepts is written
// back byte for byte, directly and through the reconstruction data; a read
// whose allocations start failing fails cleanly and frees everything.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/jpeg_data.h"
#include "decoder_api/jpeg_reconstruction.h"
#include "decoder_api/jpeg_writer.h"
#include "encoder_api/compression_params.h"
#include "encoder_api/jpeg_reader.h"
#include "encoder_api/jpeg_reconstruction_writer.h"
#include "testing/bundle_bits.h"
#include "testing/counting_memory_manager.h"
#include "testing/fuzz_seeds.h"
#include "testing/jpeg_seed_files.h"

namespace {

using vog::JpegData;

std::vector<uint8_t> Write(const JpegData& jpeg, bool* ok) {
  std::vector<uint8_t> out;
  *ok = vog::WriteJpeg(jpeg, [&](const uint8_t* data, uint64_t count) {
          out.insert(out.end(), data, data + count);
          return count;
        }).ok();
  return out;
}

void Check(bool condition) {
  if (!condition) abort();
}

// The reconstruction data of `jpeg` read back and given the frame's parts
// must rebuild the same file.
void CheckThroughReconstructionData(JpegData* jpeg, const uint8_t* data, size_t size) {
  vog::PaddedBytes jbrd(vog::testing::Heap());
  // Many valid files cannot be stored (two or four components, four tables,
  // too many codes): nothing to check then.
  if (!vog::WriteJpegReconstructionData(vog::testing::Heap(), jpeg, &jbrd,
                                        vog::CompressionParams()).ok()) {
    return;
  }
  JpegData decoded(vog::testing::Heap());
  Check(vog::DecodeJpegData(jbrd.data(), jbrd.size(), &decoded).ok());
  Check(decoded.components.size() == jpeg->components.size());
  Check(decoded.quant.size() == jpeg->quant.size());
  for (size_t c = 0; c < jpeg->components.size(); ++c) {
    vog::JpegComponent& to = decoded.components[c];
    const vog::JpegComponent& from = jpeg->components[c];
    to.h_samp_factor = from.h_samp_factor;
    to.v_samp_factor = from.v_samp_factor;
    to.width_in_blocks = from.width_in_blocks;
    to.height_in_blocks = from.height_in_blocks;
    Check(to.AllocateCoefficients(vog::testing::Heap()).ok());
    memcpy(to.coefficients(), from.coefficients(), from.num_blocks() * 128);
  }
  for (size_t i = 0; i < jpeg->quant.size(); ++i) decoded.quant[i].values = jpeg->quant[i].values;
  decoded.width = jpeg->width;
  decoded.height = jpeg->height;
  std::vector<uint8_t> icc;
  for (size_t i = 0; i < jpeg->app_data.size(); ++i) {
    const vog::PaddedBytes& p = jpeg->app_data[i];
    if (jpeg->app_marker_type[i] == vog::kJpegAppIcc) icc.insert(icc.end(), p.begin() + 17, p.end());
    if (jpeg->app_marker_type[i] == vog::kJpegAppExif) {
      std::vector<uint8_t> box(4, 0);
      box.insert(box.end(), p.begin() + 9, p.end());
      Check(vog::FillExifMarker(box.data(), box.size(), &decoded).ok());
    }
    if (jpeg->app_marker_type[i] == vog::kJpegAppXmp) {
      Check(vog::FillXmpMarker(p.data() + 32, p.size() - 32, &decoded).ok());
    }
  }
  Check(vog::SetIccIntoJpegMarkers(icc, &decoded).ok());
  bool ok = false;
  const std::vector<uint8_t> rebuilt = Write(decoded, &ok);
  Check(ok && rebuilt.size() == size && memcmp(rebuilt.data(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    JpegData jpeg(vog::testing::Heap());
    if (vog::ReadJpeg(data, size, vog::JpegReadMode::kAll, &jpeg).ok()) {
      bool ok = false;
      const std::vector<uint8_t> written = Write(jpeg, &ok);
      Check(ok && written.size() == size && memcmp(written.data(), data, size) == 0);
      CheckThroughReconstructionData(&jpeg, data, size);
    }
  }
  // The same read with allocations failing from a point the input picks.
  vog::testing::CountingMemoryManager memory;
  memory.FailFromAllocation(size % 7);
  {
    JpegData jpeg(memory.manager());
    vog::ReadJpeg(data, size, vog::JpegReadMode::kAll, &jpeg).IgnoreError();
  }
  Check(memory.num_live() == 0);
  return 0;
}

std::vector<std::vector<uint8_t>> GenerateFuzzSeeds() { return vog::testing::MakeJpegSeedFiles(); }
