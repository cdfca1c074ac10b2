// A growable output buffer that serializers write into. Its block is reserved
// with room for a byte_slice storage header in front of the bytes, so that a
// finished stream becomes a lattis::byte_slice without copying (byte_slice.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "span.h"

namespace lattis {

// Frees a stream block given the pointer to its first written byte.
struct release_byte_stream_buffer {
  void operator()(std::uint8_t* buffer) const noexcept;
};
using byte_stream_buffer = std::unique_ptr<std::uint8_t, release_byte_stream_buffer>;

class byte_stream {
 public:
  // Bytes reserved in front of the written bytes for the storage header of a
  // byte_slice (a vtable pointer and a 64-bit reference count).
  static constexpr std::size_t header_size = 16;
  // The smallest growth step; every later growth at least doubles the capacity.
  static constexpr std::size_t min_increase = 4096;

  byte_stream() noexcept : buffer_(nullptr), next_write_(nullptr), end_(nullptr) {}
  byte_stream(byte_stream&& other) noexcept;
  byte_stream& operator=(byte_stream&& other) noexcept;
  byte_stream(const byte_stream&) = delete;
  byte_stream& operator=(const byte_stream&) = delete;
  ~byte_stream() noexcept;

  const std::uint8_t* data() const noexcept { return buffer_; }
  std::uint8_t* tellp() const noexcept { return next_write_; }
  std::size_t size() const noexcept { return static_cast<std::size_t>(next_write_ - buffer_); }
  std::size_t capacity() const noexcept { return static_cast<std::size_t>(end_ - buffer_); }
  std::size_t available() const noexcept { return static_cast<std::size_t>(end_ - next_write_); }

  // Makes room for `count` more bytes. Throws std::range_error or std::bad_alloc
  // (the stream is then empty and its bytes are lost).
  void reserve(std::size_t count) {
    if (available() < count) overflow(count);
  }

  void write(const void* bytes, std::size_t count) {
    if (count == 0) return;
    reserve(count);
    std::memcpy(next_write_, bytes, count);
    next_write_ += count;
  }
  void write(span<const std::uint8_t> bytes) { write(bytes.data(), bytes.size()); }

  void put(std::uint8_t byte) {
    reserve(1);
    *next_write_++ = byte;
  }

  void put_n(std::uint8_t byte, std::size_t count) {
    if (count == 0) return;
    reserve(count);
    std::memset(next_write_, byte, count);
    next_write_ += count;
  }

  // Forgets the bytes written, keeping the block for the next ones.
  void clear() noexcept { next_write_ = buffer_; }

  // Advances past `count` bytes written directly at tellp(); they must be reserved.
  void put_unsafe_advance(std::size_t count) noexcept { next_write_ += count; }

  // Hands over the block (its deleter frees it from the header); the stream is left empty.
  byte_stream_buffer take_buffer() noexcept;

  // Grows the block so that at least `requested` bytes are available.
  void overflow(std::size_t requested);

 private:
  std::uint8_t* buffer_;      // first written byte; the block starts header_size earlier
  std::uint8_t* next_write_;  // where the next byte goes
  std::uint8_t* end_;         // end of the capacity
};

}  // namespace lattis
