#include "stream/read_ahead.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vandrel {
namespace {

// Gives `bytes` in reads of at most `piece`, interrupted now and then, and fails once `fail_at`
// bytes have been given (where it is set).
class PieceSource final : public ByteSource {
 public:
  PieceSource(std::vector<std::uint8_t> bytes, std::size_t piece,
              std::optional<std::size_t> fail_at)
      : bytes_(std::move(bytes)), piece_(piece), fail_at_(fail_at) {}

  Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
    if (++calls_ % 5 == 0) return IoError(ErrorKind::Interrupted, "interrupted");
    if (fail_at_ && at_ >= *fail_at_) return IoError::from_os(EIO);
    std::size_t count = std::min({buffer.size(), piece_, bytes_.size() - at_});
    if (fail_at_) count = std::min(count, *fail_at_ - at_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), count, buffer.begin());
    at_ += count;
    return count;
  }
  Result<bool> at_end() override { return at_ == bytes_.size(); }

  std::size_t given() const { return at_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t piece_;
  std::optional<std::size_t> fail_at_;
  std::size_t at_ = 0;
  int calls_ = 0;
};

// Everything `source` gives, read in single reads of at most `request` bytes, and the error it
// ended with (none at the end).
std::pair<std::vector<std::uint8_t>, Result<void>> read_all(ByteSource& source,
                                                            std::size_t request) {
  std::vector<std::uint8_t> got;
  std::vector<std::uint8_t> buffer(request);
  while (true) {
    Result<std::size_t> read = source.read_some(buffer);
    if (!read.ok()) return {got, read.error()};
    if (read.value() == 0) return {got, {}};
    got.insert(got.end(), buffer.begin(),
               buffer.begin() + static_cast<std::ptrdiff_t>(read.value()));
  }
}

// The bytes, then the end or the error, as the source gave them: for sources shorter than one
// buffer, of many buffers, ending on a buffer's edge, and failing part way (the bytes before the
// failure handed on first); requests smaller and larger than the buffers.
TEST(ReadAheadThreadsTest, TheBytesAndTheEndOrTheErrorArriveInOrder) {
  std::vector<std::uint8_t> bytes(100000);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  const struct {
    const char* name;
    std::size_t length;
    std::optional<std::size_t> fail_at;
  } cases[] = {
      {"empty", 0, std::nullopt},
      {"shorter than a buffer", 700, std::nullopt},
      {"many buffers", 100000, std::nullopt},
      {"on a buffer's edge", std::size_t{4096} * 3, std::nullopt},
      {"failing part way", 100000, 54321},
      {"failing at once", 100000, 0},
  };
  for (const auto& c : cases) {
    for (const std::size_t request : {std::size_t{100}, std::size_t{10000}}) {
      SCOPED_TRACE(std::string(c.name) + ", requests of " + std::to_string(request));
      const std::vector<std::uint8_t> input(bytes.begin(),
                                            bytes.begin() + static_cast<std::ptrdiff_t>(c.length));
      PieceSource source(input, 1000, c.fail_at);
      ReadAhead ahead(source, 4096, 3);
      const auto [got, ended] = read_all(ahead, request);
      const std::size_t expected = c.fail_at.value_or(c.length);
      EXPECT_TRUE(got == std::vector<std::uint8_t>(
                             input.begin(), input.begin() + static_cast<std::ptrdiff_t>(expected)))
          << got.size() << " bytes of " << expected;
      EXPECT_EQ(ended.ok(), !c.fail_at.has_value());
      if (!c.fail_at) {
        EXPECT_TRUE(ahead.at_end().value());
      }
    }
  }
}

// Nothing is read of the source before the first read: a caller that falls back without reading
// finds it as it stood.
TEST(ReadAheadThreadsTest, NothingIsReadBeforeTheFirstRead) {
  PieceSource source(std::vector<std::uint8_t>(50000, 1), 1000, std::nullopt);
  { const ReadAhead ahead(source, 4096, 3); }
  EXPECT_EQ(source.given(), 0U);
}

}  // namespace
}  // namespace vandrel
