// The random program of slow-hash variants 4 and up (CryptonightR): a short
// sequence of 32-bit integer instructions chosen by the block height alone,
// run once in every main-loop iteration of the slow hash.
//
// The generator models a processor with three execution units (one of them
// able to multiply) and keeps drawing instructions until each of the four
// writable registers has a dependency chain of at least 45 cycles, so that
// no hardware can skip much of the work; the chains are then topped up on an
// idealised processor with more units. Every node derives the same program
// for the same height, and the program never depends on the hashed input.
//
// Registers R0..R8 are unsigned 32-bit; programs write R0..R3 only and read
// all nine. Everything here is a pure function of its arguments (no global
// state, no allocation), safe on any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>

// Opcodes of a program record. The values are part of the program format:
// the machine-code generator derives its fragment codes from them.
enum v4_opcode : std::uint8_t {
  MUL = 0,  // dst = dst * src
  ADD = 1,  // dst = dst + src + C
  SUB = 2,  // dst = dst - src
  ROR = 3,  // dst rotated right by src mod 32
  ROL = 4,  // dst rotated left by src mod 32
  XOR = 5,  // dst = dst ^ src
  RET = 6,  // end of the program
};

// One program record. dst and src are read before dst is written, so they
// may name the same register. C is the constant of ADD and 0 otherwise.
struct v4_instruction {
  std::uint8_t opcode;
  std::uint8_t dst_index;  // 0..3
  std::uint8_t src_index;  // 0..8
  std::uint32_t C;
};

constexpr int V4_REGISTER_COUNT = 9;     // R0..R8
constexpr int V4_WRITABLE_REGISTERS = 4; // R0..R3
constexpr int V4_INSTRUCTIONS_MIN = 60;  // instructions before the RET
constexpr int V4_INSTRUCTIONS_MAX = 70;
// Records a program array must hold: the longest program and its RET.
constexpr std::size_t V4_PROGRAM_RECORDS = V4_INSTRUCTIONS_MAX + 1;

// Fills `code` (at least V4_PROGRAM_RECORDS records) with the program of
// `height` and returns the number of instructions before its RET, 60 to 70.
// Every program reads R8 at least once, writes only R0..R3, and has no ADD,
// SUB or XOR whose source is its own destination.
int v4_generate_program(v4_instruction* code, std::uint64_t height);

// Runs `code` up to its RET (at most 70 instructions) on registers r[0..8]
// in place; only r[0..3] change. The program must end in a RET within its
// first V4_PROGRAM_RECORDS records, as every generated program does.
void v4_run_program(const v4_instruction* code, std::uint32_t* r);
