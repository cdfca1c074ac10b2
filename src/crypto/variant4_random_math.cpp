#include "crypto/variant4_random_math.h"

#include <algorithm>
#include <cstring>

#include "crypto/blake256.h"

namespace {

// Figures of the processor model, per opcode MUL..XOR.
constexpr int LATENCY[6] = {3, 2, 1, 2, 2, 1};        // cycles on a common processor
constexpr int IDEAL_LATENCY[6] = {3, 1, 1, 1, 1, 1};  // cycles on the idealised one
constexpr int UNITS[6] = {1, 3, 3, 3, 3, 3};          // units that can start it

constexpr int TARGET_LATENCY = 45;     // cycles each writable register's chain must reach
constexpr int MAX_REJECTIONS = 64;     // placements that would overrun the target, per attempt
constexpr int MAX_DRAWS = 256;         // random instructions drawn per attempt
constexpr int MAX_WAIT = 7;            // cycles a destination may wait for a free unit
constexpr int EXECUTION_UNITS = 3;
// The record of the last write to R4..R8, which never change.
constexpr std::uint32_t CONSTANT_REGISTER_RECORD = 0xFFFFFF;

bool is_rotation(int opcode) { return opcode == ROR || opcode == ROL; }

// The generator's random bytes: a 32-byte buffer re-hashed with BLAKE-256
// whenever a request would run past its end. It starts "used up", so the
// very first byte already comes from a hash of the height.
class random_bytes {
 public:
  explicit random_bytes(std::uint64_t height) {
    std::memset(m_buffer, 0, sizeof(m_buffer));
    for (int i = 0; i < 8; ++i) m_buffer[i] = static_cast<std::uint8_t>(height >> (8 * i));
    m_buffer[20] = 0xDA;
  }

  std::uint8_t byte() { return *take(1); }

  std::uint32_t word() {
    const std::uint8_t* p = take(4);
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
  }

 private:
  const std::uint8_t* take(std::size_t n) {
    if (m_position + n > sizeof(m_buffer)) {
      final_hash_blake(m_buffer, sizeof(m_buffer), m_buffer);
      m_position = 0;
    }
    const std::uint8_t* p = m_buffer + m_position;
    m_position += n;
    return p;
  }

  std::uint8_t m_buffer[32];
  std::size_t m_position = sizeof(m_buffer);
};

// What an attempt knows of the modelled processor and the registers.
struct v4_schedule {
  int lat[V4_REGISTER_COUNT] = {};        // cycle each register's value is ready, on the common processor
  int ideal[V4_REGISTER_COUNT] = {};      // the same on the idealised one
  std::uint32_t last[V4_REGISTER_COUNT];  // record of the last write to each register
  // busy[t][u]: unit u starts an instruction at cycle t. An ADD placed at
  // cycle 44 reserves cycle 45 too.
  bool busy[TARGET_LATENCY + 1][EXECUTION_UNITS] = {};
  bool rotated[V4_WRITABLE_REGISTERS] = {};
  int rotation_count = 0;
  int count = 0;  // instructions written

  v4_schedule() {
    for (int i = 0; i < V4_REGISTER_COUNT; ++i) last[i] = i < V4_WRITABLE_REGISTERS ? i : CONSTANT_REGISTER_RECORD;
  }

  bool chains_short() const {
    for (int i = 0; i < V4_WRITABLE_REGISTERS; ++i)
      if (lat[i] < TARGET_LATENCY) return true;
    return false;
  }
};

// One drawn instruction: a = dst, b = src.
struct v4_draw {
  int opcode;
  int a;
  int b;
};

// The next random instruction.
v4_draw draw_v4_instruction(random_bytes& rnd) {
  const std::uint8_t c = rnd.byte();
  int opcode;
  switch (c & 7) {
    case 0: case 1: case 2: opcode = MUL; break;
    case 3: opcode = ADD; break;
    case 4: opcode = SUB; break;
    case 5: opcode = rnd.byte() < 0x80 ? ROR : ROL; break;  // taken even if the draw is dropped
    default: opcode = XOR; break;
  }
  const int a = (c >> 3) & 3;
  int b = c >> 5;
  // x - x, x ^ x and x + x say little; such draws read R8 instead.
  if ((opcode == ADD || opcode == SUB || opcode == XOR) && a == b) b = 8;
  return v4_draw{opcode, a, b};
}

// A draw that a compiler could merge with or cancel against the last write to
// its destination.
bool v4_draw_is_redundant(const v4_schedule& s, const v4_draw& d) {
  // Two rotations of one register in a row could be merged into one.
  if (is_rotation(d.opcode) && s.rotated[d.a]) return true;
  // The same operation with a source of the same value as the last write
  // to a could be cancelled or merged.
  return d.opcode != MUL && (s.last[d.a] & 0xFFFF00) == (std::uint32_t(d.opcode) << 8) + ((s.last[d.b] & 0xFF) << 16);
}

// The first cycle from which a unit can start the draw, and that unit (-1 when
// none is free before the target).
int v4_earliest_start(const v4_schedule& s, const v4_draw& d, int& unit) {
  int t = std::max(s.lat[d.a], s.lat[d.b]);
  unit = -1;
  for (; t < TARGET_LATENCY; ++t) {
    for (int u = UNITS[d.opcode] - 1; u >= 0; --u) {
      if (s.busy[t][u]) continue;
      if (d.opcode == ADD && s.busy[t + 1][u]) continue;
      if (is_rotation(d.opcode) && t < s.rotation_count * 2) continue;
      unit = u;
      break;
    }
    if (unit >= 0) break;
  }
  return t;
}

// Writes the draw as the next instruction, started at cycle t on `unit`.
void v4_place(v4_schedule& s, v4_instruction* code, const v4_draw& d, int t, int unit, random_bytes& rnd,
              bool& r8_read) {
  const int opcode = d.opcode, a = d.a, b = d.b;
  if (is_rotation(opcode)) ++s.rotation_count;
  s.busy[t][unit] = true;
  if (opcode == ADD) s.busy[t + 1][unit] = true;
  s.lat[a] = t + LATENCY[opcode];
  s.ideal[a] = std::max(s.ideal[a], s.ideal[b]) + IDEAL_LATENCY[opcode];
  s.rotated[a] = is_rotation(opcode);
  s.last[a] = std::uint32_t(s.count) + (std::uint32_t(opcode) << 8) + ((s.last[b] & 0xFF) << 16);
  code[s.count] =
      v4_instruction{static_cast<std::uint8_t>(opcode), static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), 0};
  if (b == 8) r8_read = true;
  if (opcode == ADD) code[s.count].C = rnd.word();
  ++s.count;
}

