// The fast block paths against the step-by-step reference, for keys built from the input: the
// encryption kernel (its sums on the vector units and limb by limb, on drawn noise and on hidden
// values from the input), both decryption methods (the quotients, and the exact residues alone),
// every quotient step (its words within their bound of the exact ones, its blocks the
// reference's) and every column step of the encryption kernel (emulated, and real where the
// processor has it) against GMP, the streamed decryption of long records, and the chunked decrypt
// loop on worker threads against the loop on one thread.
//
// Two targets are built from this file. fuzz_block_kernels takes keys as genkey makes them (211
// bits), small ones (up to 16 bits), mixed sizes and four-limb ones from a fixed set made once,
// so that it runs many inputs a second: its input is one byte choosing the shape and the key,
// then ciphertext records (and, read as blocks, plaintext) for everything that follows.
// fuzz_block_kernels_large (VANDREL_FUZZ_LARGE_KEYS) makes a key of large primes (about 300 to
// 1500 bits) from each input: one byte, ignored, 32 bytes from which its primes are made, then the
// records.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "cipher/block_codec.hpp"
#include "cipher/block_reference.hpp"
#include "cipher/crt_basis.hpp"
#include "cipher/kernels/decrypt/lane_quotients.hpp"
#include "cipher/kernels/encrypt/crt_columns.hpp"
#include "io/memory_stream.hpp"
#include "key/key_generation.hpp"
#include "record/integer_record.hpp"
#include "stream/chunked_decrypt.hpp"
#include "stream/ciphertext_records.hpp"
#include "stream/decrypt_loop.hpp"
#include "support/emulated_steps.hpp"

namespace {

using vandrel::BigInt;

void check(bool holds) {
  if (!holds) std::abort();
}

// The next prime after a number of `bits` bits taken from the seed bytes.
BigInt prime_from(std::span<const std::uint8_t> seed, std::size_t index, unsigned bits) {
  BigInt value;
  mpz_set_ui(value.get(), 1);
  for (unsigned bit = 0; bit + 1 < bits; ++bit) {
    const std::uint8_t byte = seed[(index * 7 + bit / 8) % seed.size()];
    mpz_mul_2exp(value.get(), value.get(), 1);
    if (((byte >> (bit % 8)) & 1) != 0) mpz_add_ui(value.get(), value.get(), 1);
  }
  mpz_nextprime(value.get(), value.get());
  return value;
}

// Shapes: as genkey makes them (211 bits), small (up to 16 bits), mixed sizes, four limbs of 193
// to 256 bits (so that the vector steps take each number of digits they are compiled for), and
// large (up to about 1500 bits).
constexpr unsigned SHAPES = 5;
constexpr unsigned LARGE_SHAPE = 4;

vandrel::Key key_from(unsigned shape, std::span<const std::uint8_t> seed) {
  vandrel::Key key;
  for (std::size_t i = 0; i < vandrel::PRIME_COUNT; ++i) {
    const unsigned byte = seed[i];
    const auto index = static_cast<unsigned>(i);
    const unsigned sizes[] = {211, 2 + byte % 15, 8 + 37 * index + byte % 64, 193 + byte % 64,
                              300 + 150 * index + byte};
    key.primes.push_back(prime_from(seed, i, sizes[shape % SHAPES]));
  }
  key.modulus = vandrel::product_of(key.primes);
  return key;
}

bool distinct(const std::vector<BigInt>& primes) {
  for (std::size_t i = 0; i < primes.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (mpz_cmp(primes[i].get(), primes[j].get()) == 0) return false;
    }
  }
  return true;
}

