// The generated machine code of the variant-4 random program, checked
// against the interpreter on generated programs and hand-made ones, plus the
// page protection, the fragment block and every failure path.
#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/variant4_jit.h"
#include "crypto/variant4_random_math.h"
#include "test_support.h"

namespace {

using registers = std::array<std::uint32_t, V4_REGISTER_COUNT>;
using program = std::vector<v4_instruction>;

constexpr std::size_t PAGE = 4096;

// One anonymous read-write page, as the slow hash hands it over.
struct code_page {
  void* address = mmap(nullptr, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  code_page() { EXPECT_NE(address, MAP_FAILED); }
  ~code_page() { munmap(address, PAGE); }
  code_page(const code_page&) = delete;
  code_page& operator=(const code_page&) = delete;

  v4_generated_function function() const { return reinterpret_cast<v4_generated_function>(address); }
  const std::uint8_t* bytes() const { return static_cast<const std::uint8_t*>(address); }
};

v4_instruction instruction(std::uint8_t opcode, std::uint8_t dst, std::uint8_t src, std::uint32_t c = 0) {
  return v4_instruction{opcode, dst, src, c};
}

program with_ret(program code) {
  code.push_back(instruction(RET, 0, 0));
  return code;
}

registers interpret(const program& code, registers r) {
  v4_run_program(code.data(), r.data());
  return r;
}

registers run_generated(const code_page& page, registers r) {
  page.function()(r.data());
  return r;
}

// The emitted code length: the smallest size the emitter accepts.
std::size_t emitted_length(const program& code) {
  code_page page;
  std::size_t size = V4_PROLOGUE_SIZE;
  while (size <= PAGE && v4_emit_machine_code(code.data(), page.address, size) != 0) ++size;
  return size;
}

registers random_registers(std::mt19937_64& rng) {
  registers r;
  for (auto& value : r) value = static_cast<std::uint32_t>(rng());
  return r;
}

// Values that matter to rotations (0, 31, 32, 33, all ones) and products.
const std::uint32_t EDGE_VALUES[] = {0, 1, 31, 32, 33, 63, 0x80000000u, 0xFFFFFFFFu};

void expect_same_as_interpreter(const program& code, const registers& input) {
  code_page page;
  ASSERT_EQ(v4_emit_machine_code(code.data(), page.address, PAGE), 0);
  const registers expected = interpret(code, input);
  const registers actual = run_generated(page, input);
  EXPECT_EQ(actual, expected);
  for (int i = V4_WRITABLE_REGISTERS; i < V4_REGISTER_COUNT; ++i) EXPECT_EQ(actual[i], input[i]) << "R" << i;
}

TEST(Variant4JitFragments, SizesAndTableScheme) {
  EXPECT_EQ(sizeof v4_prologue, 45u);
  EXPECT_EQ(sizeof v4_epilogue, 23u);
  EXPECT_EQ(V4_MAX_CODE_SIZE, 908u);
  EXPECT_EQ(v4_fragment_table[0], 0u);
  EXPECT_EQ(v4_rotation_fragment_table[0], v4_fragment_table[256]);
  EXPECT_EQ(v4_rotation_fragment_table[256], v4_code_fragments_size);
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const int opcode = code & 7;
    const unsigned main = v4_fragment_table[code + 1] - v4_fragment_table[code];
    const unsigned rotation = v4_rotation_fragment_table[code + 1] - v4_rotation_fragment_table[code];
    ASSERT_GE(v4_fragment_table[code + 1], v4_fragment_table[code]);
    ASSERT_GE(v4_rotation_fragment_table[code + 1], v4_rotation_fragment_table[code]);
    EXPECT_GE(main, 2u);
    EXPECT_LE(main, 9u);
    const bool is_rotation = opcode == 5 || opcode == 6;
    if (is_rotation) {
      EXPECT_TRUE(rotation == 2 || rotation == 3);
    } else {
      EXPECT_EQ(rotation, 0u);
    }
    if (opcode == 3) {
      EXPECT_TRUE(main == 8 || main == 9);
      std::uint32_t immediate;
      std::memcpy(&immediate, v4_code_fragments + v4_fragment_table[code + 1] - 4, 4);
      EXPECT_EQ(immediate, 0x7FFFFFFFu);
    }
    if (opcode == 1 || opcode == 2) {  // copies of the MUL fragment of the same operands
      const int mul = code & ~7;
      ASSERT_EQ(main, unsigned(v4_fragment_table[mul + 1] - v4_fragment_table[mul]));
      EXPECT_EQ(std::memcmp(v4_code_fragments + v4_fragment_table[code], v4_code_fragments + v4_fragment_table[mul], main), 0);
    }
  }
}

TEST(Variant4JitFragments, FragmentCodeOfEachOpcode) {
  struct case_t {
    v4_instruction instruction;
    std::uint8_t code;
  } cases[] = {
      {instruction(MUL, 1, 6), 0 | 1 << 3 | 6 << 5}, {instruction(MUL, 2, 2), 0 | 2 << 3 | 2 << 5},
      {instruction(ADD, 3, 8, 5), 3 | 3 << 3 | 3 << 5}, {instruction(SUB, 0, 7), 4 | 0 << 3 | 7 << 5},
      {instruction(ROR, 2, 5), 5 | 2 << 3 | 5 << 5}, {instruction(ROL, 1, 1), 6 | 1 << 3 | 1 << 5},
      {instruction(XOR, 2, 8), 7 | 2 << 3 | 2 << 5},
  };
  for (const auto& c : cases) EXPECT_EQ(v4_fragment_code(c.instruction), c.code) << int(c.instruction.opcode);
}

// Twenty thousand heights (a run of consecutive ones as the chain meets
// them, and random ones), each program run on random and edge register values.
TEST(Variant4Jit, MatchesInterpreterOnGeneratedPrograms) {
  std::mt19937_64 rng(test_support::test_seed());
  code_page page;
  v4_instruction code[V4_PROGRAM_RECORDS];
  const std::uint64_t first = rng() % 3000000;
  constexpr std::uint64_t CONSECUTIVE = 10000, HEIGHTS = 20000;
  for (std::uint64_t n = 0; n < HEIGHTS; ++n) {
    const std::uint64_t height = n < CONSECUTIVE ? first + n : rng();
    SCOPED_TRACE(height);
    v4_generate_program(code, height);
    // Every generated program fits the bound the slow hash relies on.
    ASSERT_EQ(v4_emit_machine_code(code, page.address, V4_MAX_CODE_SIZE), 0);
    for (int round = 0; round < 8; ++round) {
      registers input = random_registers(rng);
      if (round == 0)
        for (auto& value : input) value = EDGE_VALUES[rng() % (sizeof EDGE_VALUES / sizeof EDGE_VALUES[0])];
      registers expected = input;
      v4_run_program(code, expected.data());
      // The interpreter leaves R4..R8 alone, so this also checks the
      // generated code stores nothing past R3.
      const registers actual = run_generated(page, input);
      ASSERT_EQ(actual, expected) << "round " << round;
    }
  }
}

// Hand-made programs for the rotation-count bookkeeping and the ADD patches,
// each checked against the interpreter on edge and random values.
TEST(Variant4Jit, HandMadeProgramsMatchInterpreter) {
  const struct {
    const char* name;
    program code;
  } cases[] = {
      {"rotations all by one unchanged register",
       with_ret({instruction(ROR, 0, 4), instruction(ROL, 1, 4), instruction(ROR, 2, 4), instruction(ROL, 3, 4)})},
      {"rotate a register by itself, then rotate by it again",
       with_ret({instruction(ROR, 1, 1), instruction(ROL, 2, 1), instruction(ROR, 1, 1)})},
      {"rotation source written between two rotations",
       with_ret({instruction(ROR, 0, 1), instruction(ADD, 1, 5, 7), instruction(ROL, 2, 1), instruction(XOR, 1, 8), instruction(ROR, 3, 1)})},
      {"ADD with source R8 and two different constants",
       with_ret({instruction(ADD, 0, 8, 0xDEADBEEF), instruction(ADD, 0, 8, 0x01020304), instruction(ADD, 2, 7, 0xFFFFFFFF)})},
      {"every opcode, every destination, R8 sources",
       with_ret({instruction(MUL, 0, 0), instruction(MUL, 1, 6), instruction(SUB, 2, 8), instruction(XOR, 3, 8), instruction(SUB, 0, 3), instruction(XOR, 1, 2),
                 instruction(ADD, 3, 0, 1), instruction(ROL, 3, 8 - 1), instruction(ROR, 0, 2), instruction(MUL, 3, 8 - 3)})},
      {"empty program", with_ret({})},
  };
  std::mt19937_64 rng(test_support::test_seed());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint32_t value : EDGE_VALUES) {
      registers input;
      input.fill(value);
      expect_same_as_interpreter(c.code, input);
    }
    for (int round = 0; round < 64; ++round) expect_same_as_interpreter(c.code, random_registers(rng));
  }
}

