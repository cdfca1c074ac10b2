/*
 * Computes Groestl-256 by table lookups, with the table built at compile time. groestl256_digest
 * sets up a state on the stack, sends the whole blocks through groestl_compress, pads the tail
 * into one or two more blocks and applies the output transformation. Each block passes through
 * compress_block, which runs P and Q over eight column words and advances the block counter that
 * the padding later writes out.
 */
#include "crypto/groestl.h"

#include <cstring>

#include "crypto/aes_tables.h"

// The shifts by 8 * row find row 0 in the low byte only when memcpy loads are little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "columns are little-endian 64-bit loads of the state");

namespace groestl_tables {

namespace {
// Column 0 of the circulant MixBytes matrix circ(02, 02, 03, 04, 05, 03, 05, 07):
// the factor by which row 0 of a column enters output row i.
constexpr std::uint8_t FIRST_COLUMN[8] = {2, 7, 5, 3, 5, 4, 3, 2};

// For x = 0 the S-box gives 0x63; times 2 is 0xc6 in the low byte, times 7 is 0x32 in the next.
constexpr t_table make_t0() {
  t_table t{};
  for (int x = 0; x < 256; ++x) {
    std::uint64_t entry = 0;
    for (int row = 0; row < 8; ++row)
      entry |= std::uint64_t{aes_tables::gf_multiply(aes_tables::sbox.value[x], FIRST_COLUMN[row])} << (8 * row);
    t.entry[x] = entry;
  }
  return t;
}
}  // namespace

constexpr t_table t0 = make_t0();

static_assert(t0.entry[0] == 0xc6a597f4a5f432c6ULL, "entry of 0: 2, 7, 5, 3, 5, 4, 3, 2 times S(0) = 63");

}  // namespace groestl_tables

namespace {

constexpr int GROESTL_ROUNDS = 10;
constexpr int COLUMNS = 8;
// ShiftBytes: row i of the output takes row i of column c + shift[i].
constexpr int SHIFT_P[8] = {0, 1, 2, 3, 4, 5, 6, 7};
constexpr int SHIFT_Q[8] = {1, 3, 5, 7, 0, 2, 4, 6};

// Row 0 rotates by 0, and a 64-bit shift by 64 would be undefined, hence the separate case.
inline std::uint64_t rotl64(std::uint64_t x, int n) { return n == 0 ? x : (x << n) | (x >> (64 - n)); }

// SubBytes, ShiftBytes and MixBytes together, column by column.
inline void mix(const std::uint64_t in[8], std::uint64_t out[8], const int shift[8]) {
  const auto& t = groestl_tables::t0.entry;
#pragma GCC unroll 8
  for (int c = 0; c < COLUMNS; ++c) {
    std::uint64_t column = 0;
#pragma GCC unroll 8
    // With SHIFT_Q, output column 0 takes row 0 from column 1 and row 1 from column 3. `out` must
    // not be `in`, since later columns still read the old words.
    for (int row = 0; row < 8; ++row)
      column ^= rotl64(t[(in[(c + shift[row]) % COLUMNS] >> (8 * row)) & 0xff], 8 * row);
    out[c] = column;
  }
}

inline void round_p(std::uint64_t state[8], int round) {
  std::uint64_t added[8];
  // The constant enters row 0, the low byte: column 3 in round 2 gets 0x32.
  for (int c = 0; c < COLUMNS; ++c) added[c] = state[c] ^ static_cast<std::uint64_t>((c << 4) ^ round);
  mix(added, state, SHIFT_P);
}

inline void round_q(std::uint64_t state[8], int round) {
  std::uint64_t added[8];
  // Q inverts every byte and puts the constant in row 7, the top byte: column 3 in round 2 is
  // XORed there with 0xff ^ 0x32 = 0xcd.
  for (int c = 0; c < COLUMNS; ++c)
    added[c] = state[c] ^ ~std::uint64_t{0} ^ (static_cast<std::uint64_t>((c << 4) ^ round) << 56);
  mix(added, state, SHIFT_Q);
}

void permute_p(std::uint64_t state[8]) {
  for (int r = 0; r < GROESTL_ROUNDS; ++r) round_p(state, r);
}

void permute_q(std::uint64_t state[8]) {
  for (int r = 0; r < GROESTL_ROUNDS; ++r) round_q(state, r);
}

void compress_block(groestl_state* state, const std::uint8_t* block) {
  std::uint64_t h[8], p[8], q[8];
  std::memcpy(h, state->chaining, 64);
  std::memcpy(q, block, 64);
  // Must come before permute_q, which overwrites the message words in place.
  for (int c = 0; c < COLUMNS; ++c) p[c] = h[c] ^ q[c];
  permute_p(p);
  permute_q(q);
  for (int c = 0; c < COLUMNS; ++c) h[c] ^= p[c] ^ q[c];
  std::memcpy(state->chaining, h, 64);
  // A low word that wraps to 0 carries into the high word.
  if (++state->block_counter[0] == 0) ++state->block_counter[1];
}

}  // namespace

