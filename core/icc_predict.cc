// SPDX-License-Identifier: BSD-3-Clause
// Encoded ICC profiles: the predictor that splits a profile into commands and
// data, and the decoder that rebuilds it.
#include "core/icc_predict.h"

#include <string.h>

#include <map>
#include <vector>

namespace vog {
namespace {

// Turns an ICC profile into a varint profile size, a varint command length, a command stream and a
// data stream, and rebuilds the profile from those. Both directions walk the profile in the same
// order: header, tag list, then contents. They share the header template, the tag size guess and
// the value predictor, so a change to one of these on one side alone breaks the round trip. The
// decoder keeps one cursor in the commands and another in the data, and predicts from bytes it has
// already rebuilt. The encoder therefore predicts only from bytes that come earlier in the
// profile.
constexpr size_t kHeaderSize = 128;
// Tag sizes from here on are not trusted for predictions.
constexpr uint64_t kMaxTagSize = 1073741823;

// The position in this table is part of the encoded form: the command code is the index plus 4, so
// "bXYZ" at index 5 is written as 9. Reordering entries would change the meaning of existing
// streams.
constexpr char kTagNames[17][5] = {"cprt", "wtpt", "bkpt", "rXYZ", "gXYZ", "bXYZ",
                                   "kXYZ", "rTRC", "gTRC", "bTRC", "kTRC", "chad",
                                   "desc", "chrm", "dmnd", "dmdd", "lumi"};
// The index is encoded as well, as 16 plus the position: "mluc" is 19 and "curv" is 21. The
// encoder writes those two as literal offsets from kCommandTypeStart, so they must move together
// with the table.
constexpr char kTypeNames[8][5] = {"XYZ ", "desc", "text", "mluc",
                                   "para", "curv", "sf32", "gbd "};

constexpr uint8_t kCommandInsert = 1;
constexpr uint8_t kCommandShuffle2 = 2;
constexpr uint8_t kCommandShuffle4 = 3;
constexpr uint8_t kCommandPredict = 4;
constexpr uint8_t kCommandXyz = 10;
constexpr uint8_t kCommandTypeStart = 16;
// The two flags sit above the six bits that hold the tag code. Command 69 is 64 + 5: the name at
// index 1, "wtpt", with an explicit offset and a predicted size.
constexpr uint8_t kFlagBitOffset = 64;
constexpr uint8_t kFlagBitSize = 128;
// Codes 1 to 3 are special forms and 0 ends the tag list, which is why the named tags start at 4.
constexpr uint8_t kTagStringType = 1;
constexpr uint8_t kTagTrc = 2;
constexpr uint8_t kTagXyz = 3;
constexpr uint8_t kTagFirstNamed = 4;

// Yields 0 when fewer than four bytes are left, so a caller that tests a field for zero needs its
// own bounds check to tell a real zero from the end of the profile.
uint32_t ReadBe32(const uint8_t* data, size_t size, size_t pos) {
  if (pos > size || size - pos < 4) return 0;
  return (uint32_t{data[pos]} << 24) | (uint32_t{data[pos + 1]} << 16) |
         (uint32_t{data[pos + 2]} << 8) | data[pos + 3];
}

// Four bytes at pos, or four blanks past the end.
void ReadName(const uint8_t* data, size_t size, size_t pos, char name[4]) {
  // Comparing size - pos after pos > size keeps the subtraction from wrapping, where pos + 4 could
  // overflow.
  if (pos > size || size - pos < 4) {
    memcpy(name, "    ", 4);
    return;
  }
  memcpy(name, data + pos, 4);
}

Status AppendBe32(uint32_t v, PaddedBytes* out) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return out->Append(bytes, 4);
}

Status AppendName(const char* name, PaddedBytes* out) {
  return out->Append(reinterpret_cast<const uint8_t*>(name), 4);
}

// Compares exactly four bytes, because names copied out of a profile carry no terminating zero.
bool NameIs(const char name[4], const char* what) { return memcmp(name, what, 4) == 0; }

int TagIndex(const char name[4]) {
  for (int i = 0; i < 17; ++i) {
    if (NameIs(name, kTagNames[i])) return i;
  }
  return -1;
}

// Encoder and decoder both call this, and a size is written out only when it differs from the
// result. The listed names are guessed at 20 bytes; other names repeat the size of the entry
// before, which is 0 for the first.
uint64_t PredictedTagSize(const char name[4], uint64_t previous) {
  for (const char* n : {"rXYZ", "gXYZ", "bXYZ", "kXYZ", "wtpt", "bkpt", "lumi"}) {
    if (NameIs(name, n)) return 20;
  }
  return previous;
}

// Interleaving with width w visits the bytes of an h-row table column by
// column: step i pairs natural position i with table position j. The
// decoder gathers (out[i] = in[j]), the encoder scatters (out[j] = in[i]).
void Shuffle(const uint8_t* in, size_t n, size_t width, bool gather, uint8_t* out) {
  // Rounded up, so the last row may be short. With n = 7 and width = 2 the height is 4, and j runs
  // through 0, 4, 1, 5, 2, 6, 3.
  const size_t height = (n + width - 1) / width;
  size_t j = 0, column = 0;
  for (size_t i = 0; i < n; ++i) {
    if (gather) {
      out[i] = in[j];
    } else {
      out[j] = in[i];
    }
    j += height;
    // Stepping past the end moves to the top of the next column. Testing against n rather than
    // height * width also skips the missing cells of an incomplete table.
    if (j >= n) j = ++column;
  }
}

void Interleave(const uint8_t* in, size_t n, size_t width, uint8_t* out) {
  Shuffle(in, n, width, true, out);
}

void Deinterleave(const uint8_t* in, size_t n, size_t width, uint8_t* out) {
  Shuffle(in, n, width, false, out);
}

// Preconditions of a predicted run of n bytes at p with `stride`.
bool RunFits(size_t p, uint64_t n, size_t stride, size_t size) {
  // The order of the tests matters: p <= size protects the subtraction, p > 0 protects p - 1, and
  // the division bounds stride before 4 * stride is formed. For stride 2 the run can start at p =
  // 9 at the earliest. The decoder applies the same distance rule, so a run accepted here is not
  // refused there.
  return p <= size && n <= size - p && p > 0 && (p - 1) / 4 >= stride && p >= 4 * stride;
}

}  // namespace

