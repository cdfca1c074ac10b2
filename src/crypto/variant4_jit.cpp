// Translation of the variant-4 random program into x86-64 machine code.
//
// Every instruction of a program is one of 6 opcodes x 4 destinations x 9
// sources, so its code can be looked up rather than assembled: the fragment
// block holds the encoded bytes of every combination, built at compile time
// from the register assignment below, and the translator only copies
// fragments and patches the constant of each ADD.
//
// Correctness rests on three invariants:
//   - each fragment computes its opcode's effect on the 32-bit registers
//     (32-bit operations zero the upper halves, which nothing reads);
//   - ECX (the count of the variable rotations) is written only by the
//     rotation-count fragments, so after `mov ecx, Rs` it holds Rs until a
//     later instruction writes Rs, which the translator tracks;
//   - the prologue saves every callee-saved register and the epilogue
//     restores them with the stack pointer, so the function is a plain
//     System V call.
#include "crypto/variant4_jit.h"

#include <sys/mman.h>

#include <cstring>

namespace {

// Machine register numbers (the encoding's 4-bit numbers) of R0..R8.
constexpr std::uint8_t REG_EAX = 0, REG_ECX = 1, REG_EDX = 2, REG_EBX = 3, REG_ESI = 6;
constexpr std::uint8_t MACHINE_REGISTER[V4_REGISTER_COUNT] = {REG_EAX, REG_EBX, REG_EDX, REG_ESI, 8, 9, 10, 11, 12};

// Fragment opcodes (low three bits of a fragment code).
constexpr int FRAG_MUL = 0, FRAG_ADD = 3, FRAG_SUB = 4, FRAG_ROR = 5, FRAG_ROL = 6, FRAG_XOR = 7;

// Patched with the ADD's C; an obvious value when a patch is missed.
constexpr std::uint32_t ADD_PLACEHOLDER = 0x7FFFFFFF;

// Upper bound of the block: 256 main fragments of at most 9 bytes and 64
// rotation-count fragments of at most 3.
constexpr std::size_t FRAGMENT_CAPACITY = 256 * 9 + 64 * 3;

struct fragment_block {
  std::uint8_t bytes[FRAGMENT_CAPACITY] = {};
  std::uint16_t main_table[257] = {};
  std::uint16_t rotation_table[257] = {};
  std::size_t size = 0;

  constexpr void put(std::uint8_t byte) { bytes[size++] = byte; }

  // A register-to-register instruction: optional REX, opcode bytes, ModRM
  // with mod 11, `reg` in the reg field and `rm` in the r/m field.
  constexpr void reg_reg(std::uint8_t op1, int op2, std::uint8_t reg, std::uint8_t rm) {
    if (reg >= 8 || rm >= 8) put(static_cast<std::uint8_t>(0x40 | ((reg >> 3) << 2) | (rm >> 3)));
    put(op1);
    if (op2 >= 0) put(static_cast<std::uint8_t>(op2));
    put(static_cast<std::uint8_t>(0xC0 | ((reg & 7) << 3) | (rm & 7)));
  }
};

// The source register a fragment code names (a source equal to the
// destination means R8 for ADD, SUB and XOR).
constexpr std::uint8_t source_register(int code) {
  const int op = code & 7, dst = (code >> 3) & 3, src = code >> 5;
  const bool src_is_r8 = src == dst && (op == FRAG_ADD || op == FRAG_SUB || op == FRAG_XOR);
  return MACHINE_REGISTER[src_is_r8 ? 8 : src];
}

constexpr fragment_block build_fragments() {
  fragment_block block;
  for (int code = 0; code < 256; ++code) {
    block.main_table[code] = static_cast<std::uint16_t>(block.size);
    const int op = code & 7;
    const std::uint8_t dst = MACHINE_REGISTER[(code >> 3) & 3];
    const std::uint8_t src = source_register(code);
    switch (op) {
      case FRAG_ADD:  // add dst, src; add dst, imm32
        block.reg_reg(0x01, -1, src, dst);
        block.reg_reg(0x81, -1, 0, dst);
        for (int i = 0; i < 4; ++i) block.put(static_cast<std::uint8_t>(ADD_PLACEHOLDER >> (8 * i)));
        break;
      case FRAG_SUB: block.reg_reg(0x29, -1, src, dst); break;
      case FRAG_XOR: block.reg_reg(0x31, -1, src, dst); break;
      case FRAG_ROR: block.reg_reg(0xD3, -1, 1, dst); break;  // ror dst, cl
      case FRAG_ROL: block.reg_reg(0xD3, -1, 0, dst); break;  // rol dst, cl
      default: block.reg_reg(0x0F, 0xAF, dst, src); break;    // imul dst, src (codes 0..2)
    }
  }
  block.main_table[256] = static_cast<std::uint16_t>(block.size);
  for (int code = 0; code < 256; ++code) {
    block.rotation_table[code] = static_cast<std::uint16_t>(block.size);
    const int op = code & 7;
    if (op == FRAG_ROR || op == FRAG_ROL) block.reg_reg(0x89, -1, source_register(code), REG_ECX);  // mov ecx, src
  }
  block.rotation_table[256] = static_cast<std::uint16_t>(block.size);
  return block;
}

constexpr fragment_block FRAGMENTS = build_fragments();

v4_jit_test_seam::protect_function protect_override = nullptr;

int change_protection(void* address, std::size_t length, int protection) {
  return protect_override ? protect_override(address, length, protection) : mprotect(address, length, protection);
}

bool record_is_valid(const v4_instruction& instruction) {
  if (instruction.opcode > XOR || instruction.dst_index >= V4_WRITABLE_REGISTERS ||
      instruction.src_index >= V4_REGISTER_COUNT)
    return false;
  // The fragment code folds "source R8" into "source = destination"; that
  // is only unambiguous for the opcodes the generator gives an R8 source.
  const bool reads_r8_for_self = instruction.opcode == ADD || instruction.opcode == SUB || instruction.opcode == XOR;
  if (instruction.src_index == 8) return reads_r8_for_self;
  return !(reads_r8_for_self && instruction.src_index == instruction.dst_index);
}

// Appends bytes when they end within the page.
bool append(std::uint8_t* page, std::size_t size, std::size_t& position, const std::uint8_t* bytes, std::size_t length) {
  if (length > size - position) return false;
  std::memcpy(page + position, bytes, length);
  position += length;
  return true;
}

constexpr int NO_ROTATION_SOURCE = -1;

}  // namespace