// Tops the chains up on the idealised processor from instruction `count` on:
// the shortest chain continues from the longest, by a fixed ROR, MUL, MUL
// pattern. Returns the instruction count.
int v4_top_up_chains(int ideal[V4_REGISTER_COUNT], int count, v4_instruction* code) {
  const int first_filled = count;
  auto chains_below_target = [&] {
    for (int i = 0; i < V4_WRITABLE_REGISTERS; ++i)
      if (ideal[i] >= TARGET_LATENCY) return false;
    return true;
  };
  while (count < V4_INSTRUCTIONS_MAX && chains_below_target()) {
    int lo = 0;
    int hi = 0;
    for (int i = 1; i < V4_WRITABLE_REGISTERS; ++i) {
      if (ideal[i] < ideal[lo]) lo = i;
      if (ideal[i] > ideal[hi]) hi = i;
    }
    static constexpr std::uint8_t PATTERN[3] = {ROR, MUL, MUL};
    const std::uint8_t opcode = PATTERN[(count - first_filled) % 3];
    ideal[lo] = ideal[hi] + IDEAL_LATENCY[opcode];
    code[count++] = v4_instruction{opcode, static_cast<std::uint8_t>(lo), static_cast<std::uint8_t>(hi), 0};
  }
  return count;
}

// One attempt; returns the instruction count (the RET not yet written) and
// whether R8 was read.
int generate_attempt(v4_instruction* code, random_bytes& rnd, bool& r8_read) {
  v4_schedule s;
  int rejections = 0;
  int draws = 0;
  r8_read = false;

  while (s.chains_short() && rejections < MAX_REJECTIONS) {
    if (draws == MAX_DRAWS) break;
    ++draws;

    const v4_draw d = draw_v4_instruction(rnd);
    if (v4_draw_is_redundant(s, d)) continue;
    int unit;
    const int t = v4_earliest_start(s, d, unit);
    if (t > s.lat[d.a] + MAX_WAIT) continue;
    if (t + LATENCY[d.opcode] > TARGET_LATENCY) {
      ++rejections;
      continue;
    }
    v4_place(s, code, d, t, unit, rnd, r8_read);
    if (s.count == V4_INSTRUCTIONS_MIN) break;
  }
  return v4_top_up_chains(s.ideal, s.count, code);
}

inline std::uint32_t rotate_right(std::uint32_t x, std::uint32_t n) {
  n &= 31;
  return (x >> n) | (x << ((32 - n) & 31));
}

inline std::uint32_t rotate_left(std::uint32_t x, std::uint32_t n) {
  n &= 31;
  return (x << n) | (x >> ((32 - n) & 31));
}

// Runs one record; false on RET.
__attribute__((always_inline)) inline bool run_slot(const v4_instruction& op, std::uint32_t* r) {
  std::uint32_t& dst = r[op.dst_index];
  const std::uint32_t src = r[op.src_index];
  switch (op.opcode) {
    case MUL: dst *= src; return true;
    case ADD: dst += src + op.C; return true;
    case SUB: dst -= src; return true;
    case ROR: dst = rotate_right(dst, src); return true;
    case ROL: dst = rotate_left(dst, src); return true;
    case XOR: dst ^= src; return true;
    default: return false;
  }
}

}  // namespace

int v4_generate_program(v4_instruction* code, std::uint64_t height) {
  random_bytes rnd(height);
  for (;;) {
    bool r8_read = false;
    const int count = generate_attempt(code, rnd, r8_read);
    if (r8_read && count >= V4_INSTRUCTIONS_MIN && count <= V4_INSTRUCTIONS_MAX) {
      code[count] = v4_instruction{RET, 0, 0, 0};
      return count;
    }
  }
}

// Seventy unrolled slots, each a table dispatch on its opcode, so that no
// loop test runs between instructions (this runs 524,288 times per hash).
void v4_run_program(const v4_instruction* code, std::uint32_t* r) {
#define V4_SLOT(i) \
  if (!run_slot(code[i], r)) return;
#define V4_SLOTS10(base)                                                                    \
  V4_SLOT(base + 0) V4_SLOT(base + 1) V4_SLOT(base + 2) V4_SLOT(base + 3) V4_SLOT(base + 4) \
  V4_SLOT(base + 5) V4_SLOT(base + 6) V4_SLOT(base + 7) V4_SLOT(base + 8) V4_SLOT(base + 9)
  V4_SLOTS10(0) V4_SLOTS10(10) V4_SLOTS10(20) V4_SLOTS10(30) V4_SLOTS10(40) V4_SLOTS10(50) V4_SLOTS10(60)
#undef V4_SLOTS10
#undef V4_SLOT
}
