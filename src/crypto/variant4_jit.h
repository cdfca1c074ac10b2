// Machine code for the random program of slow-hash variants 4 and up.
//
// Interpreting the program costs a dispatch per instruction, 524,288 times
// per hash. Instead, the program is translated once per hash into x86-64
// code in the calling thread's code page: ready-made fragments, one per
// combination of opcode, destination and source, pasted between a fixed
// prologue and epilogue. The generated function changes R0..R3 exactly as
// v4_run_program does.
//
// The page is never writable and executable at once: it is made read-write
// while the code is written and read-execute (not writable) once complete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/variant4_random_math.h"

// The generated function: r points to the nine registers R0..R8. It stores
// R0..R3 back and leaves R4..R8 in memory untouched.
using v4_generated_function = void (*)(std::uint32_t* r);

// Register assignment of the generated code (System V x86-64):
//   R0..R3 in EAX, EBX, EDX, ESI; R4..R8 in R8D..R12D; the register pointer
//   in RBP; ECX holds the rotation count (variable rotations take CL).
constexpr std::size_t V4_PROLOGUE_SIZE = 45;
constexpr std::size_t V4_EPILOGUE_SIZE = 23;
// Largest code of one instruction: main fragment plus rotation-count
// fragment bound (9 + 3) bytes; 70 instructions need at most 908 bytes.
constexpr std::size_t V4_MAX_INSTRUCTION_CODE = 12;
constexpr std::size_t V4_MAX_CODE_SIZE =
    V4_PROLOGUE_SIZE + V4_EPILOGUE_SIZE + V4_INSTRUCTIONS_MAX * V4_MAX_INSTRUCTION_CODE;

// Translates `code` (records up to and including its RET) into the
// generated function at `page` (4096-aligned, `size` bytes; the slow hash
// passes 4096). Returns 0 when the page holds the function and is
// executable and not writable, -1 on any failure: protection change refused,
// size below the prologue, code that would run past the end, or records
// that are not a program (an opcode, index or source outside the format, or
// no RET within V4_PROGRAM_RECORDS records). On failure the page may be left writable and
// partly written.
int v4_emit_machine_code(const v4_instruction* code, void* page, std::size_t size);

// The fragment code of an instruction: bits 0..2 the fragment opcode (0 for
// MUL, opcode + 2 for the others), bits 3..4 the destination, bits 5..7 the
// source, with a source of R8 written as the destination index (those
// opcodes never have a source equal to their destination).
std::uint8_t v4_fragment_code(const v4_instruction& instruction);

// The fragment block: main fragments of codes 0..255 in order, then the
// rotation-count fragments of codes 0..255 (empty unless the code is a
// rotation). Entry i of a table is the offset of code i's fragment in
// v4_code_fragments, entry i + 1 its end.
extern const std::uint8_t* const v4_code_fragments;
extern const std::size_t v4_code_fragments_size;
extern const std::uint16_t* const v4_fragment_table;           // 257 entries
extern const std::uint16_t* const v4_rotation_fragment_table;  // 257 entries
extern const std::uint8_t v4_prologue[V4_PROLOGUE_SIZE];
extern const std::uint8_t v4_epilogue[V4_EPILOGUE_SIZE];

namespace v4_jit_test_seam {
// Replaces the memory-protection change (mprotect's signature) so tests can
// refuse it; nullptr restores mprotect. Not thread-safe; tests only.
using protect_function = int (*)(void* address, std::size_t length, int protection);
void set_protect_function(protect_function replacement);
}  // namespace v4_jit_test_seam
