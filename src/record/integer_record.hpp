// The integer record: the one binary form of every big integer in key files and ciphertexts, a
// 4-byte little-endian magnitude length n, a sign byte and n bytes of magnitude (laid out in
// docs/development.md, Formats). The writer uses the smallest n (so the last magnitude byte is
// never zero, and zero is the five bytes 00 00 00 00 01) and writes 0x01 for a sign that is not
// negative. The reader also takes high zero bytes, any sign byte (only 0xFF is negative), and
// 0xFF with n = 0 (zero).
#pragma once

#include <gmp.h>

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "base/big_int.hpp"
#include "base/result.hpp"
#include "io/byte_sink.hpp"
#include "io/byte_source.hpp"

namespace vandrel {

inline constexpr std::size_t RECORD_HEADER_SIZE = 5;

// Magnitudes up to this many bytes are read whole (straight into an integer's limbs, or as bytes
// for a worker to make limbs of). This program never writes a longer one (a record of a key of
// genkey's is 216 bytes), but the format allows 4 GiB: a longer magnitude is taken piece by piece,
// so that a length field that promises more than the input holds reserves no more memory than the
// input delivers, and decrypt reduces it as it streams in.
inline constexpr std::uint32_t WHOLE_MAGNITUDE_BYTES = std::uint32_t{1} << 16;
inline constexpr std::uint8_t NEGATIVE_SIGN = 0xFF;
inline constexpr std::uint8_t NON_NEGATIVE_SIGN = 0x01;

// The record of `value` as it is written: its header, and its magnitude straight from the
// integer's limbs (valid while `value` is unchanged). The one encoder of records.
struct EncodedRecord {
  std::array<std::uint8_t, RECORD_HEADER_SIZE> header;
  std::span<const std::uint8_t> magnitude;

  std::size_t size() const { return header.size() + magnitude.size(); }
};
EncodedRecord encode_record(mpz_srcptr value);
// The record of the integer whose magnitude is `limbs`, least significant first (high zero limbs
// allowed), negative where `negative` and the magnitude is not zero; `limbs` must stay unchanged
// while the record is used. encode_record(value) is this on the integer's limbs.
EncodedRecord encode_record(std::span<const mp_limb_t> limbs, bool negative);

// Appends one record for `value` to `sink` in two writes (header, magnitude). On a write error
// the bytes already written stay written.
Result<void> write_integer(mpz_srcptr value, ByteSink& sink);

// The most bytes the record of a value whose magnitude is below `bound` takes: its header and as
// many magnitude bytes as `bound` has. For a ciphertext, `bound` is the key's modulus.
inline std::size_t longest_record_below(mpz_srcptr bound) {
  return RECORD_HEADER_SIZE + mpz_sizeinbase(bound, 256);
}

// Appends the record of `value` to `out`, as write_integer writes it; returns where the record
// ends in `out` (its new size), for a writer that must know where records end.
std::size_t append_integer(mpz_srcptr value, std::vector<std::uint8_t>& out);
// The same for a record already encoded.
std::size_t append_record(const EncodedRecord& record, std::vector<std::uint8_t>& out);

// A record's header: the length of its magnitude, and whether its sign byte says negative.
struct RecordHeader {
  std::uint32_t length;
  bool negative;
  std::uint8_t sign;  // the sign byte as it stands
};

// The header of the record whose first RECORD_HEADER_SIZE bytes are `header`: the one place
// where a length field is read. Every walk over records goes through it, by header_at in memory
// and read_record_header from a stream.
inline RecordHeader record_header_of(std::span<const std::uint8_t, RECORD_HEADER_SIZE> header) {
  const std::uint32_t length =
      static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
      static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24;
  return RecordHeader{length, header[4] == NEGATIVE_SIGN, header[4]};
}

// The header of the record that starts at `start` of `bytes`, where all its bytes are there.
inline std::optional<RecordHeader> header_at(std::span<const std::uint8_t> bytes,
                                             std::size_t start) {
  if (start > bytes.size() || bytes.size() - start < RECORD_HEADER_SIZE) return std::nullopt;
  return record_header_of(bytes.subspan(start).first<RECORD_HEADER_SIZE>());
}

// Where the record that starts at `start` with `header` ends: just past its magnitude.
inline std::uint64_t record_end(std::uint64_t start, const RecordHeader& header) {
  return start + RECORD_HEADER_SIZE + header.length;
}

// A record read in two steps: its header, then its magnitude, into an integer. Errors and memory
// as read_integer_into.
Result<RecordHeader> read_record_header(ByteSource& source);
Result<void> read_magnitude_into(ByteSource& source, const RecordHeader& header, BigInt& value);

// The integer of a record's magnitude bytes (least significant first) and sign.
void set_integer(BigInt& value, std::span<const std::uint8_t> magnitude, bool negative);

// Reads one record into `value`, reusing its storage. On an error `value` is unspecified. If the
// input ends before the record does, that is the unexpected-end error, also when the length field
// declares more bytes than will ever arrive: memory is reserved only as bytes actually arrive.
Result<void> read_integer_into(ByteSource& source, BigInt& value);

// Reads one record into a new integer.
Result<BigInt> read_integer(ByteSource& source);

}  // namespace vandrel
