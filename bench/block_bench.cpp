// Micro-benchmarks of the per-block work and of key generation. The reference block functions
// (step by step, allocating) run beside the block codec that the commands use, and decryption's
// exact residues beside its quotient steps, so that their ratios come from one run on one
// machine.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "cipher/block_codec.hpp"
#include "cipher/block_reference.hpp"
#include "cipher/crt_basis.hpp"
#include "cipher/kernels/decrypt/decrypt_kernel.hpp"
#include "cipher/kernels/decrypt/lane_quotients.hpp"
#include "cipher/kernels/encrypt/crt_columns.hpp"
#include "cipher/kernels/encrypt/encrypt_kernel.hpp"
#include "cipher/kernels/processor_units.hpp"
#include "io/memory_stream.hpp"
#include "key/key_file.hpp"
#include "key/key_generation.hpp"
#include "pipeline/pipeline_shape.hpp"
#include "random/random_state.hpp"
#include "record/integer_record.hpp"
#include "stream/plaintext_blocks.hpp"
#include "support/emulated_steps.hpp"

namespace vandrel {
namespace {

Key bench_key() {
  MemorySink sink;
  RandomState random(20261217);
  return std::move(gen_key_file(sink, random)).value();
}

// Ciphertexts of assorted blocks, as the encrypt command writes them.
std::vector<BigInt> bench_ciphertexts(const Key& key, std::size_t count) {
  BlockEncryptor encryptor(key);
  RandomState random(1);
  std::vector<BigInt> ciphertexts(count);
  Block block{};
  for (std::size_t n = 0; n < count; ++n) {
    for (std::size_t i = 0; i < BLOCK_SIZE; ++i) block[i] = static_cast<std::uint8_t>(n + i);
    encryptor.encrypt(random, block, ciphertexts[n]);
  }
  return ciphertexts;
}

void BM_GenerateKey(benchmark::State& state) {
  std::uint64_t seed = 1;
  for (auto _ : state) {
    MemorySink sink;
    RandomState random(seed++);
    benchmark::DoNotOptimize(gen_key_file(sink, random));
  }
}
BENCHMARK(BM_GenerateKey)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_EncryptBlockReference(benchmark::State& state) {
  const Key key = bench_key();
  const std::vector<BigInt> basis = crt_init(key.primes, key.modulus.get());
  RandomState random(2);
  const std::vector<std::uint8_t> block = {1, 2, 3, 4, 5, 6, 7, 8};
  for (auto _ : state) {
    benchmark::DoNotOptimize(encrypt_block(random, block, key.modulus.get(), basis));
  }
}
BENCHMARK(BM_EncryptBlockReference);

void BM_EncryptBlockCodec(benchmark::State& state) {
  const Key key = bench_key();
  BlockEncryptor encryptor(key);
  RandomState random(2);
  const Block block = {1, 2, 3, 4, 5, 6, 7, 8};
  BigInt ciphertext;
  for (auto _ : state) {
    encryptor.encrypt(random, block, ciphertext);
    benchmark::DoNotOptimize(ciphertext.get());
  }
}
BENCHMARK(BM_EncryptBlockCodec);

// The two halves of the codec's encryption: the ordered draws, and the multiply-accumulate that
// the worker threads run. The draws of one block at a time (the loop on one thread) and of a
// chunk of blocks in one pass (the chunked loop); the time is per block.
void encrypt_draws(benchmark::State& state, std::size_t blocks_per_pass) {
  const Key key = bench_key();
  BlockEncryptor encryptor(key);
  RandomState random(2);
  std::vector<Block> blocks(blocks_per_pass);
  for (std::size_t b = 0; b < blocks.size(); ++b)
    blocks[b] = {1, 2, 3, 4, 5, 6, 7, std::uint8_t(b)};
  std::vector<Int128> values(blocks.size() * BLOCK_SIZE);
  for (auto _ : state) {
    encryptor.hide(random, blocks, values);
    benchmark::DoNotOptimize(values.data());
  }
  // Seconds per block.
  state.counters["per_block"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(blocks_per_pass),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(encrypt_draws, one_block, 1)->Name("BM_EncryptBlockDraws/one_block");
BENCHMARK_CAPTURE(encrypt_draws, chunk, 512)->Name("BM_EncryptBlockDraws/chunk");

// The generator's words, 1024 at a time: through GMP's calls, and as the random state makes them
// itself (the same words). The draws of a block are a few words each.
constexpr std::int64_t BENCH_WORDS = 1024;
constexpr mp_bitcnt_t BENCH_WORD_BITS = mp_bitcnt_t{32} * BENCH_WORDS;

void BM_GeneratorWordsGmp(benchmark::State& state) {
  gmp_randstate_t gmp;
  gmp_randinit_mt(gmp);
  gmp_randseed_ui(gmp, 2);
  BigInt words;
  for (auto _ : state) {
    mpz_urandomb(words.get(), gmp, BENCH_WORD_BITS);
    benchmark::DoNotOptimize(mpz_limbs_read(words.get()));
  }
  gmp_randclear(gmp);
  state.SetItemsProcessed(state.iterations() * BENCH_WORDS);
}
BENCHMARK(BM_GeneratorWordsGmp);

void BM_GeneratorWordsOwn(benchmark::State& state) {
  RandomState random(2);
  BigInt words;
  for (auto _ : state) {
    random.draw_bits(words.get(), BENCH_WORD_BITS);
    benchmark::DoNotOptimize(mpz_limbs_read(words.get()));
  }
  state.SetItemsProcessed(state.iterations() * BENCH_WORDS);
}
BENCHMARK(BM_GeneratorWordsOwn);

void encrypt_combine(benchmark::State& state, KernelMethod method) {
  const Key key = bench_key();
  BlockEncryptor encryptor(key, method);
  if (method == KernelMethod::Fastest && !encryptor.vectorised()) {
    state.SkipWithError("this processor has no AVX2");
    return;
  }
  RandomState random(2);
  constexpr std::size_t COUNT = 1024;
  std::vector<std::array<Int128, BLOCK_SIZE>> values(COUNT);
  for (std::size_t n = 0; n < COUNT; ++n) {
    const Block block = {1, 2, 3, 4, 5, 6, 7, static_cast<std::uint8_t>(n)};
    encryptor.hide(random, block, values[n]);
  }
  BigInt ciphertext;
  std::size_t n = 0;
  for (auto _ : state) {
    encryptor.combine(values[n++ % COUNT], ciphertext);
    benchmark::DoNotOptimize(ciphertext.get());
  }
}

void BM_EncryptCombineScalar(benchmark::State& state) {
  encrypt_combine(state, KernelMethod::Scalar);
}
BENCHMARK(BM_EncryptCombineScalar);

void BM_EncryptCombineVector(benchmark::State& state) {
  encrypt_combine(state, KernelMethod::Fastest);
}
BENCHMARK(BM_EncryptCombineVector);

// One block's sum of products by each column step this processor has (the set-up measures the
// same and takes the faster); "chosen" names the one it took.
void column_step(benchmark::State& state, const ColumnStep& step, bool runs_here) {
  if (!runs_here) {
    state.SkipWithError("this processor does not have it");
    return;
  }
  const Key key = bench_key();
  const std::vector<BigInt> basis = crt_init(key.primes, key.modulus.get());
  std::vector<mpz_srcptr> elements;
  elements.reserve(basis.size() + 1);
  for (const BigInt& element : basis) elements.push_back(element.get());
  elements.push_back(key.modulus.get());
  const CrtColumns columns = CrtColumns::for_elements(elements, step).value();
  std::vector<UInt128> factors(elements.size());
  for (std::size_t t = 0; t < factors.size(); ++t)
    factors[t] = (UInt128{0x5DEECE66D} << 40) * (t + 1);
  std::vector<mp_limb_t> out(mpz_size(key.modulus.get()) + 3);
  for (auto _ : state) {
    columns.multiply_accumulate(factors, out);
    benchmark::DoNotOptimize(out.data());
  }
  const std::optional<CrtColumns> chosen = CrtColumns::for_elements(elements);
  state.SetLabel(chosen && std::string(chosen->step_name()) == step.name ? "chosen" : "");
}
BENCHMARK_CAPTURE(column_step, IFMA, IFMA_COLUMN_STEP, cpu_has_ifma());
BENCHMARK_CAPTURE(column_step, AVX512F, AVX512_COLUMN_STEP, cpu_has_avx512());
BENCHMARK_CAPTURE(column_step, AVX2, AVX2_COLUMN_STEP, cpu_has_avx2());

void BM_DecryptBlockReference(benchmark::State& state) {
  const Key key = bench_key();
  const std::vector<BigInt> ciphertexts = bench_ciphertexts(key, 1024);
  std::size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(decrypt_block(ciphertexts[n++ % 1024].get(), key.primes));
  }
}
BENCHMARK(BM_DecryptBlockReference);

// The block codec with each decryption method: the exact residues alone, and the quotients
// through the step that measured fastest on this processor (named in the row's label, with the
// share of blocks the exact residues decided).
void decrypt_blocks(benchmark::State& state, KernelMethod method) {
  const Key key = bench_key();
  const std::vector<BigInt> ciphertexts = bench_ciphertexts(key, 1024);
  BlockDecryptor decryptor(key.primes, method);
  if (method == KernelMethod::Fastest) state.SetLabel(decryptor.quotient_step());
  std::size_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(decryptor.decrypt(ciphertexts[n++ % 1024].get()));
  state.counters["exact"] =
      benchmark::Counter(static_cast<double>(decryptor.exact_blocks()) / static_cast<double>(n));
}

void BM_DecryptBlockExact(benchmark::State& state) { decrypt_blocks(state, KernelMethod::Scalar); }
BENCHMARK(BM_DecryptBlockExact);

void BM_DecryptBlockQuotients(benchmark::State& state) {
  decrypt_blocks(state, KernelMethod::Fastest);
}
BENCHMARK(BM_DecryptBlockQuotients);

// The arithmetic of one block's decryption alone, by each method: GMP's division as the
// reference does it, the exact residues, and each quotient step where this processor has it. The
// AVX2 step compiled against the emulated intrinsics is not timed: its row compares its blocks
// once with the exact residues' and reports that, without a time.
template <typename Method>
void block_rows(benchmark::State& state, const Method& block_of) {
  const Key key = bench_key();
  const std::vector<BigInt> ciphertexts = bench_ciphertexts(key, 1024);
  std::size_t n = 0;
  for (auto _ : state) {
    mpz_srcptr c = ciphertexts[n++ % 1024].get();
    block_of(std::span(mpz_limbs_read(c), mpz_size(c)));
  }
}

void residue_step_reference(benchmark::State& state) {
  const Key key = bench_key();
  BigInt magnitude;
  BigInt residue;
  block_rows(state, [&](std::span<const mp_limb_t> limbs) {
    mpz_roinit_n(magnitude.get(), limbs.data(), static_cast<mp_size_t>(limbs.size()));
    for (const BigInt& p : key.primes) {
      mpz_tdiv_r(residue.get(), magnitude.get(), p.get());
      benchmark::DoNotOptimize(residue.get());
    }
  });
}
BENCHMARK(residue_step_reference)->Name("residue_step/reference");

void residue_step_exact(benchmark::State& state) {
  const std::optional<ExactResidues> exact = ExactResidues::for_primes(bench_key().primes);
  std::array<ExactResidues::Residue, LaneQuotients::LANES> out;
  block_rows(state, [&](std::span<const mp_limb_t> limbs) {
    exact->residues(limbs, out);
    benchmark::DoNotOptimize(out);
  });
}
BENCHMARK(residue_step_exact)->Name("residue_step/exact");

void quotient_step(benchmark::State& state, const QuotientStep& step, bool runs_here) {
  if (!runs_here) {
    state.SkipWithError("this processor does not have the step's units");
    return;
  }
  const LaneQuotients quotients(bench_key().primes, step);
  LaneQuotients::Words out;
  block_rows(state, [&](std::span<const mp_limb_t> limbs) {
    quotients.words(limbs, out);
    benchmark::DoNotOptimize(out);
  });
}
BENCHMARK_CAPTURE(quotient_step, IFMA, IFMA_QUOTIENT_STEP, cpu_has_ifma());
BENCHMARK_CAPTURE(quotient_step, AVX512F, AVX512_QUOTIENT_STEP, cpu_has_avx512());
BENCHMARK_CAPTURE(quotient_step, AVX2, AVX2_QUOTIENT_STEP, cpu_has_avx2());
BENCHMARK_CAPTURE(quotient_step, scalar, SCALAR_QUOTIENT_STEP, true);

void quotient_step_emulated(benchmark::State& state) {
  const Key key = bench_key();
  const std::vector<BigInt> ciphertexts = bench_ciphertexts(key, 1024);
  const LaneQuotients emulated(key.primes, testing::EMULATED_AVX2_QUOTIENT_STEP);
  const std::optional<ExactResidues> exact = ExactResidues::for_primes(key.primes);
  std::size_t differ = 0;
  for (const BigInt& c : ciphertexts) {
    const std::span limbs(mpz_limbs_read(c.get()), mpz_size(c.get()));
    const bool negative = mpz_sgn(c.get()) < 0;
    if (emulated.decrypt(limbs, negative) != exact->decrypt(limbs, negative)) ++differ;
  }
  for (auto _ : state) {
  }
  state.SkipWithError(differ == 0 ? "not timed: agrees with the exact residues on 1024 ciphertexts"
                                  : "DIFFERS from the exact residues");
}
BENCHMARK(quotient_step_emulated)->Name("quotient_step/AVX2_emulated")->Iterations(1);

void BM_WriteAndReadRecords(benchmark::State& state) {
  const Key key = bench_key();
  const std::vector<BigInt> ciphertexts = bench_ciphertexts(key, 1024);
  BigInt value;
  for (auto _ : state) {
    MemorySink sink;
    for (const BigInt& c : ciphertexts) static_cast<void>(write_integer(c.get(), sink));
    MemorySource source(sink.bytes());
    while (read_integer_into(source, value).ok()) {
    }
    benchmark::DoNotOptimize(value.get());
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_WriteAndReadRecords);

}  // namespace
}  // namespace vandrel

namespace vandrel {
namespace {

// The ordered share: of the work a run does on one processor, the part that only one thread can
// do, in order. For encrypt: reading the plaintext and the noise draws (the command's thread),
// and writing the records (one thread at a time, in order, on any thread); the rest, the blocks'
// arithmetic and their records, runs on every processor. For decrypt, which reads a file by
// position, each worker its own pieces: walking the length fields (a chain, piece after piece,
// on the workers) and writing the plaintext (the command's thread); the rest, the read itself
// and the records' arithmetic, runs on every processor. Counters: command_share (the command's
// thread), ordered_share (with the writes, or the walks): on n processors a run takes at least
// ordered_share of its one-processor time, so 1 / ordered_share bounds its scaling.
// The plaintext is 1 MiB; the writes go to a file in memory (memfd), as a page cache takes them.
constexpr std::size_t SHARE_PLAINTEXT = std::size_t{1} << 20;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_OrderedShareEncrypt(benchmark::State& state) {
  const Key key = bench_key();
  BlockEncryptor encryptor(key);
  EncryptKernel kernel = encryptor.kernel().for_another_thread();
  std::vector<std::uint8_t> plaintext(SHARE_PLAINTEXT);
  for (std::size_t i = 0; i < plaintext.size(); ++i) plaintext[i] = static_cast<std::uint8_t>(i);
  const int file = ::memfd_create("records", 0);
  RandomState random(3);
  // A chunk at a time, as the command makes them: its blocks read in one read and their values
  // drawn in one pass, its records made, then written at the end of the file.
  const std::size_t chunk_blocks = PipelineShape{.threads = 1}.chunk_blocks;
  std::vector<Block> chunk(chunk_blocks);
  std::vector<Int128> values(chunk_blocks * BLOCK_SIZE);
  std::vector<std::uint8_t> records;
  double command = 0;
  double writes = 0;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    MemorySource source(plaintext);
    PlaintextBlocks blocks(source, plaintext.size());
    static_cast<void>(::ftruncate(file, 0));
    off_t offset = 0;
    for (bool last = false; !last;) {
      const auto chunk_start = std::chrono::steady_clock::now();
      const PlaintextBlocks::Read read = blocks.next(chunk).value();
      last = read.last;
      const std::span<const Block> made = std::span(chunk).first(read.blocks);
      encryptor.hide(random, made, values);
      command += seconds_since(chunk_start);
      records.clear();
      for (std::size_t at = 0; at < made.size() * BLOCK_SIZE; at += BLOCK_SIZE) {
        const EncryptKernel::SignedLimbs ciphertext =
            kernel.combine(std::span(values).subspan(at).first<BLOCK_SIZE>());
        append_record(encode_record(ciphertext.magnitude, ciphertext.negative), records);
      }
      const auto write_start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(::pwrite(file, records.data(), records.size(), offset));
      offset += static_cast<off_t>(records.size());
      writes += seconds_since(write_start);
    }
    total += seconds_since(start);
  }
  ::close(file);
  state.counters["command_share"] = command / total;
  state.counters["ordered_share"] = (command + writes) / total;
}
BENCHMARK(BM_OrderedShareEncrypt)->Unit(benchmark::kMillisecond);

void BM_OrderedShareDecrypt(benchmark::State& state) {
  const Key key = bench_key();
  const std::vector<BigInt> blocks = bench_ciphertexts(key, SHARE_PLAINTEXT / BLOCK_SIZE);
  std::vector<std::uint8_t> ciphertext;
  for (const BigInt& value : blocks) append_integer(value.get(), ciphertext);
  BlockDecryptor decryptor(key.primes);
  const int file = ::memfd_create("plaintext", 0);
  // A piece at a time, as a worker reads it (a chunk's records of a key of genkey's): copied (the
  // read), walked, its records decrypted; then its blocks written at the end of the plaintext.
  constexpr std::size_t PIECE_BYTES = std::size_t{320} << 10;
  std::vector<std::uint8_t> chunk(PIECE_BYTES);
  std::vector<std::size_t> starts;
  std::vector<Block> plaintext;
  BigInt value;
  double walks = 0;
  double writes = 0;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    static_cast<void>(::ftruncate(file, 0));
    off_t written = 0;
    for (std::size_t offset = 0; offset < ciphertext.size();) {
      const std::size_t size = std::min(chunk.size(), ciphertext.size() - offset);
      std::memcpy(chunk.data(), ciphertext.data() + offset, size);
      const auto walk_start = std::chrono::steady_clock::now();
      starts.clear();
      std::size_t at = 0;
      const std::span<const std::uint8_t> read = std::span(chunk).first(size);
      for (std::optional<RecordHeader> header;
           (header = header_at(read, at)) && record_end(at, *header) <= size;) {
        starts.push_back(at);
        at = static_cast<std::size_t>(record_end(at, *header));
      }
      offset += at;
      walks += seconds_since(walk_start);
      plaintext.clear();
      for (const std::size_t record : starts) {
        const RecordHeader header = *header_at(chunk, record);
        set_integer(value, std::span(chunk).subspan(record + RECORD_HEADER_SIZE, header.length),
                    header.negative);
        plaintext.push_back(decryptor.decrypt(value.get()));
      }
      const auto write_start = std::chrono::steady_clock::now();
      const std::size_t bytes = plaintext.size() * sizeof(Block);
      benchmark::DoNotOptimize(::pwrite(file, plaintext.data(), bytes, written));
      written += static_cast<off_t>(bytes);
      writes += seconds_since(write_start);
    }
    total += seconds_since(start);
  }
  ::close(file);
  state.counters["command_share"] = writes / total;
  state.counters["ordered_share"] = (walks + writes) / total;
}
BENCHMARK(BM_OrderedShareDecrypt)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vandrel