// Yields 0 for positions up to 128, and otherwise 1 to 40: eight classes of b1 combined with five
// of b2. For b1 = 'a' and b2 = 0 the result is 1 + 0 + 8 * 2 = 17.
uint32_t IccByteContext(uint64_t i, uint8_t b1, uint8_t b2) {
  if (i <= 128) return 0;
  auto kind1 = [](uint8_t b) -> uint32_t {
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) return 0;
    if ((b >= '0' && b <= '9') || b == '.' || b == ',') return 1;
    if (b == 0) return 2;
    // The exact values 0 and 1 must be tested before the range below 16, and 255 before the range
    // above 240, or the wider test would swallow them.
    if (b == 1) return 3;
    if (b < 16) return 4;
    if (b == 255) return 6;
    if (b > 240) return 5;
    return 7;
  };
  auto kind2 = [](uint8_t b) -> uint32_t {
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) return 0;
    if ((b >= '0' && b <= '9') || b == '.' || b == ',') return 1;
    if (b < 16) return 2;
    if (b > 240) return 3;
    return 4;
  };
  return 1 + kind1(b1) + 8 * kind2(b2);
}

// Takes seven bits per byte, lowest group first, so 0xAC 0x02 gives 44 + (2 << 7) = 300. If the
// input ends inside a number, *pos comes out as one past size; that is the sole sign of
// truncation, and callers must compare *pos with their limit before using the value. The limit
// here is the end of the buffer, not the end of the commands, so the decoder also checks against
// commands_end.
uint64_t ReadIccVarint(const uint8_t* data, size_t size, size_t* pos) {
  uint64_t value = 0;
  size_t i = 0;
  // Ten groups are enough for 64 bits, and the last shift is 63, still defined for a 64-bit value.
  for (; i < 10 && *pos + i < size; ++i) {
    value |= static_cast<uint64_t>(data[*pos + i] & 127) << (7 * i);
    if ((data[*pos + i] & 128) == 0) break;
  }
  *pos += i + 1;
  return value;
}

Status AppendIccVarint(uint64_t value, PaddedBytes* out) {
  // Emits the low seven bits first with the top bit set while more follow: 300 becomes 0xAC 0x02.
  // Zero skips the loop and takes one byte.
  while (value >= 128) {
    VOG_RETURN_IF_ERROR(out->PushBack(static_cast<uint8_t>(128 | (value & 127))));
    value >>= 7;
  }
  return out->PushBack(static_cast<uint8_t>(value));
}

