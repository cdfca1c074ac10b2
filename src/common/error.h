// Error codes of the system's own that belong to no library, for code that
// reports failures as std::error_code (and the error-or-value results built on
// it). Zero means success and is never a code.
#pragma once

#include <system_error>

enum class common_error : int {
  // An argument the function cannot work with.
  invalid_argument = 1,
  // Stands in for a library failure reported with the error number 0, so that a
  // failed result never carries a code that reads as success.
  invalid_error_code,
};

// The one instance of the category ("common_category()").
const std::error_category& common_category() noexcept;

inline std::error_code make_error_code(::common_error value) noexcept {
  return std::error_code{static_cast<int>(value), common_category()};
}

namespace std {
template <>
struct is_error_code_enum<::common_error> : true_type {};
}  // namespace std