// A key with everything the comparisons set up for it, made once per key.
struct KeyUnderTest {
  explicit KeyUnderTest(vandrel::Key made)
      : key(std::move(made)),
        random(mpz_size(key.modulus.get())),
        fastest(key.primes),
        scalar(key.primes, vandrel::KernelMethod::Scalar) {
    const bool odd = std::all_of(key.primes.begin(), key.primes.end(),
                                 [](const BigInt& p) { return mpz_odd_p(p.get()) != 0; });
    if (odd && key.primes.size() == vandrel::LaneQuotients::LANES) {
      for (const vandrel::QuotientStep& step : vandrel::testing::quotient_steps_to_compare()) {
        lanes.emplace_back(key.primes, step);
      }
    }
    if (!distinct(key.primes)) return;  // no CRT basis: the reference ends on the fatal path
    basis = vandrel::crt_init(key.primes, key.modulus.get());
    encryptors.reserve(2);
    for (const vandrel::KernelMethod method :
         {vandrel::KernelMethod::Fastest, vandrel::KernelMethod::Scalar}) {
      encryptors.emplace_back(key, method);
      kernels.push_back(vandrel::EncryptKernel::for_key(key.modulus.get(), basis, method));
    }
    std::vector<mpz_srcptr> elements;
    elements.reserve(basis.size() + 1);
    for (const BigInt& element : basis) elements.push_back(element.get());
    elements.push_back(key.modulus.get());
    for (const vandrel::ColumnStep& step : vandrel::testing::column_steps_to_compare()) {
      if (auto made_columns = vandrel::CrtColumns::for_elements(elements, step)) {
        columns.push_back(std::move(*made_columns));
      }
    }
  }

  vandrel::Key key;
  vandrel::RandomState random;  // each input's draws start from a copy of it
  // Every quotient step, emulated and real, where the primes are odd (of any length: the
  // quotients' arithmetic holds for every odd prime).
  std::vector<vandrel::LaneQuotients> lanes;
  vandrel::BlockDecryptor fastest;
  vandrel::BlockDecryptor scalar;
  std::vector<BigInt> basis;  // empty where the primes are not distinct
  std::vector<vandrel::BlockEncryptor> encryptors;
  std::vector<std::optional<vandrel::EncryptKernel>> kernels;
  // Every column step, emulated and real, over the basis and the modulus.
  std::vector<vandrel::CrtColumns> columns;
};

// The reference and the emulated steps are slow: the first blocks and records of each input are
// compared one by one (the whole loops below still take every record), and the fuzzer sees more
// inputs instead.
constexpr std::size_t COMPARED_BLOCKS = 8;

void compare_decryption(KeyUnderTest& tested, std::span<const std::uint8_t> records) {
  const vandrel::Key& key = tested.key;
  vandrel::BlockDecryptor& fastest = tested.fastest;
  vandrel::BlockDecryptor& scalar = tested.scalar;
  vandrel::MemorySource source(records);
  for (std::size_t compared = 0; compared < COMPARED_BLOCKS; ++compared) {
    const std::size_t start = source.position();
    vandrel::Result<vandrel::BigInt> record = vandrel::read_integer(source);
    if (!record.ok()) break;
    const std::vector<std::uint8_t> expected =
        vandrel::decrypt_block(record.value().get(), key.primes);
    const auto same = [&](const vandrel::Block& block) {
      return std::equal(block.begin(), block.end(), expected.begin(), expected.end());
    };
    check(same(fastest.decrypt(record.value().get())));
    check(same(scalar.decrypt(record.value().get())));
    // Each quotient step's words within its bound of floor(|c| * 2^56 / p) mod 2^64, and its
    // blocks, where it gives one, the reference's.
    mpz_srcptr value = record.value().get();
    if (mpz_size(value) <= vandrel::LaneQuotients::MAX_LIMBS) {
      const std::span<const mp_limb_t> magnitude(mpz_limbs_read(value), mpz_size(value));
      vandrel::LaneQuotients::Words words;
      vandrel::BigInt scaled;
      for (const vandrel::LaneQuotients& method : tested.lanes) {
        method.words(magnitude, words);
        for (std::size_t i = 0; i < vandrel::LaneQuotients::LANES; ++i) {
          mpz_abs(scaled.get(), value);
          mpz_mul_2exp(scaled.get(), scaled.get(), vandrel::quotient_shape::WORD_FRACTION_BITS);
          mpz_fdiv_q(scaled.get(), scaled.get(), key.primes[i].get());
          const std::uint64_t exact = mpz_getlimbn(scaled.get(), 0);
          check(exact - words[i] < method.step().shape.error_bound());
        }
        const std::optional<vandrel::Block> block = method.decrypt(magnitude, mpz_sgn(value) < 0);
        check(!block || same(*block));
      }
    }
    // The streamed reduction works for records of any length.
    vandrel::MemorySource again(records.subspan(start, source.position() - start));
    const vandrel::Result<vandrel::RecordHeader> header = vandrel::read_record_header(again);
    check(header.ok());
    const vandrel::Result<vandrel::Block> streamed =
        vandrel::decrypt_long_record(again, header.value(), key.primes);
    check(streamed.ok() && same(streamed.value()));
  }
  if (!fastest.has_kernel()) return;
  // The whole loop: on one thread, and in chunks of two records on two workers.
  vandrel::MemorySource one_source(records);
  vandrel::MemorySink one_sink;
  const vandrel::Result<void> one = vandrel::decrypt_serial(one_source, one_sink, scalar);
  vandrel::MemorySource chunked_source(records);
  vandrel::MemorySink chunked_sink;
  const vandrel::PipelineShape shape{
      .threads = 2, .serial_bytes = 0, .chunk_blocks = 2, .chunk_bytes = 4096};
  const vandrel::Result<vandrel::ChunkedRun> chunked =
      vandrel::decrypt_chunked(chunked_source, chunked_sink, fastest, std::nullopt, shape);
  check(one.ok() == chunked.ok());
  // A first chunk's memory is always there here.
  if (chunked.ok()) check(chunked.value() == vandrel::ChunkedRun::Done);
  if (!one.ok()) check(one.error() == chunked.error());
  check(one_sink.bytes() == chunked_sink.bytes());
}

