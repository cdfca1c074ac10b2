/*
 * Keeps secret bytes in a malloc buffer and wipes them before the memory is freed or falls outside
 * the string. begin_, end_ and cap_ bound the content and the buffer, and are all null when there
 * is no buffer. Changes of length go through grow, which works in place or moves to a larger
 * buffer, while release gives the buffer up. Bytes between end_ and cap_ hold no content, a rule
 * that each method changing the length must keep.
 */
#include "wipeable_string.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "memwipe.h"
#include "log/misc_log_ex.h"

// The default category, named here: a file compiled before this one in a
// batch takes back the one the logging header sets.
#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "default"

namespace lattis {
namespace {

wipeable_string::free_observer g_free_observer = nullptr;

// Frees a buffer whose bytes are already wiped.
void free_buffer(char* buffer, std::size_t capacity) noexcept {
  if (!buffer) return;
  // Called before the free, while the observer can still read the buffer.
  if (g_free_observer) g_free_observer(buffer, capacity);
  std::free(buffer);
}

// A heap copy of secret bytes that is wiped before it is freed on every path.
struct wiped_block {
  explicit wiped_block(std::size_t size) : bytes(nullptr), size(size) {
    // Size zero skips malloc, which may return null for it and would then look like a failure.
    if (size != 0) {
      bytes = static_cast<char*>(std::malloc(size));
      if (!bytes) throw std::bad_alloc();
    }
  }
  ~wiped_block() {
    if (bytes) {
      memwipe(bytes, size);
      std::free(bytes);
    }
  }
  wiped_block(const wiped_block&) = delete;
  wiped_block& operator=(const wiped_block&) = delete;
  char* bytes;
  std::size_t size;
};

int hex_value(char c) noexcept {
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void wipeable_string::set_free_observer_for_test(free_observer observer) noexcept { g_free_observer = observer; }

// Delegating to the default constructor makes the object complete before append runs, so if append
// throws, the destructor still releases the buffer.
wipeable_string::wipeable_string(const wipeable_string& other) : wipeable_string() {
  append(other.data(), other.size());
}

wipeable_string::wipeable_string(wipeable_string&& other) noexcept
    : begin_(std::exchange(other.begin_, nullptr)),
      end_(std::exchange(other.end_, nullptr)),
      cap_(std::exchange(other.cap_, nullptr)) {}

wipeable_string::wipeable_string(const std::string& source) : wipeable_string() {
  append(source.data(), source.size());
}

wipeable_string::wipeable_string(std::string&& source) : wipeable_string() {
  append(source.data(), source.size());
  // Wiped before clear, which only resets the length and would leave the secret in the source's
  // memory.
  if (!source.empty()) memwipe(&source[0], source.size());
  source.clear();
  source.shrink_to_fit();
}

wipeable_string::wipeable_string(const char* text) : wipeable_string() { append(text); }

wipeable_string::wipeable_string(const char* data, std::size_t length) : wipeable_string() {
  append(data, length);
}

wipeable_string::~wipeable_string() { release(); }

void wipeable_string::release() noexcept {
  if (!begin_) return;
  // Wiping size() bytes is enough, because grow has already cleared whatever lies beyond end_.
  memwipe(begin_, size());
  free_buffer(begin_, capacity());
  begin_ = end_ = cap_ = nullptr;
}

wipeable_string& wipeable_string::operator=(const wipeable_string& other) {
  if (this != &other) {
    // Keeps the old buffer for reuse, with its content wiped. If append then fails, the string is
    // left empty.
    clear();
    append(other.data(), other.size());
  }
  return *this;
}

wipeable_string& wipeable_string::operator=(wipeable_string&& other) noexcept {
  if (this != &other) {
    // The old content must be wiped and freed before the pointers are overwritten, or it would
    // stay in memory with no owner.
    release();
    begin_ = std::exchange(other.begin_, nullptr);
    end_ = std::exchange(other.end_, nullptr);
    cap_ = std::exchange(other.cap_, nullptr);
  }
  return *this;
}

// Sets the length to new_size and makes room for at least `reserved` bytes; added bytes are zero.
// Capacity is not rounded up: a full 5-byte string growing to 6 moves to a buffer of exactly 6,
// and the next byte moves it again. Shrinking keeps the buffer.
void wipeable_string::grow(std::size_t new_size, std::size_t reserved) {
  const std::size_t old_size = size();
  const std::size_t needed = std::max(new_size, reserved);
  if (capacity() < needed) {
    // Save the content, wipe it in place, move to an exact-fit buffer, copy back.
    wiped_block saved(old_size);
    if (old_size) std::memcpy(saved.bytes, begin_, old_size);
    if (old_size) memwipe(begin_, old_size);
    char* fresh = static_cast<char*>(std::malloc(needed));
    if (!fresh) throw std::bad_alloc();  // the string keeps its size, its bytes now zero
    std::memset(fresh, 0, needed);
    // With no old content saved.bytes is null, which memcpy must not be given even for zero bytes.
    std::memcpy(fresh, saved.bytes ? saved.bytes : "", std::min(old_size, new_size));
    free_buffer(begin_, capacity());
    begin_ = fresh;
    end_ = fresh + new_size;
    cap_ = fresh + needed;
  } else if (new_size < old_size) {
    memwipe(begin_ + new_size, old_size - new_size);
    end_ = begin_ + new_size;
  } else if (new_size > old_size) {
    std::memset(end_, 0, new_size - old_size);
    end_ = begin_ + new_size;
  }
}

// `data` must lie outside this string's own buffer, since grow may wipe and free that buffer
// before the copy.
void wipeable_string::append(const char* data, std::size_t length) {
  // Compares by subtraction, because the sum of the two lengths could wrap.
  if (size() >= std::numeric_limits<std::size_t>::max() - length) {
    MERROR("Appended data too large");
    throw std::runtime_error("Appended data too large");
  }
  const std::size_t old_size = size();
  grow(old_size + length);
  if (length) std::memcpy(begin_ + old_size, data, length);
}

void wipeable_string::append(const char* text) { append(text, std::strlen(text)); }
void wipeable_string::append(const std::string& text) { append(text.data(), text.size()); }
void wipeable_string::append(const wipeable_string& other) { append(other.data(), other.size()); }

void wipeable_string::push_back(char c) {
  grow(size() + 1);
  end_[-1] = c;
}

char wipeable_string::pop_back() {
  if (empty()) {
    MERROR("Popping from an empty string");
    throw std::runtime_error("Popping from an empty string");
  }
  // Read first, as grow wipes the byte it cuts off.
  const char last = end_[-1];
  grow(size() - 1);
  return last;
}

void wipeable_string::reserve(std::size_t count) { grow(size(), count); }
void wipeable_string::resize(std::size_t new_size) { grow(new_size); }
void wipeable_string::clear() { grow(0); }

// Unlike clear, this keeps the length.
void wipeable_string::wipe() noexcept {
  if (begin_) memwipe(begin_, size());
}

// Removes spaces only, not tabs or line ends. For two spaces, "ab" and one space, three bytes move
// to the front, the trailing space is dropped from the count, and grow(2) wipes the last three of
// the five bytes.
void wipeable_string::trim() {
  std::size_t leading = 0;
  while (leading < size() && begin_[leading] == ' ') ++leading;
  if (leading) std::memmove(begin_, begin_ + leading, size() - leading);
  std::size_t remaining = size() - leading;
  while (remaining > 0 && begin_[remaining - 1] == ' ') --remaining;
  grow(remaining);  // wipes every byte beyond the kept text
}

// Runs of whitespace separate words and yield no empty ones. When the vector reallocates, the
// noexcept move hands the words' buffers over instead of copying the secret.
void wipeable_string::split(std::vector<wipeable_string>& words) const {
  words.clear();
  bool in_word = false;
  for (const char* p = begin_; p != end_; ++p) {
    if (std::isspace(static_cast<unsigned char>(*p))) {
      in_word = false;
      continue;
    }
    if (!in_word) {
      words.emplace_back();
      in_word = true;
    }
    words.back().push_back(*p);
  }
}

// An odd length or a character that is not a hex digit gives nullopt, while an empty string gives
// an empty result. "4A" becomes 4 and 10, joined as the byte 74.
std::optional<wipeable_string> wipeable_string::decode_hex() const {
  if (size() % 2 != 0) return std::nullopt;
  wipeable_string result;
  // Reserving the final size keeps push_back from moving the secret to a new buffer for each byte.
  result.reserve(size() / 2);
  for (const char* p = begin_; p != end_; p += 2) {
    const int high = hex_value(p[0]);
    const int low = hex_value(p[1]);
    if (high < 0 || low < 0) return std::nullopt;  // `result` wipes itself
    result.push_back(static_cast<char>((high << 4) | low));
  }
  return result;
}

bool wipeable_string::operator==(const wipeable_string& other) const noexcept {
  // Empty strings may have null pointers, so they are settled before memcmp.
  return size() == other.size() && (size() == 0 || std::memcmp(begin_, other.begin_, size()) == 0);
}

}  // namespace lattis
