// The generator's state lives in static storage and is seeded by random_init,
// which runs before every other static initialiser of the process: it is a
// constructor function of priority 101, the first priority open to programs
// (0..100 belong to the C and C++ runtimes). The linker places it in
// .init_array.00101, ahead of the default-priority constructors of every
// translation unit, so a static object anywhere that draws random bytes or
// hashes a key already finds the generator seeded. random_deinit, a
// destructor function of the same priority, runs after the static objects'
// destructors and zeroes the state and the key.
#include "crypto/random.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <sodium/crypto_shorthash_siphash24.h>

#include "checked_mutex.h"

#include "crypto/keccak.h"
#include "crypto/random_test_seam.h"
#include "memwipe.h"

namespace {

constexpr std::size_t RANDOM_RATE = KECCAK_RATE_256;  // fresh bytes per permutation

// Created on first use (thread-safe), so that static objects may draw bytes
// before this file's own statics are made.
lattis::checked_mutex& random_lock() {
  static lattis::checked_mutex lock;
  return lock;
}

alignas(8) std::uint8_t random_state[KECCAK_STATE_BYTES] LATTIS_GUARDED_BY(random_lock());
std::uint8_t hash_key[crypto_shorthash_siphash24_KEYBYTES];
static_assert(crypto_shorthash_siphash24_KEYBYTES == 16, "the process hash key is 16 bytes");

// Ends the process in the style of the BSD err functions: program name,
// colon, text and, for system errors, the system's text.
[[noreturn]] void die(const char* what, int error) {
  if (error)
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what, std::strerror(error));
  else
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
  std::fflush(stderr);
  _exit(1);
}

void read_system_random_from(const char* path, std::size_t n, void* out) {
  const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) die("open /dev/urandom", errno);
  auto* buffer = static_cast<std::uint8_t*>(out);
  while (n > 0) {
    const ssize_t got = ::read(fd, buffer, n);
    if (got < 0) {
      if (errno == EINTR) continue;
      die("read /dev/urandom", errno);
    }
    if (got == 0) die("read /dev/urandom: end of file", 0);
    buffer += got;
    n -= static_cast<std::size_t>(got);
  }
  if (::close(fd) < 0) die("close /dev/urandom", errno);
}

void read_system_random(std::size_t n, void* out) { read_system_random_from("/dev/urandom", n, out); }

void generate_random_bytes_not_thread_safe(std::size_t n, void* out_void) LATTIS_REQUIRES(random_lock()) {
  if (n == 0) return;
  auto* out = static_cast<std::uint8_t*>(out_void);
  hash_permutation(random_state);
  while (n > RANDOM_RATE) {
    std::memcpy(out, random_state, RANDOM_RATE);
    out += RANDOM_RATE;
    n -= RANDOM_RATE;
    hash_permutation(random_state);
  }
  // The state is permuted again at the start of the next request, so these
  // bytes are never handed out twice.
  std::memcpy(out, random_state, n);
}

void add_extra_entropy_not_thread_safe(const void* data_void, std::size_t n) LATTIS_REQUIRES(random_lock()) {
  const auto* data = static_cast<const std::uint8_t*>(data_void);
  while (n > 0) {
    hash_permutation(random_state);
    const std::size_t chunk = std::min(n, RANDOM_RATE);
    for (std::size_t i = 0; i < chunk; ++i) random_state[i] ^= data[i];
    data += chunk;
    n -= chunk;
  }
}

}  // namespace

// Both run while the process has no other thread: before every static
// object is made, and after every one is gone.
__attribute__((constructor(101))) void random_init() LATTIS_NO_THREAD_SAFETY_ANALYSIS {
  read_system_random(32, random_state);  // bytes 32..199 stay zero
  read_system_random(sizeof(hash_key), hash_key);
}

__attribute__((destructor(101))) void random_deinit() LATTIS_NO_THREAD_SAFETY_ANALYSIS {
  memwipe(random_state, sizeof(random_state));
  memwipe(hash_key, sizeof(hash_key));
}

namespace crypto {

void generate_random_bytes_thread_safe(std::size_t n, void* out) {
  lattis::scoped_lock guard(random_lock());
  generate_random_bytes_not_thread_safe(n, out);
}

void add_extra_entropy_thread_safe(const void* data, std::size_t n) {
  lattis::scoped_lock guard(random_lock());
  add_extra_entropy_not_thread_safe(data, n);
}

std::uint64_t keyed_container_hash(const void* key32) noexcept {
  std::uint64_t out;
  crypto_shorthash_siphash24(reinterpret_cast<unsigned char*>(&out), static_cast<const unsigned char*>(key32),
                             32, hash_key);
  return out;
}

namespace random_test_seam {

void snapshot_state(std::uint8_t out[200]) {
  lattis::scoped_lock guard(random_lock());
  std::memcpy(out, random_state, sizeof(random_state));
}

void read_system_random_from(const char* path, std::size_t n, void* out) {
  ::read_system_random_from(path, n, out);
}

void seed_for_test(std::uint64_t seed) {
  std::uint8_t seed_bytes[8];
  for (int i = 0; i < 8; ++i) seed_bytes[i] = static_cast<std::uint8_t>(seed >> (8 * i));
  lattis::scoped_lock guard(random_lock());
  std::memset(random_state, 0, sizeof(random_state));
  fast_hash(seed_bytes, sizeof(seed_bytes), random_state);
}

}  // namespace random_test_seam
}  // namespace crypto
