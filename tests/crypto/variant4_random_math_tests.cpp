// The height-chosen random program of slow-hash variants 4 and up: the
// generator and the interpreter against an independent Python model, the
// shape every program must have, and the interpreter's corner cases.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/variant4_random_math.h"
#include "test_support.h"

namespace {

std::string record_hex(const v4_instruction& op) {
  char text[17];
  std::snprintf(text, sizeof(text), "%02x%02x%02x00%08x", op.opcode, op.dst_index, op.src_index, unsigned(op.C));
  return text;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  for (char ch : text) {
    if (ch == separator) {
      parts.push_back(part);
      part.clear();
    } else {
      part += ch;
    }
  }
  parts.push_back(part);
  return parts;
}

TEST(Variant4RandomMath, ProgramsAndTheirRunsMatchTheModel) {
  const std::uint64_t seed = test_support::test_seed();
  std::mt19937_64 rng(seed);
  // Heights of every size: small ones, the ends of the 64-bit range, byte
  // boundaries of the little-endian height and random ones.
  std::vector<std::uint64_t> heights = {0, 1, 2, 255, 256, 65535, 65536, 1806260, 0xFFFFFFFFull, 0x100000000ull,
                                        0x7FFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull};
  for (std::uint64_t h = 1700000; h < 1700100; ++h) heights.push_back(h);
  for (int i = 0; i < 200; ++i) heights.push_back(rng() >> (rng() % 64));
  std::string args = "programs " + std::to_string(seed % 1000000007);
  for (std::uint64_t h : heights) args += " " + std::to_string(h);

  const std::vector<std::string> lines = test_support::run_python_script("variant4_program_model.py", test_support::words(args));
  ASSERT_EQ(lines.size(), heights.size());
  for (const std::string& line : lines) {
    const std::vector<std::string> fields = split(line, ' ');
    ASSERT_EQ(fields.size(), 5u) << line;
    SCOPED_TRACE("height " + fields[0]);
    v4_instruction code[V4_PROGRAM_RECORDS];
    const int count = v4_generate_program(code, std::stoull(fields[0]));
    EXPECT_EQ(count, std::stoi(fields[1]));
    std::string records;
    for (int i = 0; i <= count; ++i) records += (i ? "," : "") + record_hex(code[i]);
    EXPECT_EQ(records, fields[2]);

    std::uint32_t r[V4_REGISTER_COUNT];
    const std::vector<std::string> in = split(fields[3], ',');
    ASSERT_EQ(in.size(), 9u);
    for (int i = 0; i < V4_REGISTER_COUNT; ++i) r[i] = std::stoul(in[i], nullptr, 16);
    v4_run_program(code, r);
    const std::vector<std::string> out = split(fields[4], ',');
    ASSERT_EQ(out.size(), 9u);
    for (int i = 0; i < V4_REGISTER_COUNT; ++i) EXPECT_EQ(r[i], std::stoul(out[i], nullptr, 16)) << "R" << i;
  }
}

// The shape the slow hash and the machine-code generator rely on, over many
// consecutive heights.
TEST(Variant4RandomMath, EveryProgramHasTheRequiredShape) {
  int seen_counts[V4_INSTRUCTIONS_MAX + 1] = {};
  for (std::uint64_t height = 0; height < 20000; ++height) {
    v4_instruction code[V4_PROGRAM_RECORDS];
    const int count = v4_generate_program(code, height);
    ASSERT_GE(count, V4_INSTRUCTIONS_MIN) << height;
    ASSERT_LE(count, V4_INSTRUCTIONS_MAX) << height;
    ++seen_counts[count];
    EXPECT_EQ(code[count].opcode, RET) << height;
    EXPECT_EQ(code[count].dst_index, 0) << height;
    EXPECT_EQ(code[count].src_index, 0) << height;
    EXPECT_EQ(code[count].C, 0u) << height;
    bool reads_r8 = false;
    for (int i = 0; i < count; ++i) {
      const v4_instruction& op = code[i];
      ASSERT_LT(op.opcode, RET) << height << " @" << i;
      ASSERT_LT(op.dst_index, V4_WRITABLE_REGISTERS) << height << " @" << i;
      ASSERT_LT(op.src_index, V4_REGISTER_COUNT) << height << " @" << i;
      if (op.opcode == ADD || op.opcode == SUB || op.opcode == XOR) {
        EXPECT_NE(op.src_index, op.dst_index) << height << " @" << i;
      }
      if (op.opcode != ADD) {
        EXPECT_EQ(op.C, 0u) << height << " @" << i;
      }
      reads_r8 |= op.src_index == 8;
    }
    EXPECT_TRUE(reads_r8) << height;

    v4_instruction again[V4_PROGRAM_RECORDS];
    ASSERT_EQ(v4_generate_program(again, height), count);
    for (int i = 0; i <= count; ++i) ASSERT_EQ(record_hex(again[i]), record_hex(code[i])) << height;
  }
  // Both ends of the range occur somewhere in practice; a generator stuck on
  // one length would show here.
  int distinct = 0;
  for (int n : seen_counts) distinct += n > 0;
  EXPECT_GE(distinct, 5);
}

TEST(Variant4RandomMath, InterpreterCornerCases) {
  struct Case {
    const char* what;
    v4_instruction op;
    std::uint32_t dst, src, expected;
  };
  const Case cases[] = {
      {"mul wraps", {MUL, 0, 1, 0}, 0x80000001u, 3, 0x80000003u},
      {"add wraps with C", {ADD, 0, 1, 0xFFFFFFFFu}, 5, 7, 11},
      {"sub wraps", {SUB, 0, 1, 0}, 1, 2, 0xFFFFFFFFu},
      {"ror by 0 keeps", {ROR, 0, 1, 0}, 0x12345678u, 0, 0x12345678u},
      {"rol by 0 keeps", {ROL, 0, 1, 0}, 0x12345678u, 0, 0x12345678u},
      {"ror by 32 keeps", {ROR, 0, 1, 0}, 0x12345678u, 32, 0x12345678u},
      {"ror by 36 is by 4", {ROR, 0, 1, 0}, 0x12345678u, 36, 0x81234567u},
      {"rol by 31", {ROL, 0, 1, 0}, 0x00000003u, 31, 0x80000001u},
      {"rol by 0xFFFFFFE1 is by 1", {ROL, 0, 1, 0}, 0x80000000u, 0xFFFFFFE1u, 1},
      {"xor", {XOR, 0, 1, 0}, 0xF0F0F0F0u, 0xFF00FF00u, 0x0FF00FF0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const v4_instruction code[2] = {c.op, {RET, 0, 0, 0}};
    std::uint32_t r[V4_REGISTER_COUNT] = {c.dst, c.src, 2, 3, 4, 5, 6, 7, 8};
    v4_run_program(code, r);
    EXPECT_EQ(r[0], c.expected);
    EXPECT_EQ(r[1], c.src);
  }
}

TEST(Variant4RandomMath, InterpreterReadsSourceBeforeWritingAndStopsAtRet) {
  // MUL of a register by itself squares it; rotate R by R uses its old value.
  const v4_instruction code[4] = {{MUL, 1, 1, 0}, {ROL, 2, 2, 0}, {RET, 0, 0, 0}, {XOR, 0, 3, 0}};
  std::uint32_t r[V4_REGISTER_COUNT] = {10, 0x10001, 0x21, 7, 0, 0, 0, 0, 0};
  v4_run_program(code, r);
  EXPECT_EQ(r[0], 10u);  // the XOR after the RET never runs
  EXPECT_EQ(r[1], 0x00020001u);
  EXPECT_EQ(r[2], 0x42u);

  // A program of the longest length runs every one of its 70 instructions.
  v4_instruction longest[V4_PROGRAM_RECORDS];
  for (int i = 0; i < V4_INSTRUCTIONS_MAX; ++i) longest[i] = {ADD, 3, 8, 1};
  longest[V4_INSTRUCTIONS_MAX] = {RET, 0, 0, 0};
  std::uint32_t s[V4_REGISTER_COUNT] = {0, 0, 0, 0, 0, 0, 0, 0, 2};
  v4_run_program(longest, s);
  EXPECT_EQ(s[3], 70u * 3u);
  EXPECT_EQ(s[8], 2u);
}

}  // namespace
