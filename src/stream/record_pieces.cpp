#include "stream/record_pieces.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "io/file_descriptor.hpp"
#include "record/integer_record.hpp"

namespace vandrel {
namespace {

// A reading thread's stack: it only reads and walks record headers.
constexpr std::size_t READER_STACK_BYTES = std::size_t{128} << 10;

}  // namespace

RecordPieces::RecordPieces(const RestByPosition& rest, std::size_t piece_bytes, std::size_t pieces,
                           std::size_t readers, std::size_t most_records)
    : rest_(rest),
      piece_bytes_(std::max<std::size_t>(piece_bytes, 1)),
      readers_wanted_(std::max<std::size_t>(readers, 1)),
      most_records_(std::max<std::size_t>(most_records, 1)),
      slots_(std::max(pieces, readers_wanted_ + 1)) {
  for (Slot& slot : slots_) {
    slot.bytes.reserve(piece_bytes_ + RECORD_HEADER_SIZE + WHOLE_MAGNITUDE_BYTES);
    slot.starts.reserve(most_records_);
  }
}

bool RecordPieces::running() {
  if (!tried_) {
    tried_ = true;
    for (std::size_t i = 0; i < readers_wanted_; ++i) {
      std::unique_ptr<JoinedThread> reader;
      try {
        reader = JoinedThread::start([this] { read_pieces(); }, READER_STACK_BYTES);
      } catch (const std::bad_alloc&) {
      }
      if (!reader) break;  // go on with the readers there are
      readers_.push_back(std::move(reader));
    }
  }
  return !readers_.empty();
}

RecordPieces::~RecordPieces() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  emptied_.notify_all();
  walked_.notify_all();
  readers_.clear();  // joins the reading threads
}

void RecordPieces::read_pieces() {
  const std::size_t count = slots_.size();
  while (true) {
    Slot* slot = nullptr;
    std::uint64_t sequence = 0;
    {
      std::unique_lock lock(mutex_);
      // Piece n goes to slot n mod count, once the consumer has taken the one there.
      emptied_.wait(lock, [&] {
        return stopping_ || next_to_claim_ > last_piece_ || !slots_[next_to_claim_ % count].claimed;
      });
      if (stopping_ || next_to_claim_ > last_piece_) return;
      sequence = next_to_claim_++;
      slot = &slots_[sequence % count];
      slot->claimed = true;
      slot->walked = false;
      slot->sequence = sequence;
    }
    read_piece(*slot, sequence);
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

void RecordPieces::read_piece(Slot& slot, std::uint64_t sequence) {
  // The slot is this thread's alone until it is marked walked. Its buffer may have come back from
  // a chunk: it is sized again, within the memory it holds.
  slot.bytes.resize(piece_bytes_);
  const std::uint64_t start = rest_.start + sequence * piece_bytes_;
  std::size_t filled = 0;
  Result<void> read;
  while (filled < piece_bytes_) {
    Result<std::size_t> got = read_at(std::span(slot.bytes).subspan(filled), start + filled);
    if (!got.ok()) {
      if (got.error().kind() == ErrorKind::Interrupted) continue;
      read = got.error();
      break;
    }
    if (got.value() == 0) break;  // the rest ends here
    filled += got.value();
  }
  std::size_t lead = 0;
  {
    std::unique_lock lock(mutex_);
    emptied_.wait(lock,
                  [&] { return stopping_ || sequence > last_piece_ || walked_up_to_ == sequence; });
    if (stopping_ || sequence > last_piece_) return;
    lead = next_lead_;
  }
  const std::optional<std::size_t> next = walk(slot, sequence, filled, read, lead);
  {
    const std::lock_guard lock(mutex_);
    slot.walked = true;
    walked_up_to_ = sequence + 1;
    if (next) {
      next_lead_ = *next;
    } else {
      last_piece_ = sequence;
    }
  }
  walked_.notify_one();
  emptied_.notify_all();
}

std::optional<std::size_t> RecordPieces::walk(Slot& slot, std::uint64_t sequence,
                                              std::size_t filled, const Result<void>& read,
                                              std::size_t lead) {
  using Then = Taken::Then;
  ByteBuffer& bytes = slot.bytes;
  bytes.resize(filled);
  slot.starts.clear();
  const std::uint64_t start = rest_.start + sequence * piece_bytes_;
  const bool whole = filled == piece_bytes_;  // not cut short by the end or an error
  // After the records found: the end, or what ended the reads there.
  const auto ended = [&](const Result<void>& error) {
    slot.taken = error.ok() ? Taken{Then::End, {}, 0} : Taken{Then::Failed, error, 0};
    return std::nullopt;
  };
  const auto cut = [&]() -> std::optional<std::size_t> {
    return ended(read.ok() ? Result<void>(unexpected_end_error()) : read);
  };
  // The bytes [from, to) of the piece's file stretch that lie past its end, read into it.
  const auto read_past = [&](std::size_t from, std::size_t to) -> Result<void> {
    bytes.resize(to);
    std::size_t at = from;
    while (at < to) {
      Result<std::size_t> got = read_at(std::span(bytes).subspan(at, to - at), start + at);
      if (!got.ok()) {
        if (got.error().kind() == ErrorKind::Interrupted) continue;
        return got.error();
      }
      if (got.value() == 0) return unexpected_end_error();
      at += got.value();
    }
    return {};
  };
  std::size_t at = lead;
  if (whole && at >= filled) {
    // The record that the piece before ended in covers this one whole.
    slot.taken = Taken{Then::More, {}, 0};
    return at - filled;
  }
  while (true) {
    if (at == filled) {
      if (!whole) return ended(read);
      slot.taken = Taken{Then::More, {}, 0};
      return 0;
    }
    if (slot.starts.size() == most_records_) {
      slot.taken = Taken{Then::StopAt, {}, start + at};
      return std::nullopt;
    }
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
      slot.taken = Taken{Then::StopAt, {}, start + at};
      return std::nullopt;
    }
    const auto end = static_cast<std::size_t>(record_end(at, *header));
    if (end <= filled) {
      slot.starts.push_back(at);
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
    slot.starts.push_back(at);
    slot.taken = Taken{Then::More, {}, 0};
    return end - filled;
  }
}

RecordPieces::Taken RecordPieces::next(ByteBuffer& bytes, LineVector<std::size_t>& starts) {
  std::unique_lock lock(mutex_);
  Slot& slot = slots_[next_to_take_ % slots_.size()];
  walked_.wait(lock, [&] { return slot.walked && slot.sequence == next_to_take_; });
  std::swap(bytes, slot.bytes);
  std::swap(starts, slot.starts);
  Taken taken = slot.taken;
  slot.claimed = false;
  slot.walked = false;
  ++next_to_take_;
  lock.unlock();
  emptied_.notify_all();
  return taken;
}

}  // namespace vandrel
