/*
 * Implements a counted view of read-only bytes: a slice holds a storage record, a pointer into its
 * bytes and a size, and slices cut from one another share the record. The constructors copy
 * several sources into one block, move a string or vector into a record, or take over the block of
 * a byte_stream. Clones and sub-slices add one to the count, and release_byte_slice_data takes one
 * off and frees the block with the last holder. Empty input builds a slice without storage.
 */
#include "byte_slice.h"

#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace lattis {

byte_slice_data::~byte_slice_data() noexcept = default;

namespace {
// The header immediately followed by the bytes, in one block.
struct raw_byte_slice final : byte_slice_data {
  ~raw_byte_slice() noexcept override = default;
};
static_assert(sizeof(raw_byte_slice) == byte_stream::header_size,
              "a byte_stream keeps exactly one storage header in front of its bytes");

// The header followed by a container moved in from the caller.
template <typename T>
struct adapted_byte_slice final : byte_slice_data {
  explicit adapted_byte_slice(T&& source) noexcept : buffer(std::move(source)) {}
  ~adapted_byte_slice() noexcept override = default;
  T buffer;
};

std::uint8_t* raw_bytes(raw_byte_slice* record) noexcept {
  return reinterpret_cast<std::uint8_t*>(record) + sizeof(raw_byte_slice);
}

// Uses malloc and placement new so that release_byte_slice_data can free this record the same way
// as a raw one. The allocation comes before the move, so a bad_alloc leaves the caller's container
// as it was.
template <typename T>
byte_slice_data* adopt(T& source) {
  void* block = std::malloc(sizeof(adapted_byte_slice<T>));
  if (!block) throw std::bad_alloc();
  return new (block) adapted_byte_slice<T>(std::move(source));
}
}  // namespace

void release_byte_slice_data(void*, void* storage) noexcept {
  auto* record = static_cast<byte_slice_data*>(storage);
  // Null storage is accepted, so empty slices need no test of their own. The acquire-release order
  // lets the last holder see what the others did before it destroys the record.
  if (record && record->ref_count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // Records come from malloc/realloc: destroy in place, then free.
    record->~byte_slice_data();
    std::free(record);
  }
}

byte_slice::byte_slice(std::initializer_list<span<const std::uint8_t>> sources) : byte_slice() {
  std::size_t total = 0;
  for (const auto& source : sources) {
    // Compared by subtraction, because adding first could wrap around and pass the test.
    if (source.size() > std::numeric_limits<std::size_t>::max() - total) throw std::bad_alloc();
    total += source.size();
  }
  if (total == 0) return;
  if (total > std::numeric_limits<std::size_t>::max() - sizeof(raw_byte_slice)) throw std::bad_alloc();
  void* block = std::malloc(sizeof(raw_byte_slice) + total);
  if (!block) throw std::bad_alloc();
  auto* record = new (block) raw_byte_slice();
  std::uint8_t* out = raw_bytes(record);
  for (const auto& source : sources) {
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!source.empty()) std::memcpy(out, source.data(), source.size());
    out += source.size();
  }
  storage_ = record;
  data_ = raw_bytes(record);
  size_ = total;
}

byte_slice::byte_slice(std::string&& buffer) : byte_slice() {
  if (buffer.empty()) return;
  auto* record = adopt(buffer);
  // The pointer is taken from the moved string, not from the argument: a short string keeps its
  // characters inside the object, so their address changes with the move.
  const std::string& held = static_cast<adapted_byte_slice<std::string>*>(record)->buffer;
  storage_ = record;
  data_ = reinterpret_cast<const std::uint8_t*>(held.data());
  size_ = held.size();
}

byte_slice::byte_slice(std::vector<std::uint8_t>&& buffer) : byte_slice() {
  if (buffer.empty()) return;
  auto* record = adopt(buffer);
  const auto& held = static_cast<adapted_byte_slice<std::vector<std::uint8_t>>*>(record)->buffer;
  storage_ = record;
  data_ = held.data();
  size_ = held.size();
}

