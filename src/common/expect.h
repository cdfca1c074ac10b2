// The result of an operation that either produces a T or fails with an error
// code. A failure never carries a zero code (which would read as success): a
// zero code given to it becomes common_error::invalid_error_code.
#pragma once

#include <optional>
#include <system_error>
#include <utility>

#include "common/error.h"

template <typename T>
class expect {
 public:
  expect(T value) : m_value(std::move(value)) {}
  expect(std::error_code code) : m_code(code ? code : make_error_code(common_error::invalid_error_code)) {}
  template <typename E, typename = std::enable_if_t<std::is_error_code_enum<E>::value>>
  expect(E code) : expect(std::error_code(make_error_code(code))) {}

  bool has_value() const noexcept { return m_value.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  // The failure's code; the zero code for a value.
  std::error_code error() const noexcept { return m_code; }
  // Whether the failure is `code` (false for a value).
  template <typename E>
  bool matches(E code) const noexcept {
    return !has_value() && m_code == code;
  }

  // The value; std::system_error with the code when there is none.
  const T& value() const& {
    if (!m_value) throw std::system_error(m_code);
    return *m_value;
  }
  T& value() & {
    if (!m_value) throw std::system_error(m_code);
    return *m_value;
  }
  T&& value() && {
    if (!m_value) throw std::system_error(m_code);
    return std::move(*m_value);
  }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

 private:
  std::optional<T> m_value;
  std::error_code m_code;
};