// A hidden value from 11 bytes of the input: 80 bits of magnitude and a sign, so |v| < 2^80 and
// the largest values are reached as easily as the small ones.
vandrel::Int128 hidden_value_from(std::span<const std::uint8_t> bytes) {
  vandrel::UInt128 magnitude = 0;
  for (std::size_t i = 0; i < 10; ++i) magnitude = magnitude << 8 | bytes[i];
  const auto value = static_cast<vandrel::Int128>(magnitude);
  return (bytes[10] & 1) != 0 ? -value : value;
}

BigInt big_from(vandrel::Int128 value) {
  const bool negative = value < 0;
  const auto magnitude = static_cast<vandrel::UInt128>(negative ? -value : value);
  const std::uint64_t limbs[2] = {static_cast<std::uint64_t>(magnitude),
                                  static_cast<std::uint64_t>(magnitude >> 64)};
  BigInt result;
  mpz_import(result.get(), 2, -1, sizeof(std::uint64_t), 0, 0, limbs);
  if (negative) mpz_neg(result.get(), result.get());
  return result;
}

// Each column step's sum of products against GMP's, for factors made of hidden values as the
// kernel makes them (each value plus 2^80), the modulus's below 2^86.
void compare_column_steps(const KeyUnderTest& tested, std::span<const vandrel::Int128> values) {
  if (tested.columns.empty()) return;
  const auto offset = vandrel::Int128{1} << 80;
  std::vector<vandrel::UInt128> factors;
  for (const vandrel::Int128 value : values) {
    factors.push_back(static_cast<vandrel::UInt128>(value + offset));
  }
  factors.push_back(static_cast<vandrel::UInt128>(values[0] + offset) << 5);
  vandrel::BigInt expected;
  vandrel::BigInt term;
  for (std::size_t t = 0; t < factors.size(); ++t) {
    const vandrel::UInt128 f = factors[t];
    const mp_limb_t limbs[2] = {static_cast<mp_limb_t>(f), static_cast<mp_limb_t>(f >> 64)};
    mpz_import(term.get(), 2, -1, sizeof(mp_limb_t), 0, 0, limbs);
    mpz_mul(term.get(), term.get(),
            t < tested.basis.size() ? tested.basis[t].get() : tested.key.modulus.get());
    mpz_add(expected.get(), expected.get(), term.get());
  }
  const std::size_t width = mpz_size(tested.key.modulus.get()) + 3;
  std::vector<mp_limb_t> wanted(width, 0);
  mpz_export(wanted.data(), nullptr, -1, sizeof(mp_limb_t), 0, 0, expected.get());
  std::vector<mp_limb_t> got(width);
  for (const vandrel::CrtColumns& columns : tested.columns) {
    columns.multiply_accumulate(factors, got);
    check(got == wanted);
  }
}

