#include "stream/record_pieces.hpp"

#include <algorithm>

#include "io/file_descriptor.hpp"
#include "pipeline/spin_wait.hpp"
#include "record/integer_record.hpp"

namespace vandrel {

RecordPieces::RecordPieces(const RestByPosition& rest, std::size_t piece_bytes,
                           std::size_t most_records)
    : rest_(rest),
      piece_bytes_(std::max<std::size_t>(piece_bytes, 1)),
      most_records_(std::max<std::size_t>(most_records, 1)) {}

std::size_t RecordPieces::buffer_bytes() const {
  return piece_bytes_ + RECORD_HEADER_SIZE + WHOLE_MAGNITUDE_BYTES;
}

void RecordPieces::wait_for_walk(std::uint64_t sequence) const {
  // The walk before comes a few microseconds after that piece's read.
  if (spin_until([&] { return walked_up_to_.load(std::memory_order_acquire) >= sequence; })) return;
  while (true) {
    const std::uint64_t walked = walked_up_to_.load(std::memory_order_acquire);
    if (walked >= sequence) return;
    walked_up_to_.wait(walked, std::memory_order_acquire);
  }
}

Result<std::size_t> RecordPieces::read_at(std::span<std::uint8_t> out, std::uint64_t offset) const {
  if (rest_.end) {
    if (offset >= *rest_.end) return std::size_t{0};
    out = out.first(
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), *rest_.end - offset)));
  }
  return rest_.file->read_at(out, offset);
}

std::size_t RecordPieces::read_fully_at(std::span<std::uint8_t> out, std::uint64_t offset,
                                        Result<void>& error) const {
  std::size_t filled = 0;
  while (filled < out.size()) {
    Result<std::size_t> got = read_at(out.subspan(filled), offset + filled);
    if (!got.ok()) {
      if (got.error().kind() == ErrorKind::Interrupted) continue;
      error = got.error();
      break;
    }
    if (got.value() == 0) break;  // the rest ends here
    filled += got.value();
  }
  return filled;
}

void RecordPieces::read(std::uint64_t sequence, ByteBuffer& bytes,
                        LineVector<std::size_t>& starts) {
  starts.clear();
  bytes.clear();
  Result<void> error;
  std::size_t filled = 0;
  // A piece past the end reads nothing; it still takes its turn in the chain, so that those after
  // it find theirs.
  if (!ended_.load(std::memory_order_acquire)) {
    bytes.resize(piece_bytes_);
    filled = read_fully_at(bytes, rest_.start + sequence * piece_bytes_, error);
  }
  wait_for_walk(sequence);
  if (ended_.load(std::memory_order_acquire)) {
    bytes.clear();
  } else {
    Walked walked = walk(sequence, bytes, starts, filled, error, next_lead_);
    if (walked.next_lead) {
      next_lead_ = *walked.next_lead;
    } else {
      ending_ = std::move(walked.ending);
      ended_.store(true, std::memory_order_release);
    }
  }
  walked_up_to_.store(sequence + 1, std::memory_order_release);
  walked_up_to_.notify_all();
}

RecordPieces::Walked RecordPieces::walk(std::uint64_t sequence, ByteBuffer& bytes,
                                        LineVector<std::size_t>& starts, std::size_t filled,
                                        const Result<void>& read, std::size_t lead) const {
  using Then = Ending::Then;
  bytes.resize(filled);
  const std::uint64_t start = rest_.start + sequence * piece_bytes_;
  const bool whole = filled == piece_bytes_;  // not cut short by the end or an error
  const auto next = [](std::size_t lead_of_next) { return Walked{lead_of_next, {}}; };
  // After the records found: the end, or what ended the reads there.
  const auto ended = [](const Result<void>& error) {
    return Walked{std::nullopt,
                  error.ok() ? Ending{Then::End, {}, 0} : Ending{Then::Failed, error, 0}};
  };
  const auto stop_at = [&](std::size_t at) {
    return Walked{std::nullopt, Ending{Then::StopAt, {}, start + at}};
  };
  const auto cut = [&] { return ended(read.ok() ? Result<void>(unexpected_end_error()) : read); };
  // The bytes [from, to) of the piece's file stretch that lie past its end, read into it.
  const auto read_past = [&](std::size_t from, std::size_t to) -> Result<void> {
    bytes.resize(to);
    Result<void> error;
    if (read_fully_at(std::span(bytes).subspan(from, to - from), start + from, error) < to - from) {
      return error.ok() ? Result<void>(unexpected_end_error()) : error;
    }
    return {};
  };
  std::size_t at = lead;
  if (whole && at >= filled) {
    // The record that the piece before ended in covers this one whole.
    bytes.clear();
    return next(at - filled);
  }
  while (true) {
    if (at == filled) return whole ? next(0) : ended(read);
    if (starts.size() == most_records_) return stop_at(at);
    std::optional<RecordHeader> header = header_at(bytes, at);
    if (!header) {
      // The piece's end cuts the header.
      if (!whole) return cut();
      if (Result<void> got = read_past(filled, at + RECORD_HEADER_SIZE); !got.ok()) {
        bytes.resize(at);
        return ended(got);
      }
      header = header_at(bytes, at);
    }
    if (header->length > WHOLE_MAGNITUDE_BYTES) {
      bytes.resize(std::min(bytes.size(), filled));
      return stop_at(at);
    }
    const auto end = static_cast<std::size_t>(record_end(at, *header));
    if (end <= filled) {
      starts.push_back(at);
      at = end;
      continue;
    }
    // The piece's end cuts the record: it is read on with just its bytes, and the next piece's
    // records start after it.
    if (!whole) return cut();
    if (Result<void> got = read_past(std::max(filled, bytes.size()), end); !got.ok()) {
      bytes.resize(at);
      return ended(got);
    }
    starts.push_back(at);
    return next(end - filled);
  }
}

}  // namespace vandrel
