// The request reader fed a 100000-byte header area in one read and one byte
// per read. Each byte is searched once however the input arrives (rescanning
// the input at every delivery would make the second quadratic); what the
// second costs beyond the first is the fixed work of each delivery (a byte
// that only lengthens the awaited header area is taken inline).
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "net/http_request_reader.h"

// The directive reaches only this file's names: its program compiles it together
// with the other files of its area.
namespace http_request_reader_bench {

using namespace lattis::net_utils::http;

namespace {

std::string large_request() {
  std::string request = "POST /json_rpc HTTP/1.1\r\n";
  const std::string field = "X-Filler: " + std::string(80, 'f') + "\r\n";
  while (request.size() + field.size() + 2 < HTTP_MAX_HEADER_AREA) request += field;
  return request + "\r\n";
}

void feed(benchmark::State& state, std::size_t piece) {
  const std::string request = large_request();
  std::size_t answered = 0;
  for (auto _ : state) {
    http_request_reader reader(
        UINT64_MAX,
        [&answered](http_request_info&) {
          ++answered;
          return true;
        });
    const std::string_view bytes(request);
    for (std::size_t at = 0; at < bytes.size(); at += piece) reader.deliver(bytes.substr(at, piece));
  }
  benchmark::DoNotOptimize(answered);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request.size()));
}

void BM_HeaderAreaInOneRead(benchmark::State& state) { feed(state, HTTP_MAX_HEADER_AREA * 2); }
void BM_HeaderAreaOneBytePerRead(benchmark::State& state) { feed(state, 1); }

}  // namespace

BENCHMARK(BM_HeaderAreaInOneRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeaderAreaOneBytePerRead)->Unit(benchmark::kMicrosecond);

}  // namespace http_request_reader_bench