void compare_encryption(KeyUnderTest& tested, std::span<const std::uint8_t> plaintext) {
  if (tested.basis.empty()) return;
  const vandrel::Key& key = tested.key;
  const std::vector<BigInt>& basis = tested.basis;
  // Whole blocks, with noise drawn as the program draws it, through both ways of the kernel.
  for (vandrel::BlockEncryptor& encryptor : tested.encryptors) {
    vandrel::RandomState ours(vandrel::RandomState::SameAs{}, tested.random);
    vandrel::RandomState reference(vandrel::RandomState::SameAs{}, tested.random);
    // Inputs of different lengths start at different places in the generator's stream.
    vandrel::BigInt skipped;
    for (std::size_t k = 0; k < plaintext.size() % 32; ++k) {
      ours.draw_bits(skipped.get(), 32);
      reference.draw_bits(skipped.get(), 32);
    }
    vandrel::BigInt ciphertext;
    for (std::size_t at = 0;
         at + vandrel::BLOCK_SIZE <= plaintext.size() && at < COMPARED_BLOCKS * vandrel::BLOCK_SIZE;
         at += vandrel::BLOCK_SIZE) {
      vandrel::Block block{};
      std::copy_n(plaintext.begin() + static_cast<std::ptrdiff_t>(at), block.size(), block.begin());
      encryptor.encrypt(ours, block, ciphertext);
      const BigInt expected = vandrel::encrypt_block(reference, block, key.modulus.get(), basis);
      check(mpz_cmp(ciphertext.get(), expected.get()) == 0);
    }
  }
  // Hidden values taken from the input itself, so that the extremes are reached.
  std::optional<vandrel::EncryptKernel>& fastest = tested.kernels[0];
  std::optional<vandrel::EncryptKernel>& scalar = tested.kernels[1];
  if (!fastest || !scalar) return;
  constexpr std::size_t VALUE_BYTES = 11;
  std::vector<vandrel::Int128> values(basis.size());
  std::vector<BigInt> big(basis.size());
  vandrel::BigInt ours;
  for (std::size_t at = 0; at + VALUE_BYTES * values.size() <= plaintext.size() &&
                           at < COMPARED_BLOCKS * VALUE_BYTES * values.size();
       at += VALUE_BYTES * values.size()) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i] = hidden_value_from(plaintext.subspan(at + i * VALUE_BYTES, VALUE_BYTES));
      big[i] = big_from(values[i]);
    }
    const BigInt expected = vandrel::crt_final(big, basis, key.modulus.get());
    fastest->combine(values, ours);
    check(mpz_cmp(ours.get(), expected.get()) == 0);
    scalar->combine(values, ours);
    check(mpz_cmp(ours.get(), expected.get()) == 0);
    compare_column_steps(tested, values);
  }
}

}  // namespace

constexpr std::size_t SEED_BYTES = 32;

#ifdef VANDREL_FUZZ_LARGE_KEYS

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 + SEED_BYTES) return 0;
  KeyUnderTest tested(key_from(LARGE_SHAPE, std::span(data + 1, SEED_BYTES)));
  const std::span<const std::uint8_t> rest(data + 1 + SEED_BYTES, size - 1 - SEED_BYTES);
  compare_decryption(tested, rest);
  compare_encryption(tested, rest);
  return 0;
}

#else

// Keys 0 to KEYS_PER_SHAPE - 1 of each of the smaller shapes, each made once, when first
// chosen, from seed bytes of its own.
constexpr std::size_t KEYS_PER_SHAPE = 16;

KeyUnderTest& chosen_key(std::uint8_t choice) {
  static std::vector<std::unique_ptr<KeyUnderTest>> keys(LARGE_SHAPE * KEYS_PER_SHAPE);
  const std::size_t index = choice % (LARGE_SHAPE * KEYS_PER_SHAPE);
  std::unique_ptr<KeyUnderTest>& key = keys[index];
  if (!key) {
    std::vector<std::uint8_t> seed(SEED_BYTES);
    for (std::size_t i = 0; i < seed.size(); ++i) {
      seed[i] = static_cast<std::uint8_t>(index * 97 + i * 31 + (i * i) % 7);
    }
    key =
        std::make_unique<KeyUnderTest>(key_from(static_cast<unsigned>(index % LARGE_SHAPE), seed));
  }
  return *key;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  KeyUnderTest& tested = chosen_key(data[0]);
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  compare_decryption(tested, rest);
  compare_encryption(tested, rest);
  return 0;
}

#endif
