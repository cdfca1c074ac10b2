// A byte string for passwords, logins and secret text. Its bytes are wiped
// whenever they are dropped, moved to a new buffer or destroyed: bytes beyond
// the content are always zero, and no byte of the content is ever left in a
// freed allocation. Reallocation is exact-fit (no geometric growth), so a
// caller that appends byte by byte reserves first.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace lattis {

class wipeable_string {
 public:
  using value_type = char;

  wipeable_string() noexcept : begin_(nullptr), end_(nullptr), cap_(nullptr) {}
  wipeable_string(const wipeable_string& other);
  wipeable_string(wipeable_string&& other) noexcept;
  explicit wipeable_string(const std::string& source);
  // Copies the bytes, then wipes the source's and leaves it empty with its
  // storage released.
  explicit wipeable_string(std::string&& source);
  wipeable_string(const char* text);
  wipeable_string(const char* data, std::size_t length);
  ~wipeable_string();

  wipeable_string& operator=(const wipeable_string& other);
  wipeable_string& operator=(wipeable_string&& other) noexcept;

  const char* data() const noexcept { return begin_; }
  char* data() noexcept { return begin_; }
  std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - begin_); }
  std::size_t length() const noexcept { return size(); }
  std::size_t capacity() const noexcept { return static_cast<std::size_t>(cap_ - begin_); }
  bool empty() const noexcept { return begin_ == end_; }
  const char* begin() const noexcept { return begin_; }
  const char* end() const noexcept { return end_; }

  // Throws std::runtime_error "Appended data too large" when size + length
  // would not stay below the largest size_t.
  void append(const char* data, std::size_t length);
  void append(const char* text);
  void append(const std::string& text);
  void append(const wipeable_string& other);
  wipeable_string& operator+=(char c) { push_back(c); return *this; }
  wipeable_string& operator+=(const wipeable_string& other) { append(other); return *this; }

  void push_back(char c);
  // Removes and returns the last byte (wiped); throws std::runtime_error
  // "Popping from an empty string" when empty.
  char pop_back();
  void reserve(std::size_t count);
  void resize(std::size_t size);
  // Wipes every byte and sets the size to 0; the buffer stays.
  void clear();
  // Zeroes the content; the size stays.
  void wipe() noexcept;
  // Removes leading and trailing spaces (0x20 only).
  void trim();
  // The words of the content, split at white space.
  void split(std::vector<wipeable_string>& words) const;
  // The bytes that the content's hexadecimal text stands for; empty on an odd
  // length or a non-digit.
  std::optional<wipeable_string> parse_hexstr() const { return decode_hex(); }
  std::optional<wipeable_string> decode_hex() const;

  bool operator==(const wipeable_string& other) const noexcept;
  bool operator!=(const wipeable_string& other) const noexcept { return !(*this == other); }

  // Test-only seam: called with every buffer (its whole capacity) just before
  // it is freed, so tests can check that nothing secret is left in it.
  using free_observer = void (*)(const char* buffer, std::size_t capacity);
  static void set_free_observer_for_test(free_observer observer) noexcept;

 private:
  void grow(std::size_t size, std::size_t reserved = 0);
  void release() noexcept;

  char* begin_;  // first byte, null when no buffer was ever allocated
  char* end_;    // one past the content
  char* cap_;    // one past the allocation
};

}  // namespace lattis