// The count register is loaded only when the rotation source changed or was written.
TEST(Variant4Jit, RotationCountLoadedOnlyWhenNeeded) {
  const std::size_t frame = V4_PROLOGUE_SIZE + V4_EPILOGUE_SIZE;
  const std::size_t ror_main = 2, load_r4 = 3, load_r1 = 2, add_r5 = 9;
  const struct {
    const char* name;
    program code;
    std::size_t length;
  } cases[] = {
      {"same unchanged source: one load", with_ret({instruction(ROR, 0, 4), instruction(ROL, 1, 4), instruction(ROR, 2, 4)}),
       frame + load_r4 + 3 * ror_main},
      {"rotate by itself: reload at the next rotation", with_ret({instruction(ROR, 1, 1), instruction(ROR, 2, 1)}),
       frame + 2 * (load_r1 + ror_main)},
      {"source written in between: reload", with_ret({instruction(ROR, 0, 1), instruction(ADD, 1, 5, 3), instruction(ROR, 2, 1)}),
       frame + 2 * (load_r1 + ror_main) + add_r5},
      {"another instruction on an unrelated register: no reload",
       with_ret({instruction(ROR, 0, 1), instruction(ADD, 2, 5, 3), instruction(ROR, 3, 1)}), frame + load_r1 + 2 * ror_main + add_r5},
  };
  for (const auto& c : cases) EXPECT_EQ(emitted_length(c.code), c.length) << c.name;
}

