// Driver of the slow hash: the process-wide choices (AES path, code
// generation), the per-thread scratchpad and code page, the absorb step,
// the set-up of the main loop's values, and the final hash.
#include "crypto/slow_hash.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "crypto/decided_once.h"
#include "crypto/final_hashes.h"
#include "crypto/keccak.h"
#include "crypto/rx_slow_hash.h"
#include "crypto/slow_hash_internal.h"
#include "crypto/variant4_jit.h"
#include "crypto/variant4_random_math.h"
#include "memwipe.h"

namespace {

constexpr std::size_t CODE_MEMORY_MAPPED_SIZE = 8192;
constexpr std::size_t CODE_MEMORY_HEAP_SIZE = 8191;  // always holds one aligned 4096-byte page
constexpr std::size_t CODE_PAGE_SIZE = 4096;

// Process-wide decisions: -1 until first use, then 0 or 1 for the life of the
// process. Two threads deciding at once compute the same value.
std::atomic<int> software_aes_forced{-1};
std::atomic<int> hardware_aes_present{-1};
std::atomic<int> v4_code_generation_enabled{-1};

// Per-thread memory; null and zero when a thread starts.
thread_local std::uint8_t* thread_scratchpad = nullptr;
thread_local int thread_scratchpad_mapped = 0;
thread_local std::uint8_t* thread_code_memory = nullptr;
thread_local int thread_code_memory_mapped = 0;
thread_local std::uint8_t* thread_code_page = nullptr;
// Whether a hash has run on this thread's scratchpad since it was made: a
// fresh mapping holds only zeros, and wiping it on release would fault in all
// of its pages for nothing (the block-preparation workers make one for every
// batch, most of which hash with RandomX only).
thread_local bool thread_scratchpad_written = false;

std::atomic<slow_hash_map_function_for_tests> map_function{nullptr};

void* map_anonymous(std::size_t size) {
  const slow_hash_map_function_for_tests replacement = map_function.load();
  const int protection = PROT_READ | PROT_WRITE;
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  return replacement ? replacement(nullptr, size, protection, flags, -1, 0)
                     : ::mmap(nullptr, size, protection, flags, -1, 0);
}

// An environment switch: `when_unset` when the variable is absent, 0 when it
// is exactly "0" or "no", 1 for anything else (an empty value included).
int environment_switch(const char* name, int when_unset) {
  const char* value = std::getenv(name);
  if (!value) return when_unset;
  return std::strcmp(value, "0") == 0 || std::strcmp(value, "no") == 0 ? 0 : 1;
}

bool use_hardware_aes() {
  if (crypto::decided_once(software_aes_forced, [] { return environment_switch("KAVREL_USE_SOFTWARE_AES", 0); }))
    return false;
  return crypto::decided_once(hardware_aes_present, [] { return slow_hash_cpu_has_aes() ? 1 : 0; }) == 1;
}

bool code_generation_enabled() {
  return crypto::decided_once(v4_code_generation_enabled,
                              [] { return environment_switch("KAVREL_USE_CNV4_JIT", 1); }) == 1;
}

// Named apart from the byte-order loads of jh.cpp and keccak.cpp, which a batched
// build may compile in the same unit.
std::uint64_t load_native64(const void* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The program as machine code in the thread's code page. A hash cannot be
// computed without it once code generation is on, so failure is fatal.
v4_generated_function generate_code(const v4_instruction* code) {
  if (v4_emit_machine_code(code, thread_code_page, CODE_PAGE_SIZE) < 0)
    slow_hash_fatal("Error generating CryptonightR code\n");
  return reinterpret_cast<v4_generated_function>(thread_code_page);
}

}  // namespace

[[noreturn]] void slow_hash_fatal(const char* message) {
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, message, std::strlen(message));
  _exit(1);
}

extern "C" void slow_hash_allocate_scratchpad(void) {
  if (thread_scratchpad) return;
  void* scratchpad = map_anonymous(SLOW_HASH_SCRATCHPAD_SIZE);
  thread_scratchpad_mapped = 1;
  if (scratchpad == MAP_FAILED) {
    scratchpad = std::malloc(SLOW_HASH_SCRATCHPAD_SIZE);
    thread_scratchpad_mapped = 0;
    if (!scratchpad) slow_hash_fatal("Cannot allocate the slow hash's scratchpad\n");
  }
  void* code_memory = map_anonymous(CODE_MEMORY_MAPPED_SIZE);
  thread_code_memory_mapped = 1;
  if (code_memory == MAP_FAILED) {
    code_memory = std::malloc(CODE_MEMORY_HEAP_SIZE);
    thread_code_memory_mapped = 0;
    if (!code_memory) slow_hash_fatal("Cannot allocate the slow hash's code memory\n");
  }
  thread_scratchpad = static_cast<std::uint8_t*>(scratchpad);
  thread_code_memory = static_cast<std::uint8_t*>(code_memory);
  thread_code_page = reinterpret_cast<std::uint8_t*>(
      (reinterpret_cast<std::uintptr_t>(code_memory) + CODE_PAGE_SIZE - 1) & ~std::uintptr_t(CODE_PAGE_SIZE - 1));
}

