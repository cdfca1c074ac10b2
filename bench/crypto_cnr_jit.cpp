// The variant-4 random program run through its generated machine code next
// to the interpreter, per run and per hash (524,288 runs), and the cost of
// producing the code (program generation, translation with its two
// protection changes) next to a memcpy of the same number of bytes.
#include <sys/mman.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/variant4_jit.h"
#include "crypto/variant4_random_math.h"

namespace {

constexpr std::uint64_t HEIGHT = 1806260;
constexpr int RUNS_PER_HASH = 524288;

struct fixture {
  v4_instruction code[V4_PROGRAM_RECORDS];
  void* page;
  v4_generated_function function;

  fixture() {
    v4_generate_program(code, HEIGHT);
    page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED || v4_emit_machine_code(code, page, 4096) != 0) std::abort();
    function = reinterpret_cast<v4_generated_function>(page);
  }
};

fixture& shared() {
  static fixture instance;
  return instance;
}

// One run per iteration, the registers carried over as in the slow hash.
template <bool generated>
void OneRun(benchmark::State& state) {
  fixture& f = shared();
  std::uint32_t r[V4_REGISTER_COUNT] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (auto _ : state) {
    if (generated)
      f.function(r);
    else
      v4_run_program(f.code, r);
    benchmark::DoNotOptimize(r);
  }
}

// The runs of one hash: R4..R8 change before every run, as the main loop feeds them.
template <bool generated>
void OneHash(benchmark::State& state) {
  fixture& f = shared();
  std::uint32_t r[V4_REGISTER_COUNT] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (auto _ : state) {
    for (int i = 0; i < RUNS_PER_HASH; ++i) {
      r[4] = r[0] ^ static_cast<std::uint32_t>(i);
      r[5] = r[1] + 0x9E3779B9u;
      if (generated)
        f.function(r);
      else
        v4_run_program(f.code, r);
    }
    benchmark::DoNotOptimize(r);
  }
}

void Interpreter_PerRun(benchmark::State& state) { OneRun<false>(state); }
void Generated_PerRun(benchmark::State& state) { OneRun<true>(state); }
void Interpreter_PerHash(benchmark::State& state) { OneHash<false>(state); }
void Generated_PerHash(benchmark::State& state) { OneHash<true>(state); }

void GenerateProgram(benchmark::State& state) {
  v4_instruction code[V4_PROGRAM_RECORDS];
  std::uint64_t height = HEIGHT;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v4_generate_program(code, height++));
    benchmark::ClobberMemory();
  }
}

// Translation alone, into the same page every time (two protection changes included).
void EmitMachineCode(benchmark::State& state) {
  fixture& f = shared();
  for (auto _ : state) {
    if (v4_emit_machine_code(f.code, f.page, 4096) != 0) state.SkipWithError("emit failed");
    benchmark::ClobberMemory();
  }
}

// Anchor: copying as many bytes as the longest generated code.
void Memcpy_MaxCodeSize(benchmark::State& state) {
  static std::uint8_t from[V4_MAX_CODE_SIZE], to[V4_MAX_CODE_SIZE];
  for (auto _ : state) {
    benchmark::DoNotOptimize(from);
    std::memcpy(to, from, sizeof to);
    benchmark::DoNotOptimize(to);
  }
}

BENCHMARK(Interpreter_PerRun);
BENCHMARK(Generated_PerRun);
BENCHMARK(Interpreter_PerHash)->Unit(benchmark::kMillisecond);
BENCHMARK(Generated_PerHash)->Unit(benchmark::kMillisecond);
BENCHMARK(GenerateProgram);
BENCHMARK(EmitMachineCode);
BENCHMARK(Memcpy_MaxCodeSize);

}  // namespace
