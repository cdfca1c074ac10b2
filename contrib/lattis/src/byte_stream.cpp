/*
 * Manages a growing heap buffer that keeps header_size bytes free in front of its data, where
 * byte_slice later builds its record without copying. The three pointers refer to the part after
 * that header or are all null, so each free or realloc first steps back by header_size.
 */
#include "byte_stream.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

namespace lattis {

void release_byte_stream_buffer::operator()(std::uint8_t* buffer) const noexcept {
  if (buffer) std::free(buffer - byte_stream::header_size);
}

byte_stream::byte_stream(byte_stream&& other) noexcept
    : buffer_(other.buffer_), next_write_(other.next_write_), end_(other.end_) {
  other.buffer_ = other.next_write_ = other.end_ = nullptr;
}

byte_stream& byte_stream::operator=(byte_stream&& other) noexcept {
  if (this != &other) {
    release_byte_stream_buffer{}(buffer_);
    buffer_ = other.buffer_;
    next_write_ = other.next_write_;
    end_ = other.end_;
    other.buffer_ = other.next_write_ = other.end_ = nullptr;
  }
  return *this;
}

byte_stream::~byte_stream() noexcept { release_byte_stream_buffer{}(buffer_); }

byte_stream_buffer byte_stream::take_buffer() noexcept {
  byte_stream_buffer out{buffer_};
  buffer_ = next_write_ = end_ = nullptr;
  return out;
}

void byte_stream::overflow(std::size_t requested) {
  // Size and capacity are read now because take_buffer below sets the pointers they depend on to
  // null.
  const std::size_t old_size = size();
  const std::size_t old_capacity = capacity();
  // Needs requested to be no less than available(), or the unsigned subtraction wraps.
  const std::size_t shortfall = requested - available();

  // The stream gives up its block first: on either failure below the block is
  // freed and the stream is left empty.
  byte_stream_buffer old = take_buffer();

  // The capacity at least doubles. With capacity 8000, 100 free and 20000 requested, the shortfall
  // is 19900; if min_increase is smaller, the new capacity is 27900, just enough for 7900 old and
  // 20000 new bytes.
  const std::size_t increment = std::max({min_increase, old_capacity, shortfall});
  if (increment > std::numeric_limits<std::size_t>::max() - old_capacity)
    throw std::range_error("byte_buffer_increase size_t overflow");
  const std::size_t new_capacity = old_capacity + increment;
  if (new_capacity > std::numeric_limits<std::size_t>::max() - header_size) throw std::bad_alloc();

  void* const old_block = old ? old.get() - header_size : nullptr;
  // With a null old_block, realloc acts as malloc, which serves the first growth.
  auto* const block = static_cast<std::uint8_t*>(std::realloc(old_block, new_capacity + header_size));
  if (!block) throw std::bad_alloc();  // `old` still frees the old block
  // realloc has already disposed of the old block, so `old` must let go of it or it would be freed
  // twice.
  old.release();

  buffer_ = block + header_size;
  next_write_ = buffer_ + old_size;
  end_ = buffer_ + new_capacity;
}

}  // namespace lattis
