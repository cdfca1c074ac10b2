// The receive buffer of a connection: bytes read from the socket are appended
// at the back, and whole headers and bodies are consumed from the front. Both
// ends avoid copying: consuming only advances `read_offset`, and the unread
// rest moves to the front only when that is cheap and reclaims much (at most
// 4096 bytes moved to win back more than 64 KiB and half the storage), or when
// the new bytes would not fit otherwise. New storage is 1.5 times the needed
// size in whole 4096-byte pages, so a stream of small reads rarely reallocates.
//
// Views from span() and carve() point into the storage and stay valid until
// the next append() or erase(). A buffer belongs to one connection's handler
// and is used from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "span.h"

namespace lattis {
namespace net_utils {

class buffer {
 public:
  buffer() = default;
  explicit buffer(std::size_t reserve) { m_bytes.reserve(reserve); }

  // Unread bytes.
  std::size_t size() const noexcept { return m_bytes.size() - m_read_offset; }
  // Storage capacity and consumed bytes still in front of the unread ones.
  std::size_t capacity() const noexcept { return m_bytes.capacity(); }
  std::size_t read_offset() const noexcept { return m_read_offset; }

  // Appends `length` bytes; throws std::runtime_error "Too much data to
  // append" when the sizes would overflow, std::bad_alloc when memory runs out.
  void append(const void* data, std::size_t length);

  // The first `n` unread bytes, without consuming them; throws
  // std::runtime_error "span is too large" when fewer are unread.
  lattis::span<const std::uint8_t> span(std::size_t n) const;
  // As span(), and consumes them.
  lattis::span<const std::uint8_t> carve(std::size_t n);
  // Consumes `n` bytes; throws std::runtime_error "erase: sz too large" when
  // fewer are unread.
  void erase(std::size_t n);

 private:
  void compact() noexcept;

  std::vector<std::uint8_t> m_bytes;  // consumed prefix, then the unread bytes
  std::size_t m_read_offset = 0;      // first unread byte; <= m_bytes.size()
};

}  // namespace net_utils
}  // namespace lattis
