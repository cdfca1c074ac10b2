#include "net/ludra_receive_buffer.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "log/misc_log_ex.h"

namespace lattis {
namespace net_utils {

namespace {
constexpr std::size_t page = 4096;
// Compaction while there is still room pays only when it moves little...
constexpr std::size_t cheap_move = 4096;
// ...and wins back more than 64 KiB.
constexpr std::size_t worth_reclaiming = 65537;

[[noreturn]] void fail(const char* message) {
  MCERROR("net.buffer", message);
  throw std::runtime_error(message);
}

// 1.5 times `needed`, rounded up to whole pages; `needed` itself when that
// cannot be represented (the allocation then fails on its own).
std::size_t grown_capacity(std::size_t needed) noexcept {
  if (needed > (std::numeric_limits<std::size_t>::max() - (page - 1)) / 3) return needed;
  return ((needed * 3) / 2 + (page - 1)) / page * page;
}
}  // namespace

void buffer::compact() noexcept {
  const std::size_t unread = size();
  if (unread != 0) std::memmove(m_bytes.data(), m_bytes.data() + m_read_offset, unread);
  m_bytes.resize(unread);
  m_read_offset = 0;
}

void buffer::append(const void* data, std::size_t length) {
  const std::size_t stored = m_bytes.size();
  if (stored >= ~length) fail("Too much data to append");
  const std::size_t capacity = m_bytes.capacity();
  const std::size_t unread = stored - m_read_offset;

  if (capacity - stored >= length) {
    if (unread <= cheap_move && m_read_offset >= worth_reclaiming && m_read_offset >= capacity / 2) compact();
  } else {
    const std::size_t needed = unread + length;
    if (needed <= capacity) {
      compact();
    } else {
      std::vector<std::uint8_t> grown;
      grown.reserve(grown_capacity(needed));
      grown.insert(grown.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_read_offset), m_bytes.end());
      m_bytes.swap(grown);
      m_read_offset = 0;
    }
  }
  // Fits without reallocating after the steps above.
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  m_bytes.insert(m_bytes.end(), bytes, bytes + length);
}

lattis::span<const std::uint8_t> buffer::span(std::size_t n) const {
  if (n > size()) fail("span is too large");
  return {m_bytes.data() + m_read_offset, n};
}

lattis::span<const std::uint8_t> buffer::carve(std::size_t n) {
  const lattis::span<const std::uint8_t> view = span(n);
  m_read_offset += n;
  return view;
}

void buffer::erase(std::size_t n) {
  if (n > size()) fail("erase: sz too large");
  m_read_offset += n;
  if (m_read_offset == m_bytes.size()) {
    m_bytes.clear();
    m_read_offset = 0;
  }
}

}  // namespace net_utils
}  // namespace lattis
