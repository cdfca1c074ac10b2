/*
 * Supplies the std::error_category behind common_error, turning its values into messages and
 * generic conditions; one shared instance matters because error codes compare categories by
 * address.
 */
#include "common/error.h"

#include <cerrno>
#include <string>

namespace {

class category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "common_category()"; }

  std::string message(int value) const override {
    switch (static_cast<common_error>(value)) {
      case common_error::invalid_argument: return std::generic_category().message(EINVAL);
      case common_error::invalid_error_code: return "expect<T> was given an error value of zero";
    }
    return "Unknown basic_category() value";
  }

  // Both codes compare equal to std::errc::invalid_argument, so callers can test for the generic
  // condition; another value maps to itself in this category.
  std::error_condition default_error_condition(int value) const noexcept override {
    switch (static_cast<common_error>(value)) {
      case common_error::invalid_argument:
      case common_error::invalid_error_code: return std::errc::invalid_argument;
    }
    return std::error_condition{value, *this};
  }
};

}  // namespace

const std::error_category& common_category() noexcept {
  static const category instance{};
  return instance;
}