byte_slice::byte_slice(byte_stream&& stream, bool shrink) : byte_slice() {
  const std::size_t size = stream.size();
  if (size == 0) return;
  // Must be worked out before take_buffer, which leaves the stream with no capacity to ask about.
  const bool give_back = shrink && stream.available() >= byte_stream::min_increase;
  byte_stream_buffer buffer = stream.take_buffer();
  // The stream's pointer is to the bytes; the allocation starts header_size earlier. From
  // release() until the record is stored, nothing owns the block.
  std::uint8_t* block = buffer.release() - byte_stream::header_size;
  if (give_back) {
    void* smaller = std::realloc(block, byte_stream::header_size + size);
    if (!smaller) {
      // A failed realloc leaves the old block allocated, and no owner is left to free it.
      std::free(block);
      throw std::bad_alloc();
    }
    block = static_cast<std::uint8_t*>(smaller);
  }
  // The record is built in the room the stream kept in front of its bytes, so the bytes stay where
  // they are.
  auto* record = new (block) raw_byte_slice();
  storage_ = record;
  data_ = raw_bytes(record);
  size_ = size;
}

byte_slice::byte_slice(byte_slice&& other) noexcept
    : storage_(other.storage_), data_(other.data_), size_(other.size_) {
  other.storage_ = nullptr;
  other.data_ = nullptr;
  other.size_ = 0;
}

byte_slice& byte_slice::operator=(byte_slice&& other) noexcept {
  if (this != &other) {
    release_byte_slice_data(nullptr, storage_);
    storage_ = std::exchange(other.storage_, nullptr);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

byte_slice byte_slice::clone() const noexcept {
  // Relaxed order is enough to add a holder: this slice already holds one reference, so the count
  // cannot reach zero meanwhile.
  if (storage_) storage_->ref_count.fetch_add(1, std::memory_order_relaxed);
  return {storage_, data_, size_};
}

byte_slice byte_slice::get_slice(std::size_t begin, std::size_t end) const {
  if (end < begin || size_ < end) throw std::out_of_range("bad slice range");
  // Also covers a slice without storage: its size is 0, so only 0 to 0 passes the range test, and
  // storage_ is not touched below. With size 10, the range 3 to 7 gives data_ + 3 and size 4.
  if (begin == end) return {};
  storage_->ref_count.fetch_add(1, std::memory_order_relaxed);
  return {storage_, data_ + begin, end - begin};
}

// Cuts the front off this slice. With size 10 and count 4, the result gets the first 4 bytes, this
// slice keeps 6, and both hold the storage. With count 10 or more, the result takes over this
// slice's reference and the count stays unchanged.
byte_slice byte_slice::take_slice(std::size_t count) noexcept {
  if (count == 0) return {};
  const std::size_t taken = count < size_ ? count : size_;
  byte_slice result{nullptr, data_, taken};
  if (count < size_) {
    storage_->ref_count.fetch_add(1, std::memory_order_relaxed);
    result.storage_ = storage_;
  } else {
    result.storage_ = std::exchange(storage_, nullptr);
  }
  data_ += taken;
  size_ -= taken;
  return result;
}

std::size_t byte_slice::remove_prefix(std::size_t count) noexcept {
  const std::size_t removed = count < size_ ? count : size_;
  const bool whole = count >= size_;
  data_ += removed;
  size_ -= removed;
  // A slice with no bytes left gives up its reference at once, so an empty remainder does not keep
  // a large block alive.
  if (whole) release_byte_slice_data(nullptr, std::exchange(storage_, nullptr));
  return removed;
}

byte_slice_buffer byte_slice::take_buffer() noexcept {
  // The reference passes to the returned buffer without a change of the count.
  byte_slice_buffer out{std::exchange(storage_, nullptr)};
  data_ = nullptr;
  size_ = 0;
  return out;
}

}  // namespace lattis
