// An immutable, reference-counted byte range. A message is built in a
// byte_stream, turned into a byte_slice without copying, and then shared:
// cloned into many send queues, cut into pieces, or handed to a C library with
// release_byte_slice_data as its free callback. The bytes never change once a
// slice exists; only the reference count does, atomically, so clones may be
// released on any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "span.h"

namespace lattis {

// Header of every storage record: a vtable pointer and the reference count
// (16 bytes, the room a byte_stream keeps in front of its bytes).
struct byte_slice_data {
  byte_slice_data() noexcept : ref_count(1) {}
  byte_slice_data(const byte_slice_data&) = delete;
  byte_slice_data& operator=(const byte_slice_data&) = delete;
  virtual ~byte_slice_data() noexcept;

  std::atomic<std::uint64_t> ref_count;
};

// Drops one reference of `storage` (a byte_slice_data*, may be null); the last
// one destroys the record and frees it. The shape is that of a free callback
// with a hint: the data pointer is ignored.
void release_byte_slice_data(void* data, void* storage) noexcept;

struct release_byte_slice {
  void operator()(byte_slice_data* storage) const noexcept { release_byte_slice_data(nullptr, storage); }
};
using byte_slice_buffer = std::unique_ptr<byte_slice_data, release_byte_slice>;

class byte_slice {
 public:
  byte_slice() noexcept : storage_(nullptr), data_(nullptr), size_(0) {}
  // One record holding copies of all spans, joined in order.
  explicit byte_slice(std::initializer_list<span<const std::uint8_t>> sources);
  // Adopt a container's buffer without copying; an empty one gives an empty
  // slice and stays with the caller.
  explicit byte_slice(std::string&& buffer);
  explicit byte_slice(std::vector<std::uint8_t>&& buffer);
  // Take over the stream's block. With `shrink`, 4096 or more spare bytes are
  // given back. An empty stream gives an empty slice and keeps its block.
  explicit byte_slice(byte_stream&& stream, bool shrink = true);

  byte_slice(byte_slice&& other) noexcept;
  byte_slice& operator=(byte_slice&& other) noexcept;
  byte_slice(const byte_slice&) = delete;
  byte_slice& operator=(const byte_slice&) = delete;
  ~byte_slice() noexcept { release_byte_slice_data(nullptr, storage_); }

  // A second slice over the same bytes: one more reference.
  byte_slice clone() const noexcept;
  // A slice over bytes [begin, end) of this view sharing the storage; throws
  // std::out_of_range "bad slice range".
  byte_slice get_slice(std::size_t begin, std::size_t end) const;
  // Removes the first `count` bytes from this slice and returns them.
  byte_slice take_slice(std::size_t count) noexcept;
  // Drops up to `count` leading bytes; returns how many were dropped.
  std::size_t remove_prefix(std::size_t count) noexcept;
  // Hands over the storage reference; read data() and size() first.
  byte_slice_buffer take_buffer() noexcept;

  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const std::uint8_t* begin() const noexcept { return data_; }
  const std::uint8_t* end() const noexcept { return data_ + size_; }
  span<const std::uint8_t> view() const noexcept { return {data_, size_}; }

 private:
  byte_slice(byte_slice_data* storage, const std::uint8_t* data, std::size_t size) noexcept
      : storage_(storage), data_(data), size_(size) {}

  byte_slice_data* storage_;  // one counted reference, or null
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace lattis