// The longest fragments 70 times over still fit the bound.
TEST(Variant4Jit, WorstCaseProgramsFitTheBound) {
  program adds, rotations;
  for (int i = 0; i < V4_INSTRUCTIONS_MAX; ++i) {
    adds.push_back(instruction(ADD, std::uint8_t(i % 4), std::uint8_t(4 + i % 4), std::uint32_t(i) * 0x01010101u));
    rotations.push_back(instruction(i % 2 ? ROL : ROR, std::uint8_t(i % 4), std::uint8_t(4 + i % 2)));
  }
  for (const program* code : {&adds, &rotations}) {
    const program full = with_ret(*code);
    EXPECT_LE(emitted_length(full), V4_MAX_CODE_SIZE);
    std::mt19937_64 rng(test_support::test_seed());
    expect_same_as_interpreter(full, random_registers(rng));
  }
}

TEST(Variant4Jit, PageIsExecutableAndNotWritableAfterwards) {
  code_page page;
  v4_instruction code[V4_PROGRAM_RECORDS];
  v4_generate_program(code, 1806260);
  EXPECT_EQ(test_support::mapping_permissions(page.address), "rw-p");
  ASSERT_EQ(v4_emit_machine_code(code, page.address, PAGE), 0);
  EXPECT_EQ(test_support::mapping_permissions(page.address), "r-xp");
  EXPECT_EQ(std::memcmp(page.bytes(), v4_prologue, V4_PROLOGUE_SIZE), 0);
  // A second translation into the same page (the next hash) works again.
  v4_generate_program(code, 1806261);
  ASSERT_EQ(v4_emit_machine_code(code, page.address, PAGE), 0);
  EXPECT_EQ(test_support::mapping_permissions(page.address), "r-xp");
}

// The protection changes the emitter asks for, in order, and the page state
// it sees at each; a refusal can be injected at any call.
struct protect_spy {
  static inline std::vector<int> requests;
  static inline int refuse_call = -1;
  static int protect(void* address, std::size_t length, int protection) {
    const int call = static_cast<int>(requests.size());
    requests.push_back(protection);
    if (call == refuse_call) return -1;
    return mprotect(address, length, protection);
  }
};

struct Variant4JitProtection : testing::Test {
  void SetUp() override {
    protect_spy::requests.clear();
    protect_spy::refuse_call = -1;
    v4_jit_test_seam::set_protect_function(&protect_spy::protect);
  }
  void TearDown() override { v4_jit_test_seam::set_protect_function(nullptr); }
};

TEST_F(Variant4JitProtection, WritableWhileWrittenThenExecutableOnly) {
  code_page page;
  const program code = with_ret({instruction(ADD, 0, 4, 1)});
  ASSERT_EQ(v4_emit_machine_code(code.data(), page.address, PAGE), 0);
  EXPECT_EQ(protect_spy::requests, (std::vector<int>{PROT_READ | PROT_WRITE, PROT_READ | PROT_EXEC}));
}

TEST_F(Variant4JitProtection, RefusedProtectionChangesFail) {
  const program code = with_ret({instruction(ADD, 0, 4, 1)});
  {
    SCOPED_TRACE("making the page writable refused: nothing written");
    code_page page;
    protect_spy::refuse_call = 0;
    EXPECT_EQ(v4_emit_machine_code(code.data(), page.address, PAGE), -1);
    EXPECT_EQ(protect_spy::requests.size(), 1u);
    EXPECT_EQ(page.bytes()[0], 0);
  }
  protect_spy::requests.clear();
  {
    SCOPED_TRACE("making the page executable refused");
    code_page page;
    protect_spy::refuse_call = 1;
    EXPECT_EQ(v4_emit_machine_code(code.data(), page.address, PAGE), -1);
    EXPECT_EQ(protect_spy::requests.size(), 2u);
    EXPECT_EQ(test_support::mapping_permissions(page.address), "rw-p");
  }
}

