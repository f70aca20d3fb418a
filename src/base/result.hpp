// Result<T>: a value or the IoError that prevented it. Result<void> is success or an IoError.
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "base/io_error.hpp"

namespace vandrel {

// T cannot be IoError itself: the two converting constructors would then have the same signature.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::move(value)) {}        // NOLINT(google-explicit-constructor)
  Result(IoError error) : data_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return std::holds_alternative<T>(data_); }

  // Check ok() first: std::get throws std::bad_variant_access when the other alternative is held,
  // here and in error().
  T& value() & { return std::get<T>(data_); }
  const T& value() const& { return std::get<T>(data_); }
  T&& value() && { return std::get<T>(std::move(data_)); }
  const IoError& error() const { return std::get<IoError>(data_); }

 private:
  std::variant<T, IoError> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(IoError error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !error_.has_value(); }
  // Call only when ok() is false: dereferencing an empty optional is undefined, whereas the
  // general template's std::get throws.
  const IoError& error() const { return *error_; }

 private:
  std::optional<IoError> error_;
};

}  // namespace vandrel