void groestl_round_p(const std::uint8_t* in, std::uint8_t* out, int round) {
  std::uint64_t state[8];
  std::memcpy(state, in, 64);
  round_p(state, round);
  std::memcpy(out, state, 64);
}

void groestl_round_q(const std::uint8_t* in, std::uint8_t* out, int round) {
  std::uint64_t state[8];
  std::memcpy(state, in, 64);
  round_q(state, round);
  std::memcpy(out, state, 64);
}

void groestl_compress(groestl_state* state, const std::uint8_t* input, std::size_t length) {
  for (; length >= 64; input += 64, length -= 64) compress_block(state, input);
}

void groestl256_digest(const std::uint8_t* input, std::uint64_t bits, std::uint8_t out[32]) {
  groestl_state state;
  std::memset(&state, 0, sizeof(state));
  state.chaining[62] = 0x01;  // the output size, 256, as a 512-bit big-endian number

  const std::uint64_t whole_bytes = bits / 8;
  groestl_compress(&state, input, static_cast<std::size_t>(whole_bytes));
  // For a 200-byte message, 192 bytes are already compressed and 8 go to the buffer.
  const std::size_t done = static_cast<std::size_t>(whole_bytes - whole_bytes % 64);
  state.buf_ptr = static_cast<int>(whole_bytes % 64);
  if (state.buf_ptr > 0)  // an empty message may come without any buffer
    std::memcpy(state.buffer, input + done, static_cast<std::size_t>(state.buf_ptr));
  state.bits_in_last_byte = static_cast<int>(bits % 8);

  // Padding: a 1 bit right after the message, zeros, and the number of
  // blocks (this last one included) as a 64-bit big-endian number.
  if (state.bits_in_last_byte) {
    const std::uint8_t last = input[whole_bytes];
    const int keep = state.bits_in_last_byte;
    const auto high_bits = static_cast<std::uint8_t>(0xff00 >> keep);
    // With 3 bits kept, high_bits is 0xe0 and the marker 0x10, so a last byte of 0xb7 becomes
    // 0xb0.
    state.buffer[state.buf_ptr++] = static_cast<std::uint8_t>((last & high_bits) | (0x80 >> keep));
  } else {
    state.buffer[state.buf_ptr++] = 0x80;
  }
  // Bytes 56 to 63 are reserved for the block count. A 55-byte tail plus its marker still fits in
  // one block; a 56-byte tail needs a second.
  if (state.buf_ptr > 56) {
    std::memset(state.buffer + state.buf_ptr, 0, 64 - static_cast<std::size_t>(state.buf_ptr));
    compress_block(&state, state.buffer);
    state.buf_ptr = 0;
  }
  std::memset(state.buffer + state.buf_ptr, 0, 56 - static_cast<std::size_t>(state.buf_ptr));
  // Read before the last compress_block, hence the + 1; an extra padding block has already been
  // counted.
  std::uint64_t blocks = ((std::uint64_t{state.block_counter[1]} << 32) | state.block_counter[0]) + 1;
  for (int i = 63; i >= 56; --i, blocks >>= 8) state.buffer[i] = static_cast<std::uint8_t>(blocks);
  compress_block(&state, state.buffer);

  // Output transformation: P(h) ^ h, truncated to its last 256 bits.
  std::uint64_t h[8], x[8];
  std::memcpy(h, state.chaining, 64);
  std::memcpy(x, h, 64);
  permute_p(x);
  for (int c = 0; c < COLUMNS; ++c) x[c] ^= h[c];
  // The output is written only after all input has been read, which is what lets the two share
  // memory.
  std::memcpy(out, reinterpret_cast<const std::uint8_t*>(x) + 32, 32);
}

void final_hash_groestl(const void* data, std::size_t length, void* hash32) {
  groestl256_digest(static_cast<const std::uint8_t*>(data), static_cast<std::uint64_t>(length) * 8,
                    static_cast<std::uint8_t*>(hash32));
}
