// A non-owning view of contiguous elements: a pointer to the first one and a
// count. Read-only byte views (span<const std::uint8_t>) are what parsers,
// hashers and handlers pass around; the caller keeps the elements alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace lattis {

template <typename T>
class span {
 public:
  using value_type = std::remove_cv_t<T>;
  using pointer = T*;
  using iterator = T*;
  using const_iterator = const T*;

  constexpr span() noexcept : ptr_(nullptr), len_(0) {}
  constexpr span(std::nullptr_t) noexcept : span() {}
  constexpr span(T* ptr, std::size_t count) noexcept : ptr_(ptr), len_(count) {}
  template <std::size_t N>
  constexpr span(T (&array)[N]) noexcept : ptr_(array), len_(N) {}
  // A view of mutable elements converts to a read-only view.
  template <typename U, typename = std::enable_if_t<std::is_convertible<U (*)[], T (*)[]>::value>>
  constexpr span(const span<U>& other) noexcept : ptr_(other.data()), len_(other.size()) {}

  constexpr T* data() const noexcept { return ptr_; }
  constexpr std::size_t size() const noexcept { return len_; }
  constexpr std::size_t size_bytes() const noexcept { return len_ * sizeof(T); }
  constexpr bool empty() const noexcept { return len_ == 0; }
  constexpr T* begin() const noexcept { return ptr_; }
  constexpr T* end() const noexcept { return ptr_ + len_; }
  constexpr const T* cbegin() const noexcept { return ptr_; }
  constexpr const T* cend() const noexcept { return ptr_ + len_; }
  constexpr T& operator[](std::size_t index) const noexcept { return ptr_[index]; }

  // Drops up to `amount` leading elements; returns how many were dropped.
  std::size_t remove_prefix(std::size_t amount) noexcept {
    if (amount > len_) amount = len_;
    ptr_ += amount;
    len_ -= amount;
    return amount;
  }

 private:
  T* ptr_;
  std::size_t len_;
};

// A read-only byte view of `count` bytes at `data`.
inline span<const std::uint8_t> to_byte_span(const void* data, std::size_t count) noexcept {
  return {static_cast<const std::uint8_t*>(data), count};
}

// A read-only byte view of a plain value's own bytes (a hash, a key).
template <typename T>
span<const std::uint8_t> as_byte_span(const T& value) noexcept {
  static_assert(std::is_trivially_copyable<T>::value, "only plain values are viewed as bytes");
  return {reinterpret_cast<const std::uint8_t*>(std::addressof(value)), sizeof(T)};
}

// A read-only byte view of a string's characters.
inline span<const std::uint8_t> strspan(const std::string& text) noexcept {
  return to_byte_span(text.data(), text.size());
}

}  // namespace lattis