extern "C" void slow_hash_free_scratchpad(void) {
  if (!thread_scratchpad) return;
  // The scratchpad holds material derived from the last input, which may
  // have been a password. A heap block is wiped even unused: it may hold what
  // the heap's last user left there.
  if (thread_scratchpad_written || !thread_scratchpad_mapped) memwipe(thread_scratchpad, SLOW_HASH_SCRATCHPAD_SIZE);
  if (thread_scratchpad_mapped)
    ::munmap(thread_scratchpad, SLOW_HASH_SCRATCHPAD_SIZE);
  else
    std::free(thread_scratchpad);
  if (thread_code_memory_mapped) {
    ::munmap(thread_code_memory, CODE_MEMORY_MAPPED_SIZE);
  } else {
    // Generated code left the page inside the heap block read-execute; the
    // heap must get it back writable, or its next user faults.
    ::mprotect(thread_code_page, CODE_PAGE_SIZE, PROT_READ | PROT_WRITE);
    std::free(thread_code_memory);
  }
  thread_scratchpad = nullptr;
  thread_scratchpad_mapped = 0;
  thread_scratchpad_written = false;
  thread_code_memory = nullptr;
  thread_code_memory_mapped = 0;
  thread_code_page = nullptr;
}

extern "C" void slow_hash_allocate_state(void) {
  slow_hash_allocate_scratchpad();
  rx_slow_hash_allocate_state();
}

extern "C" void slow_hash_free_state(void) {
  slow_hash_free_scratchpad();
  rx_slow_hash_free_state();
}

bool slow_hash_input_valid(std::size_t length, int variant, int prehashed) {
  if (prehashed && length != SLOW_HASH_PREHASHED_LENGTH) return false;
  return variant != 1 || length >= SLOW_HASH_VARIANT1_MIN_LENGTH;
}

extern "C" void slow_hash(const void* data, std::size_t length, char* hash, int variant, int prehashed,
                          std::uint64_t height) {
  const bool hardware = use_hardware_aes();
  if (!thread_scratchpad) slow_hash_allocate_scratchpad();
  if (variant < 0) variant = 0;

  alignas(16) std::uint8_t state[KECCAK_STATE_BYTES];
  static_assert(sizeof(state) == SLOW_HASH_PREHASHED_LENGTH, "a prehashed input is one whole Keccak state");
  if (prehashed) {
    // The caller hands over a whole Keccak state: a shorter one would hash
    // bytes the caller never gave, a longer one overrun the state.
    if (length != SLOW_HASH_PREHASHED_LENGTH) slow_hash_fatal("Cryptonight prehashed input must be exactly 200 bytes\n");
    std::memcpy(state, data, sizeof(state));
  } else {
    keccak1600_state(state, data, length);
  }

  slow_hash_loop_values values{};
  if (variant == 1) {
    if (length < SLOW_HASH_VARIANT1_MIN_LENGTH)
      slow_hash_fatal("Cryptonight variant 1 needs at least 43 bytes of data");
    values.tweak = load_native64(static_cast<const std::uint8_t*>(data) + 35) ^ load_native64(state + 192);
  }
  for (int h = 0; h < 2; ++h) {
    values.a[h] = load_native64(state + 8 * h) ^ load_native64(state + 32 + 8 * h);
    values.b[h] = load_native64(state + 16 + 8 * h) ^ load_native64(state + 48 + 8 * h);
    values.b1[h] = load_native64(state + 64 + 8 * h) ^ load_native64(state + 80 + 8 * h);
  }
  values.division_result = load_native64(state + 96);
  values.sqrt_result = load_native64(state + 104);
  std::memcpy(values.r, state + 96, 4 * V4_WRITABLE_REGISTERS);

  const bool generate = code_generation_enabled();
  v4_instruction code[V4_PROGRAM_RECORDS];
  slow_hash_program program{code, nullptr};
  if (variant >= 4) {
    v4_generate_program(code, height);
    if (generate) program.generated = generate_code(code);
  }

  thread_scratchpad_written = true;
  if (hardware)
    slow_hash_rounds_hardware(state, thread_scratchpad, variant, values, program);
  else
    slow_hash_rounds_table(state, thread_scratchpad, variant, values, program);

  hash_permutation(state);
  final_hashes[state[0] & 3](state, sizeof(state), hash);
  memwipe(state, sizeof(state));
  memwipe(&values, sizeof(values));
}

void slow_hash_reset_decisions_for_tests() {
  software_aes_forced = -1;
  hardware_aes_present = -1;
  v4_code_generation_enabled = -1;
}

bool slow_hash_uses_hardware_aes_for_tests() { return use_hardware_aes(); }

bool slow_hash_code_generation_enabled_for_tests() { return code_generation_enabled(); }

slow_hash_thread_state_for_tests slow_hash_thread_state_for_tests_get() {
  return {thread_scratchpad, thread_scratchpad_mapped != 0, thread_code_page, thread_code_memory_mapped != 0};
}

void slow_hash_set_map_function_for_tests(slow_hash_map_function_for_tests replacement) {
  map_function = replacement;
}
