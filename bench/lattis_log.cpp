// Cost of a log statement: one the gate refuses (the common case on hot paths,
// which must format nothing) against formatting the same text with snprintf
// into a buffer, and one that is accepted and written to the log file against
// formatting it and writing it with fwrite and fflush (the log flushes every
// line).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/filesystem.hpp>

#include "log/misc_log_ex.h"

namespace {

namespace fs = boost::filesystem;

struct temp_dir {
  fs::path path = fs::temp_directory_path() / fs::unique_path("kavrel-bench-log-%%%%-%%%%");
  temp_dir() { fs::create_directories(path); }
  ~temp_dir() { fs::remove_all(path); }
};

void BM_refused_statement(benchmark::State& state) {
  mlog_configure("", false, 0, 0);
  mlog_set_log("*:WARNING");
  uint64_t i = 0;
  for (auto _ : state) {
    MCDEBUG("bench", "block " << i << " at height " << (i * 7) << " accepted");
    benchmark::DoNotOptimize(++i);
  }
  mlog_set_log("");
}
BENCHMARK(BM_refused_statement);

void BM_snprintf_into_buffer(benchmark::State& state) {
  char buffer[128];
  uint64_t i = 0;
  for (auto _ : state) {
    const int n = std::snprintf(buffer, sizeof(buffer), "block %llu at height %llu accepted",
                                static_cast<unsigned long long>(i), static_cast<unsigned long long>(i * 7));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buffer);
    ++i;
  }
}
BENCHMARK(BM_snprintf_into_buffer);

void BM_accepted_statement_to_file(benchmark::State& state) {
  temp_dir dir;
  setenv("KAVREL_LOGS", "bench:INFO", 1);
  // Roll over at 32 MB keeping two files, so that long runs stay bounded on disk.
  mlog_configure((dir.path / "bench.log").string(), false, 32 << 20, 2);
  unsetenv("KAVREL_LOGS");
  uint64_t i = 0;
  for (auto _ : state) {
    MCINFO("bench", "block " << i << " at height " << (i * 7) << " accepted");
    ++i;
  }
  mlog_configure("", false, 0, 0);
  mlog_set_log("");
}
BENCHMARK(BM_accepted_statement_to_file);

void BM_fwrite_line_to_file(benchmark::State& state) {
  temp_dir dir;
  std::FILE* file = std::fopen((dir.path / "plain.log").string().c_str(), "a");
  char buffer[256];
  uint64_t i = 0;
  for (auto _ : state) {
    const int n = std::snprintf(buffer, sizeof(buffer),
                                "2026-01-01 00:00:00.000\tmain\tINFO\tbench\tbench/lattis_log.cpp:60\t"
                                "block %llu at height %llu accepted\n",
                                static_cast<unsigned long long>(i), static_cast<unsigned long long>(i * 7));
    std::fwrite(buffer, 1, static_cast<std::size_t>(n), file);
    std::fflush(file);
    ++i;
    if ((i & 0x3FFFF) == 0) {  // keep the file bounded like the log's roll-over
      std::fclose(file);
      file = std::fopen((dir.path / "plain.log").string().c_str(), "w");
    }
  }
  std::fclose(file);
}
BENCHMARK(BM_fwrite_line_to_file);

}  // namespace