// push rbx, rbp, r12..r15; mov rbp, rdi; load R0..R8 from [rbp + 4i].
const std::uint8_t v4_prologue[V4_PROLOGUE_SIZE] = {
    0x53, 0x55, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57,  // save callee-saved registers
    0x48, 0x89, 0xFD,                                            // mov rbp, rdi
    0x8B, 0x45, 0x00,                                            // mov eax, [rbp]
    0x8B, 0x5D, 0x04,                                            // mov ebx, [rbp+4]
    0x8B, 0x55, 0x08,                                            // mov edx, [rbp+8]
    0x8B, 0x75, 0x0C,                                            // mov esi, [rbp+12]
    0x44, 0x8B, 0x45, 0x10,                                      // mov r8d, [rbp+16]
    0x44, 0x8B, 0x4D, 0x14,                                      // mov r9d, [rbp+20]
    0x44, 0x8B, 0x55, 0x18,                                      // mov r10d, [rbp+24]
    0x44, 0x8B, 0x5D, 0x1C,                                      // mov r11d, [rbp+28]
    0x44, 0x8B, 0x65, 0x20,                                      // mov r12d, [rbp+32]
};

// Store R0..R3; restore callee-saved registers (the stack pointer with them); ret.
const std::uint8_t v4_epilogue[V4_EPILOGUE_SIZE] = {
    0x89, 0x45, 0x00,                                            // mov [rbp], eax
    0x89, 0x5D, 0x04,                                            // mov [rbp+4], ebx
    0x89, 0x55, 0x08,                                            // mov [rbp+8], edx
    0x89, 0x75, 0x0C,                                            // mov [rbp+12], esi
    0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5D, 0x41, 0x5C, 0x5D, 0x5B,  // pop r15..r12, rbp, rbx
    0xC3,                                                        // ret
};

const std::uint8_t* const v4_code_fragments = FRAGMENTS.bytes;
const std::size_t v4_code_fragments_size = FRAGMENTS.size;
const std::uint16_t* const v4_fragment_table = FRAGMENTS.main_table;
const std::uint16_t* const v4_rotation_fragment_table = FRAGMENTS.rotation_table;

std::uint8_t v4_fragment_code(const v4_instruction& instruction) {
  const int op = instruction.opcode == MUL ? FRAG_MUL : instruction.opcode + 2;
  const int src = instruction.src_index == 8 ? instruction.dst_index : instruction.src_index;
  return static_cast<std::uint8_t>(op | (instruction.dst_index << 3) | (src << 5));
}

int v4_emit_machine_code(const v4_instruction* code, void* page, std::size_t size) {
  if (size < V4_PROLOGUE_SIZE) return -1;
  if (change_protection(page, size, PROT_READ | PROT_WRITE) != 0) return -1;
  std::uint8_t* const out = static_cast<std::uint8_t*>(page);
  std::size_t position = 0;
  if (!append(out, size, position, v4_prologue, V4_PROLOGUE_SIZE)) return -1;

  int rotation_source = NO_ROTATION_SOURCE;  // the register ECX holds a copy of, if any
  std::size_t record = 0;
  for (; record < V4_PROGRAM_RECORDS && code[record].opcode != RET; ++record) {
    const v4_instruction& instruction = code[record];
    if (!record_is_valid(instruction)) return -1;
    const std::uint8_t fragment = v4_fragment_code(instruction);
    if (instruction.opcode == ROR || instruction.opcode == ROL) {
      if (instruction.src_index != rotation_source) {
        const std::uint16_t begin = v4_rotation_fragment_table[fragment];
        if (!append(out, size, position, v4_code_fragments + begin, v4_rotation_fragment_table[fragment + 1] - begin))
          return -1;
        rotation_source = instruction.src_index;
      }
    }
    // The destination is about to change, so ECX no longer mirrors it.
    if (instruction.dst_index == rotation_source) rotation_source = NO_ROTATION_SOURCE;
    const std::uint16_t begin = v4_fragment_table[fragment];
    if (!append(out, size, position, v4_code_fragments + begin, v4_fragment_table[fragment + 1] - begin)) return -1;
    if (instruction.opcode == ADD) {
      for (int i = 0; i < 4; ++i) out[position - 4 + i] = static_cast<std::uint8_t>(instruction.C >> (8 * i));
    }
  }
  // A program must end in a RET within its records; anything else is not a program.
  if (record == V4_PROGRAM_RECORDS) return -1;

  if (!append(out, size, position, v4_epilogue, V4_EPILOGUE_SIZE)) return -1;
  if (change_protection(page, size, PROT_READ | PROT_EXEC) != 0) return -1;
  return 0;
}

namespace v4_jit_test_seam {
void set_protect_function(protect_function replacement) { protect_override = replacement; }
}  // namespace v4_jit_test_seam
