#include "stream/record_pieces.hpp"

#include <algorithm>

#include "io/file_descriptor.hpp"
#include "record/integer_record.hpp"

namespace vandrel {
namespace {

// How many headers in a row make a guess of where a piece's records start.
constexpr int GUESS_RECORDS = 4;

// Whether GUESS_RECORDS records from `at` (or as many as come before the end of `bytes`) have
// headers as encrypt writes them: a length a record can have, and a sign byte.
bool records_from(std::span<const std::uint8_t> bytes, std::size_t at) {
  for (int record = 0; record < GUESS_RECORDS; ++record) {
    const std::optional<RecordHeader> header = header_at(bytes, at);
    if (!header) return record > 0;
    if (header->length > WHOLE_MAGNITUDE_BYTES ||
        (header->sign != NEGATIVE_SIGN && header->sign != NON_NEGATIVE_SIGN)) {
      return false;
    }
    const std::uint64_t end = record_end(at, *header);
    if (end >= bytes.size()) return true;
    at = static_cast<std::size_t>(end);
  }
  return true;
}

// The first offset of `bytes` (a piece) from which records seem to follow one another; none
// within the longest record that can cut into a piece.
std::optional<std::size_t> guess_lead(std::span<const std::uint8_t> bytes) {
  const std::size_t last =
      std::min<std::size_t>(bytes.size(), RECORD_HEADER_SIZE + WHOLE_MAGNITUDE_BYTES);
  for (std::size_t at = 0; at < last; ++at) {
    if (records_from(bytes, at)) return at;
  }
  return std::nullopt;
}

}  // namespace

RecordPieces::RecordPieces(const RestByPosition& rest, std::size_t piece_bytes,
                           std::size_t most_records)
    : rest_(rest),
      piece_bytes_(std::max<std::size_t>(piece_bytes, 1)),
      most_records_(std::max<std::size_t>(most_records, 1)) {}

std::size_t RecordPieces::buffer_bytes() const {
  return piece_bytes_ + RECORD_HEADER_SIZE + WHOLE_MAGNITUDE_BYTES;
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

RecordPieces::Walked RecordPieces::read(std::uint64_t sequence, ByteBuffer& bytes,
                                        LineVector<std::size_t>& starts) const {
  // The rest starts on a record: the first piece's lead is known.
  return read_from(sequence, bytes, starts,
                   sequence == 0 ? std::optional<std::size_t>(0) : std::nullopt);
}

RecordPieces::Walked RecordPieces::read_from(std::uint64_t sequence, ByteBuffer& bytes,
                                             LineVector<std::size_t>& starts,
                                             std::optional<std::size_t> lead) const {
  starts.clear();
  bytes.resize(piece_bytes_);
  Result<void> error;
  const std::size_t filled = read_fully_at(bytes, rest_.start + sequence * piece_bytes_, error);
  if (!lead) lead = guess_lead(std::span(bytes).first(filled));
  if (!lead) {
    // Nothing here reads as records: confirm() walks it from where the piece before ends.
    bytes.clear();
    return Walked{};
  }
  Walked walked = walk(sequence, bytes, starts, filled, error, *lead);
  walked.lead = lead;
  return walked;
}

RecordPieces::Confirmed RecordPieces::confirm(std::uint64_t sequence, const Walked& walked,
                                              ByteBuffer& bytes, LineVector<std::size_t>& starts) {
  if (ended_) {
    bytes.clear();
    starts.clear();
    return Confirmed::Void;
  }
  const bool taken = walked.lead == next_lead_;
  Walked again;
  if (!taken) again = read_from(sequence, bytes, starts, next_lead_);
  const Walked& found = taken ? walked : again;
  if (found.next_lead) {
    next_lead_ = *found.next_lead;
  } else {
    ending_ = found.ending;
    ended_ = true;
  }
  return taken ? Confirmed::Taken : Confirmed::Walked;
}

RecordPieces::Walked RecordPieces::walk(std::uint64_t sequence, ByteBuffer& bytes,
                                        LineVector<std::size_t>& starts, std::size_t filled,
                                        const Result<void>& read, std::size_t lead) const {
  using Then = Ending::Then;
  bytes.resize(filled);
  const std::uint64_t start = rest_.start + sequence * piece_bytes_;
  const bool whole = filled == piece_bytes_;  // not cut short by the end or an error
  const auto next = [](std::size_t lead_of_next) { return Walked{{}, lead_of_next, {}}; };
  // After the records found: the end, or what ended the reads there.
  const auto ended = [](const Result<void>& error) {
    return Walked{
        {}, std::nullopt, error.ok() ? Ending{Then::End, {}, 0} : Ending{Then::Failed, error, 0}};
  };
  const auto stop_at = [&](std::size_t at) {
    return Walked{{}, std::nullopt, Ending{Then::StopAt, {}, start + at}};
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