TEST_F(Variant4JitProtection, SizesTooSmallFail) {
  const program code = with_ret({instruction(ADD, 0, 4, 1), instruction(ROR, 1, 5)});
  const std::size_t length = V4_PROLOGUE_SIZE + 9 + 3 + 2 + V4_EPILOGUE_SIZE;
  code_page page;
  EXPECT_EQ(v4_emit_machine_code(code.data(), page.address, 44), -1);
  EXPECT_TRUE(protect_spy::requests.empty()) << "a size below the prologue fails before any change";
  const std::size_t sizes_that_fail[] = {45, V4_PROLOGUE_SIZE + 9, V4_PROLOGUE_SIZE + 9 + 3, length - 1};
  for (std::size_t size : sizes_that_fail) EXPECT_EQ(v4_emit_machine_code(code.data(), page.address, size), -1) << size;
  EXPECT_EQ(v4_emit_machine_code(code.data(), page.address, length), 0);
}

TEST(Variant4Jit, RecordsThatAreNotAProgramFail) {
  const struct {
    const char* name;
    program code;
  } cases[] = {
      {"opcode beyond RET", with_ret({instruction(7, 0, 1)})},
      {"destination R4", with_ret({instruction(XOR, 4, 1)})},
      {"source R9", with_ret({instruction(XOR, 0, 9)})},
      {"MUL by R8", with_ret({instruction(MUL, 0, 8)})},
      {"rotation by R8", with_ret({instruction(ROR, 0, 8)})},
      {"SUB of a register from itself", with_ret({instruction(SUB, 2, 2)})},
      {"no RET within the program records", program(V4_PROGRAM_RECORDS + 5, instruction(XOR, 0, 1))},
  };
  code_page page;
  for (const auto& c : cases) EXPECT_EQ(v4_emit_machine_code(c.code.data(), page.address, PAGE), -1) << c.name;
}

// The generated function keeps the System V contract: every callee-saved
// register and the stack pointer come back as they were.
TEST(Variant4Jit, PreservesCalleeSavedRegisters) {
  code_page page;
  v4_instruction code[V4_PROGRAM_RECORDS];
  v4_generate_program(code, 123456);
  ASSERT_EQ(v4_emit_machine_code(code, page.address, PAGE), 0);
  registers r{};
  std::uint64_t seen[7] = {};
  void* function = page.address;
  std::uint32_t* argument = r.data();
  std::uint64_t* out = seen;
  asm volatile(
      "sub $128, %%rsp\n\t"  // step over the red zone of this function
      "push %[out]\n\t"
      "push %%rbx\n\tpush %%rbp\n\tpush %%r12\n\tpush %%r13\n\tpush %%r14\n\tpush %%r15\n\t"
      "mov %%rsp, %%rcx\n\tpush %%rcx\n\t"
      "mov $0x1111111111111111, %%rbx\n\tmov $0x2222222222222222, %%rbp\n\t"
      "mov $0x3333333333333333, %%r12\n\tmov $0x4444444444444444, %%r13\n\t"
      "mov $0x5555555555555555, %%r14\n\tmov $0x6666666666666666, %%r15\n\t"
      "call *%%rax\n\t"
      "lea 8(%%rsp), %%rcx\n\t"  // the stack pointer as it was before the push above
      "mov 56(%%rsp), %%rax\n\t"
      "mov %%rbx, 0(%%rax)\n\tmov %%rbp, 8(%%rax)\n\tmov %%r12, 16(%%rax)\n\tmov %%r13, 24(%%rax)\n\t"
      "mov %%r14, 32(%%rax)\n\tmov %%r15, 40(%%rax)\n\t"
      "pop %%rdx\n\tsub %%rcx, %%rdx\n\tmov %%rdx, 48(%%rax)\n\t"  // stack pointer moved by the call
      "pop %%r15\n\tpop %%r14\n\tpop %%r13\n\tpop %%r12\n\tpop %%rbp\n\tpop %%rbx\n\t"
      "add $8, %%rsp\n\t"
      "add $128, %%rsp\n\t"
      : "+a"(function), "+D"(argument), [out] "+S"(out)
      :
      : "rcx", "rdx", "r8", "r9", "r10", "r11", "memory", "cc");
  EXPECT_EQ(seen[0], 0x1111111111111111u);
  EXPECT_EQ(seen[1], 0x2222222222222222u);
  EXPECT_EQ(seen[2], 0x3333333333333333u);
  EXPECT_EQ(seen[3], 0x4444444444444444u);
  EXPECT_EQ(seen[4], 0x5555555555555555u);
  EXPECT_EQ(seen[5], 0x6666666666666666u);
  EXPECT_EQ(seen[6], 0u);
}

}  // namespace
