#include "record/integer_record.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "base/fatal.hpp"

namespace vandrel {
namespace {

// The magnitude is copied straight between the record and GMP's limbs, which on this
// little-endian machine hold the absolute value least significant byte first, as the record does.
static_assert(std::endian::native == std::endian::little);
constexpr std::size_t LIMB_BYTES = sizeof(mp_limb_t);

// The limbs of `value` made ready for a magnitude of `length` bytes, as bytes to fill, least
// significant first; the bytes past the magnitude in its top limb are zero.
std::span<std::uint8_t> limb_bytes(BigInt& value, std::size_t length) {
  const std::size_t limb_count = (length + LIMB_BYTES - 1) / LIMB_BYTES;
  if (limb_count == 0) return {};
  mp_limb_t* limbs = mpz_limbs_write(value.get(), static_cast<mp_size_t>(limb_count));
  limbs[limb_count - 1] = 0;
  return {reinterpret_cast<std::uint8_t*>(limbs), length};
}

// Ends what limb_bytes began: the integer of the `length` bytes filled in, with its sign.
void finish_limbs(BigInt& value, std::size_t length, bool negative) {
  const std::size_t limb_count = (length + LIMB_BYTES - 1) / LIMB_BYTES;
  if (limb_count == 0) {
    mpz_set_ui(value.get(), 0);
    return;
  }
  // mpz_limbs_finish drops high zero limbs, so a non-minimal magnitude is normalised here.
  mpz_limbs_finish(value.get(), static_cast<mp_size_t>(limb_count));
  if (negative) mpz_neg(value.get(), value.get());
}

std::array<std::uint8_t, 4> little_endian_u32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Appends `length` bytes of the source to `out`, growing it by at most WHOLE_MAGNITUDE_BYTES bytes
// ahead of what has arrived.
Result<void> append_bytes(ByteSource& source, std::uint32_t length,
                          std::vector<std::uint8_t>& out) {
  const std::size_t end = out.size() + length;
  while (out.size() < end) {
    const std::size_t old_size = out.size();
    out.resize(old_size + std::min<std::size_t>(WHOLE_MAGNITUDE_BYTES, end - old_size));
    if (Result<void> read = source.read_exact(std::span(out).subspan(old_size)); !read.ok()) {
      return read;
    }
  }
  return {};
}

}  // namespace

EncodedRecord encode_record(std::span<const mp_limb_t> limbs, bool negative) {
  std::size_t used = limbs.size();
  while (used > 0 && limbs[used - 1] == 0) --used;
  const std::size_t length =
      used == 0 ? 0 : (used - 1) * LIMB_BYTES + (std::bit_width(limbs[used - 1]) + 7) / 8;
  // A length field that disagreed with the bytes after it would corrupt the whole stream.
  expect(length <= std::numeric_limits<std::uint32_t>::max(),
         "integer is too large for an integer record");
  const auto length_field = little_endian_u32(static_cast<std::uint32_t>(length));
  EncodedRecord record{};
  std::copy(length_field.begin(), length_field.end(), record.header.begin());
  record.header[4] = negative && length > 0 ? NEGATIVE_SIGN : NON_NEGATIVE_SIGN;
  record.magnitude = {reinterpret_cast<const std::uint8_t*>(limbs.data()), length};
  return record;
}

EncodedRecord encode_record(mpz_srcptr value) {
  return encode_record(std::span(mpz_limbs_read(value), mpz_size(value)), mpz_sgn(value) < 0);
}

std::size_t append_record(const EncodedRecord& record, std::vector<std::uint8_t>& out) {
  out.insert(out.end(), record.header.begin(), record.header.end());
  out.insert(out.end(), record.magnitude.begin(), record.magnitude.end());
  return out.size();
}

std::size_t append_integer(mpz_srcptr value, std::vector<std::uint8_t>& out) {
  return append_record(encode_record(value), out);
}

Result<RecordHeader> read_record_header(ByteSource& source) {
  std::array<std::uint8_t, RECORD_HEADER_SIZE> header{};
  if (Result<void> read = source.read_exact(header); !read.ok()) return read.error();
  return record_header_of(header);
}

void set_integer(BigInt& value, std::span<const std::uint8_t> magnitude, bool negative) {
  const std::span<std::uint8_t> limbs = limb_bytes(value, magnitude.size());
  if (!limbs.empty()) std::memcpy(limbs.data(), magnitude.data(), limbs.size());
  finish_limbs(value, magnitude.size(), negative);
}

Result<void> write_integer(mpz_srcptr value, ByteSink& sink) {
  const EncodedRecord record = encode_record(value);
  if (Result<void> w = sink.write_all(record.header); !w.ok()) return w;
  if (record.magnitude.empty()) return {};
  return sink.write_all(record.magnitude);
}

Result<void> read_integer_into(ByteSource& source, BigInt& value) {
  Result<RecordHeader> header = read_record_header(source);
  if (!header.ok()) return header.error();
  return read_magnitude_into(source, header.value(), value);
}

Result<void> read_magnitude_into(ByteSource& source, const RecordHeader& header, BigInt& value) {
  const std::uint32_t length = header.length;
  if (length > WHOLE_MAGNITUDE_BYTES) {
    // Collected piece by piece first: see WHOLE_MAGNITUDE_BYTES.
    std::vector<std::uint8_t> magnitude;
    if (Result<void> read = append_bytes(source, length, magnitude); !read.ok()) return read;
    set_integer(value, magnitude, header.negative);
    return {};
  }
  if (Result<void> read = source.read_exact(limb_bytes(value, length)); !read.ok()) return read;
  finish_limbs(value, length, header.negative);
  return {};
}

Result<BigInt> read_integer(ByteSource& source) {
  BigInt value;
  if (Result<void> read = read_integer_into(source, value); !read.ok()) return read.error();
  return value;
}

}  // namespace vandrel