// Fills in the starting guess for the header; the data stream holds the differences from it modulo
// 256. PredictIccHeaderByte refines the guess as real bytes become known.
void IccHeaderTemplate(uint64_t osize, uint8_t header[128]) {
  memset(header, 0, kHeaderSize);
  for (int i = 0; i < 4; ++i) header[i] = static_cast<uint8_t>(osize >> (24 - 8 * i));
  memcpy(header + 8, "\x04\0\0\0", 4);
  memcpy(header + 12, "mntr", 4);
  memcpy(header + 16, "RGB ", 4);
  memcpy(header + 20, "XYZ ", 4);
  memcpy(header + 36, "acsp", 4);
  static const uint8_t kIlluminant[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
  memcpy(header + 68, kIlluminant, 12);
}

// Must run before byte k is coded, with n the number of bytes already known. It changes header
// bytes at k or later, so guesses already used stay as they were. The encoder passes n = k to
// match what the decoder has at that point.
void PredictIccHeaderByte(const uint8_t* icc, size_t n, size_t k, uint8_t header[128]) {
  if (k == 8 && n >= 8) memcpy(header + 80, icc + 4, 4);
  if (k == 41 && n >= 41) {
    if (icc[40] == 'A') memcpy(header + 41, "PPL", 3);
    if (icc[40] == 'M') memcpy(header + 41, "SFT", 3);
  }
  // After 'S' alone two continuations are possible, so the guess waits for byte 41 and then covers
  // only bytes 42 and 43.
  if (k == 42 && n >= 42 && icc[40] == 'S') {
    if (icc[41] == 'G') memcpy(header + 42, "I ", 2);
    if (icc[41] == 'U') memcpy(header + 42, "NW", 2);
  }
}

// Predicts byte i of a run from up to three earlier values lying one, two and three strides back.
// Values are big-endian and width bytes wide, and the result is the one byte of the predicted
// value that falls at i. The caller must have checked that the run starts more than four strides
// into the profile, since widths 1 and 2 read back without a check of their own.
uint8_t PredictIccValue(const uint8_t* icc, size_t start, size_t i, size_t stride, size_t width,
                        int order) {
  const size_t pos = start + i;
  uint64_t p[3] = {0, 0, 0};
  uint64_t mask;
  size_t shift;
  if (width == 1) {
    for (int k = 0; k < 3; ++k) p[k] = icc[pos - (k + 1) * stride];
    mask = 0xFF;
    shift = 0;
  } else if (width == 2) {
    // Rounds i down to the start of its value, so both bytes come from the same prediction: the
    // high byte for even i, the low byte for odd i.
    const size_t base = start + (i & ~size_t{1});
    for (int k = 0; k < 3; ++k) {
      const size_t at = base - (k + 1) * stride;
      p[k] = (uint64_t{icc[at]} << 8) | icc[at + 1];
    }
    mask = 0xFFFF;
    shift = (i & 1) ? 0 : 8;
  } else {
    const size_t base = start + (i & ~size_t{3});
    for (int k = 0; k < 3; ++k) {
      const size_t back = (k + 1) * stride;
      if (back > base) continue;
      const size_t at = base - back;
      if (at + 4 > pos) continue;  // would reach the byte being predicted
      p[k] = (uint64_t{icc[at]} << 24) | (uint64_t{icc[at + 1]} << 16) |
             (uint64_t{icc[at + 2]} << 8) | icc[at + 3];
    }
    mask = 0xFFFFFFFF;
    shift = 24 - 8 * (i & 3);
  }
  uint64_t prediction;
  if (order == 0) {
    prediction = p[0];
  } else if (order == 1) {
    // Continues a straight line. With p[0] = 0x0120 and p[1] = 0x0100 the prediction is 0x0140,
    // giving 0x01 for the high byte and 0x40 for the low one. A negative result wraps in unsigned
    // arithmetic, and the mask then reduces it to the width.
    prediction = 2 * p[0] - p[1];
  } else {
    // Continues a quadratic: for the earlier values 1, 4, 9 it gives 27 - 12 + 1 = 16.
    prediction = 3 * p[0] - 3 * p[1] + p[2];
  }
  return static_cast<uint8_t>(((prediction & mask) >> shift) & 0xFF);
}

// The output must start empty, because positions in it are used as positions in the profile. On
// failure it may hold a partly rebuilt profile.
Status UnpredictIccProfile(const uint8_t* enc, size_t size, PaddedBytes* icc) {
  if (!icc->empty() || size == 0) return VOG_FAILURE("bad arguments");
  size_t pos = 0;
  const uint64_t osize = ReadIccVarint(enc, size, &pos);
  if (pos > size) return VOG_FAILURE("truncated size");
  const uint64_t csize = ReadIccVarint(enc, size, &pos);
  if (pos > size) return VOG_FAILURE("truncated command size");
  if (osize > UINT32_MAX || csize > UINT32_MAX) return VOG_FAILURE("size above 32 bits");
  if (csize > size - pos) return VOG_FAILURE("commands pass the end");
  // Bounds the output, and refuses input more than 65536 bytes longer than the profile it claims
  // to hold.
  if (osize > kMaxIccSize || osize + 65536 < size) return VOG_FAILURE("implausible size");
  size_t cpos = pos;
  // The data stream starts where the commands end; from here on cpos and dpos advance
  // independently.
  const size_t commands_end = pos + static_cast<size_t>(csize);
  size_t dpos = commands_end;

  uint8_t header[kHeaderSize];
  IccHeaderTemplate(osize, header);
  if (osize == 0) {
    return csize == 0 && dpos == size ? Status(STATUS_OK) : VOG_FAILURE("empty profile");
  }
  for (size_t k = 0; k < kHeaderSize; ++k) {
    PredictIccHeaderByte(icc->data(), icc->size(), k, header);
    if (dpos >= size) return VOG_FAILURE("header data exhausted");
    VOG_RETURN_IF_ERROR(icc->PushBack(static_cast<uint8_t>(enc[dpos++] + header[k])));
    // A profile of 128 bytes or less ends inside this loop, and then there may be no commands and
    // no data left over.
    if (icc->size() == osize) {
      return csize == 0 && dpos == size ? Status(STATUS_OK) : VOG_FAILURE("surplus bytes");
    }
  }

  // Tag list.
  if (cpos >= commands_end) return VOG_FAILURE("no tag count");
  // The count is stored plus one. Zero means the profile has no tag count field, as when it is 129
  // to 131 bytes long, and nothing is appended for it.
  const uint64_t num_tags = ReadIccVarint(enc, size, &cpos);
  if (cpos > commands_end) return VOG_FAILURE("tag count passes the commands");
  if (num_tags != 0) {
    if (num_tags - 1 > UINT32_MAX) return VOG_FAILURE("tag count");
    VOG_RETURN_IF_ERROR(AppendBe32(static_cast<uint32_t>(num_tags - 1), icc));
    // The starting point for offset guesses. The encoder uses the same formula on its count, and
    // the two must stay equal.
    uint64_t previous_offset = 128 + 12 * (num_tags - 1);
    uint64_t previous_size = 0;
    while (cpos < commands_end) {
      if (icc->size() > osize) return VOG_FAILURE("profile too long");
      const uint8_t command = enc[cpos++];
      const uint8_t tag = command & 63;
      // A zero code ends the list; running out of commands ends it too.
      if (tag == 0) break;
      char name[4];
      if (tag == kTagStringType) {
        if (dpos > size || size - dpos < 4) return VOG_FAILURE("tag name passes the end");
        memcpy(name, enc + dpos, 4);
        dpos += 4;
      } else if (tag == kTagTrc) {
        memcpy(name, "rTRC", 4);
      } else if (tag == kTagXyz) {
        memcpy(name, "rXYZ", 4);
      } else if (tag - kTagFirstNamed < 17) {
        memcpy(name, kTagNames[tag - kTagFirstNamed], 4);
      } else {
        return VOG_FAILURE("tag code %u", tag);
      }
      VOG_RETURN_IF_ERROR(AppendName(name, icc));
      // Guesses that tags lie back to back: after a tag at 400 of size 20, the next is expected at
      // 420.
      uint64_t offset = previous_offset + previous_size;
      if (command & kFlagBitOffset) {
        if (cpos >= commands_end) return VOG_FAILURE("tag offset missing");
        offset = ReadIccVarint(enc, size, &cpos);
      }
      uint64_t tag_size = PredictedTagSize(name, previous_size);
      if (command & kFlagBitSize) {
        if (cpos >= commands_end) return VOG_FAILURE("tag size missing");
        tag_size = ReadIccVarint(enc, size, &cpos);
      }
      if (cpos > commands_end) return VOG_FAILURE("tag passes the commands");
      if (offset > UINT32_MAX || tag_size > UINT32_MAX) return VOG_FAILURE("tag above 32 bits");
      VOG_RETURN_IF_ERROR(AppendBe32(static_cast<uint32_t>(offset), icc));
      VOG_RETURN_IF_ERROR(AppendBe32(static_cast<uint32_t>(tag_size), icc));
      // One command stands for three entries that share a single offset and size.
      if (tag == kTagTrc) {
        for (const char* n : {"gTRC", "bTRC"}) {
          VOG_RETURN_IF_ERROR(AppendName(n, icc));
          VOG_RETURN_IF_ERROR(AppendBe32(static_cast<uint32_t>(offset), icc));
          VOG_RETURN_IF_ERROR(AppendBe32(static_cast<uint32_t>(tag_size), icc));
        }
      } else if (tag == kTagXyz) {
        // The third entry lies two sizes after the first, so this check covers both additions
        // below. Offset 400 with size 20 gives 400, 420 and 440.
        if (offset + 2 * tag_size > UINT32_MAX) return VOG_FAILURE("XYZ tags above 32 bits");
        uint64_t at = offset;
        for (const char* n : {"gXYZ", "bXYZ"}) {
          at += tag_size;
          VOG_RETURN_IF_ERROR(AppendName(n, icc));
          VOG_RETURN_IF_ERROR(AppendBe32(static_cast<uint32_t>(at), icc));
          VOG_RETURN_IF_ERROR(AppendBe32(static_cast<uint32_t>(tag_size), icc));
        }
      }
      // After a group of three this is still the first entry's offset. The encoder does the same,
      // so the next guess agrees on both sides.
      previous_offset = offset;
      previous_size = tag_size;
    }
  }

  // Contents.
  std::vector<uint8_t> shuffled;
  while (cpos < commands_end) {
    if (icc->size() > osize) return VOG_FAILURE("profile too long");
    const uint8_t command = enc[cpos++];
    if (command == kCommandInsert || command == kCommandShuffle2 || command == kCommandShuffle4) {
      const uint64_t n = ReadIccVarint(enc, size, &cpos);
      if (cpos > commands_end) return VOG_FAILURE("insert passes the commands");
      // Checked before the resize below, so a huge count cannot cause an allocation larger than
      // the input.
      if (dpos > size || n > size - dpos) return VOG_FAILURE("insert data passes the end");
      if (command == kCommandInsert) {
        VOG_RETURN_IF_ERROR(icc->Append(enc + dpos, static_cast<size_t>(n)));
      } else {
        shuffled.resize(static_cast<size_t>(n));
        Interleave(enc + dpos, static_cast<size_t>(n), command == kCommandShuffle2 ? 2 : 4,
                   shuffled.data());
        VOG_RETURN_IF_ERROR(icc->Append(shuffled.data(), shuffled.size()));
      }
      dpos += static_cast<size_t>(n);
    } else if (command == kCommandPredict) {
      if (commands_end - cpos < 2) return VOG_FAILURE("predict arguments missing");
      const uint8_t flags = enc[cpos++];
      // Bits 0 and 1 hold the width less one, bits 2 and 3 the order, and 16 announces an explicit
      // stride. Flags 5 mean width 2, order 1 and a stride equal to the width.
      const size_t width = (flags & 3) + 1;
      const int order = (flags >> 2) & 3;
      if (width == 3 || order == 3) return VOG_FAILURE("predict flags %u", flags);
      uint64_t stride = width;
      if (flags & 16) {
        stride = ReadIccVarint(enc, size, &cpos);
        if (stride < width) return VOG_FAILURE("stride below width");
      }
      const uint64_t n = ReadIccVarint(enc, size, &cpos);
      if (cpos > commands_end) return VOG_FAILURE("predict passes the commands");
      // Requires more than four strides of output already rebuilt, which keeps the look-back of
      // PredictIccValue inside the profile.
      if (icc->empty() || (icc->size() - 1) / 4 < stride) return VOG_FAILURE("stride too far");
      if (dpos > size || n > size - dpos) return VOG_FAILURE("predict data passes the end");
      const uint8_t* data = enc + dpos;
      if (width > 1) {
        shuffled.resize(static_cast<size_t>(n));
        Interleave(data, static_cast<size_t>(n), width, shuffled.data());
        data = shuffled.data();
      }
      const size_t start = icc->size();
      VOG_RETURN_IF_ERROR(icc->Reserve(start + static_cast<size_t>(n)));
      // Must go byte by byte in order: once i passes the stride, predictions read bytes that this
      // same loop has pushed.
      for (size_t i = 0; i < n; ++i) {
        const uint8_t predicted =
            PredictIccValue(icc->data(), start, i, static_cast<size_t>(stride), width, order);
        VOG_RETURN_IF_ERROR(icc->PushBack(static_cast<uint8_t>(data[i] + predicted)));
      }
      dpos += static_cast<size_t>(n);
    } else if (command == kCommandXyz) {
      // Twelve data bytes become twenty in the profile: the name, four zero bytes, then the data.
      if (dpos > size || size - dpos < 12) return VOG_FAILURE("XYZ data passes the end");
      VOG_RETURN_IF_ERROR(AppendName("XYZ ", icc));
      VOG_RETURN_IF_ERROR(AppendBe32(0, icc));
      VOG_RETURN_IF_ERROR(icc->Append(enc + dpos, 12));
      dpos += 12;
    } else if (command >= kCommandTypeStart && command < kCommandTypeStart + 8) {
      VOG_RETURN_IF_ERROR(AppendName(kTypeNames[command - kCommandTypeStart], icc));
      VOG_RETURN_IF_ERROR(AppendBe32(0, icc));
    } else {
      return VOG_FAILURE("command %u", command);
    }
    if (icc->size() > osize) return VOG_FAILURE("profile too long");
  }
  // Both streams must come out exact: leftover data or a short profile is an error even if every
  // command was valid.
  if (dpos != size || icc->size() != osize) return VOG_FAILURE("size mismatch");
  return STATUS_OK;
}

namespace {

// The predictor's output: commands and data, kept apart until the end.
struct IccEncoding {
  // The command length is written ahead of the commands, so they have to be gathered before they
  // can go to the output.
  explicit IccEncoding(const VogMemoryManager* manager) : commands(manager), data(manager) {}
  PaddedBytes commands;
  PaddedBytes data;
};

// Appends n bytes at p as residuals of the linear prediction, de-interleaved
// with the width when it is above 1.
Status PredictIccRun(const uint8_t* icc, size_t size, size_t stride, size_t width, int order,
                     size_t n, size_t* p, PaddedBytes* data) {
  // A run that does not fit fails the whole encoding, so callers test RunFits first and fall back
  // to plain inserts.
  if (!RunFits(*p, n, stride, size)) return VOG_FAILURE("predicted run does not fit");
  std::vector<uint8_t> residuals(n);
  for (size_t i = 0; i < n; ++i) {
    residuals[i] =
        static_cast<uint8_t>(icc[*p + i] - PredictIccValue(icc, *p, i, stride, width, order));
  }
  *p += n;
  if (width > 1) {
    std::vector<uint8_t> out(n);
    // Groups the high bytes of the residuals together and the low bytes together; the decoder's
    // Interleave restores the order before adding predictions.
    Deinterleave(residuals.data(), n, width, out.data());
    return data->Append(out.data(), n);
  }
  return data->Append(residuals.data(), n);
}

}  // namespace

Status PredictIccProfile(const uint8_t* icc, size_t size, PaddedBytes* out) {
  // The reader refuses profiles above 2^28 bytes, so none are written.
  if (size > kMaxIccSize) return VOG_FAILURE("ICC profile of %zu bytes", size);
  VOG_RETURN_IF_ERROR(AppendIccVarint(size, out));
  IccEncoding enc(out->manager());
  PaddedBytes& commands = enc.commands;
  PaddedBytes& data = enc.data;

  uint8_t header[kHeaderSize];
  IccHeaderTemplate(size, header);
  for (size_t k = 0; k < size && k < kHeaderSize; ++k) {
    PredictIccHeaderByte(icc, k, k, header);
    VOG_RETURN_IF_ERROR(data.PushBack(static_cast<uint8_t>(icc[k] - header[k])));
  }
  // Mirrors the decoder's early return: a command length of zero, then the header residuals alone.
  if (size <= kHeaderSize) {
    VOG_RETURN_IF_ERROR(AppendIccVarint(0, out));
    return out->Append(data.data(), data.size());
  }

  // Tag list.
  std::map<uint64_t, std::pair<uint64_t, uint64_t>> tags;  // offset -> (offset, size)
  size_t pos = kHeaderSize;
  if (size >= kHeaderSize + 4) {
    const uint64_t num_tags = ReadBe32(icc, size, pos);
    pos += 4;
    VOG_RETURN_IF_ERROR(AppendIccVarint(num_tags + 1, &commands));
    uint64_t previous_offset = 128 + 12 * num_tags;
    uint64_t previous_size = 0;
    // Stops at the end of the profile even if the count claims more entries. The count itself is
    // still stored as found.
    for (uint64_t i = 0; i < num_tags && pos + 12 <= size; ++i) {
      char name[4];
      ReadName(icc, size, pos, name);
      const uint64_t offset = ReadBe32(icc, size, pos + 4);
      const uint64_t tag_size = ReadBe32(icc, size, pos + 8);
      // Entries that share an offset overwrite one another, so the last size read is the one used
      // when the scan reaches that offset.
      tags[offset] = {offset, tag_size};
      const int index = TagIndex(name);
      uint8_t code = index >= 0 ? static_cast<uint8_t>(kTagFirstNamed + index) : kTagStringType;
      const size_t entry = pos;
      pos += 12;
      if (NameIs(name, "rTRC") && pos + 24 < size) {
        char g[4], b[4];
        ReadName(icc, size, pos, g);
        ReadName(icc, size, pos + 12, b);
        // The eight compared bytes are offset and size together, so the three entries collapse
        // only if both match exactly.
        if (NameIs(g, "gTRC") && NameIs(b, "bTRC") &&
            memcmp(icc + entry + 4, icc + pos + 4, 8) == 0 &&
            memcmp(icc + entry + 4, icc + pos + 16, 8) == 0) {
          code = kTagTrc;
          pos += 24;
          // Together with the loop's own increment this steps over three entries.
          i += 2;
        }
      } else if (NameIs(name, "rXYZ") && pos + 24 < size) {
        char g[4], b[4];
        ReadName(icc, size, pos, g);
        ReadName(icc, size, pos + 12, b);
        // The short form fits only sizes of 20 laid end to end, such as offsets 400, 420 and 440,
        // since the decoder derives the other two from the first.
        if (NameIs(g, "gXYZ") && NameIs(b, "bXYZ") && tag_size == 20 &&
            ReadBe32(icc, size, pos + 8) == 20 && ReadBe32(icc, size, pos + 20) == 20 &&
            ReadBe32(icc, size, pos + 4) == offset + 20 &&
            ReadBe32(icc, size, pos + 16) == offset + 40) {
          code = kTagXyz;
          pos += 24;
          i += 2;
        }
      }
      const uint64_t predicted_offset = previous_offset + previous_size;
      const uint64_t predicted_size = PredictedTagSize(name, previous_size);
      uint8_t command = code;
      if (offset != predicted_offset) command |= kFlagBitOffset;
      if (tag_size != predicted_size) command |= kFlagBitSize;
      VOG_RETURN_IF_ERROR(commands.PushBack(command));
      if (code == kTagStringType) VOG_RETURN_IF_ERROR(AppendName(name, &data));
      // Offset goes before size, the order in which the decoder reads them.
      if (command & kFlagBitOffset) VOG_RETURN_IF_ERROR(AppendIccVarint(offset, &commands));
      if (command & kFlagBitSize) VOG_RETURN_IF_ERROR(AppendIccVarint(tag_size, &commands));
      previous_offset = offset;
      previous_size = tag_size;
    }
  }
  // Ends the tag list. For a profile too short for a count field, this same byte is read as the
  // stored count of zero.
  VOG_RETURN_IF_ERROR(commands.PushBack(0));

  // Contents.
  std::vector<uint8_t> added_commands;
  PaddedBytes added_data(out->manager());
  char tag_type[4] = {0, 0, 0, 0};
  bool have_type = false;
  uint64_t tag_offset = 0, tag_size = 0, clut_start = 0;
  // The lower bound keeps tag_size - 8 from wrapping below zero.
  auto sane = [&]() { return tag_size > 8 && tag_size < kMaxTagSize; };
  auto type_is = [&](const char* t) { return have_type && NameIs(tag_type, t); };
  auto add_varint = [&](uint64_t v) {
    while (v >= 128) {
      added_commands.push_back(static_cast<uint8_t>(128 | (v & 127)));
      v >>= 7;
    }
    added_commands.push_back(static_cast<uint8_t>(v));
  };
  // Bytes before last are already encoded. The scan moves p ahead, and whatever lies between last
  // and mark when a command is found goes out first as a plain insert.
  size_t last = pos;
  // Runs once with p equal to size, so that the trailing bytes are flushed.
  for (size_t p = pos; p <= size;) {
    added_commands.clear();
    added_data.Clear();
    size_t mark = p;
    // Past the end of the current tag its type no longer applies, so the type-specific cases below
    // stop matching.
    if (p > tag_offset + tag_size && tag_size < kMaxTagSize) have_type = false;
    const auto tag = tags.find(p);
    if (tag != tags.end() && p + 4 <= size) {
      tag_offset = tag->second.first;
      tag_size = tag->second.second;
      memcpy(tag_type, icc + p, 4);
      have_type = true;
      // The type command restores a name and four zero bytes, so the bytes after the name must
      // really be zero. For a tag of 100 bytes, 8 come from that command and 92 are
      // de-interleaved.
      if (type_is("mluc") && sane() && p + tag_size <= size && ReadBe32(icc, size, p + 4) == 0) {
        added_commands.push_back(kCommandTypeStart + 3);
        added_commands.push_back(kCommandShuffle2);
        add_varint(tag_size - 8);
        p += 8;
        std::vector<uint8_t> out(tag_size - 8);
        Deinterleave(icc + p, tag_size - 8, 2, out.data());
        VOG_RETURN_IF_ERROR(added_data.Append(out.data(), out.size()));
        p += tag_size - 8;
      } else if (type_is("curv") && sane() && ReadBe32(icc, size, p + 4) == 0 &&
                 tag_size - 8 > 16 && tag_size - 8 < kMaxIccSize &&
                 RunFits(p + 8, tag_size - 8, 2, size)) {
        // The whole tag must fit: a run that passed the end would fail.
        added_commands.push_back(kCommandTypeStart + 5);
        added_commands.push_back(kCommandPredict);
        // Flags 5: width 2, order 1, with the stride left at the width.
        added_commands.push_back(5);
        add_varint(tag_size - 8);
        p += 8;
        VOG_RETURN_IF_ERROR(PredictIccRun(icc, size, 2, 2, 1, tag_size - 8, &p, &added_data));
      }
    }
    if (type_is("mAB ") || type_is("mBA ")) {
      if (p + 12 < size) {
        char name[4];
        ReadName(icc, size, p, name);
        const uint64_t n = 2 * uint64_t{ReadBe32(icc, size, p + 8)};
        if ((NameIs(name, "curv") || NameIs(name, "vcgt")) && ReadBe32(icc, size, p + 4) == 0 &&
            n > 16 && n < kMaxIccSize && RunFits(p + 12, n, 2, size)) {
          p += 12;
          // Moving mark past the 12 bytes before the table sends them out in the plain insert,
          // since the predict command covers only what follows.
          mark = p;
          added_commands.push_back(kCommandPredict);
          added_commands.push_back(5);
          add_varint(n);
          VOG_RETURN_IF_ERROR(PredictIccRun(icc, size, 2, 2, 1, n, &p, &added_data));
        }
      }
      // Reads the distance from the tag's start to clut_start; the next test fires when the scan
      // arrives there.
      if (p == tag_offset + 24 && p + 4 < size) {
        clut_start = tag_offset + ReadBe32(icc, size, p);
      }
      if (p == clut_start && p + 16 < size && tag_offset + 9 < size) {
        const uint32_t inputs = icc[tag_offset + 8];
        const uint32_t outputs = icc[tag_offset + 9];
        const uint32_t width = icc[p + 16];
        const uint64_t stride = uint64_t{width} * outputs;
        uint64_t n = stride;
        // Testing n before each multiplication by a byte keeps the product far from overflow. With
        // three inputs of 17, three outputs and width 2, the stride is 6 and n is 6 * 17 * 17 * 17
        // = 29478. A zero factor makes n zero, which the n > 64 test rejects.
        for (uint32_t i = 0; i < inputs && p + i < size && n < kMaxIccSize; ++i) n *= icc[p + i];
        if ((width == 1 || width == 2) && n > 64 && n < kMaxIccSize && 4 * stride < p &&
            RunFits(p, n, static_cast<size_t>(stride), size)) {
          added_commands.push_back(kCommandPredict);
          // For width 2 and stride 6 this is 1 | 4 | 16 = 21. The stride is written only when it
          // differs from the width, and it must precede the length.
          added_commands.push_back(
              static_cast<uint8_t>((width - 1) | 4 | (stride != width ? 16 : 0)));
          if (stride != width) add_varint(stride);
          add_varint(n);
          VOG_RETURN_IF_ERROR(PredictIccRun(icc, size, static_cast<size_t>(stride), width, 1, n,
                                            &p, &added_data));
        }
      }
    }
    // Matches on a later pass: the type command at the tag's start moves p on by 8, and the rest
    // of the tag is then predicted with flags 3, meaning width 4 and order 0.
    if (added_commands.empty() && type_is("gbd ") && sane() && p == tag_offset + 8 && p > 16 &&
        RunFits(p, tag_size - 8, 4, size)) {
      added_commands.push_back(kCommandPredict);
      added_commands.push_back(3);
      add_varint(tag_size - 8);
      VOG_RETURN_IF_ERROR(PredictIccRun(icc, size, 4, 4, 0, tag_size - 8, &p, &added_data));
    }
    // Tried before the type names, which also contain "XYZ ", because this command covers 20 bytes
    // at once instead of 8.
    if (added_commands.empty() && p + 20 <= size && memcmp(icc + p, "XYZ ", 4) == 0 &&
        ReadBe32(icc, size, p + 4) == 0) {
      added_commands.push_back(kCommandXyz);
      p += 8;
      VOG_RETURN_IF_ERROR(added_data.Append(icc + p, 12));
      p += 12;
    }
    // The bounds test is needed because ReadBe32 also gives 0 past the end.
    if (added_commands.empty() && p + 8 <= size && ReadBe32(icc, size, p + 4) == 0) {
      for (uint8_t t = 0; t < 8; ++t) {
        if (memcmp(icc + p, kTypeNames[t], 4) == 0) {
          added_commands.push_back(kCommandTypeStart + t);
          p += 8;
          break;
        }
      }
    }
    const bool added = !added_commands.empty();
    if (added || p == size) {
      // The insert must come before the new commands, in both streams, because its bytes lie
      // earlier in the profile.
      if (last < mark) {
        VOG_RETURN_IF_ERROR(commands.PushBack(kCommandInsert));
        VOG_RETURN_IF_ERROR(AppendIccVarint(mark - last, &commands));
        VOG_RETURN_IF_ERROR(data.Append(icc + last, mark - last));
      }
      VOG_RETURN_IF_ERROR(commands.Append(added_commands.data(), added_commands.size()));
      VOG_RETURN_IF_ERROR(data.Append(added_data.data(), added_data.size()));
      last = p;
      // With nothing added, p equals size here, and this step ends the loop.
      if (!added) ++p;
    } else {
      ++p;
    }
  }
  VOG_RETURN_IF_ERROR(AppendIccVarint(commands.size(), out));
  VOG_RETURN_IF_ERROR(out->Append(commands.data(), commands.size()));
  return out->Append(data.data(), data.size());
}

}  // namespace vog
