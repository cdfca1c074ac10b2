// Address work on the peer-list and ban paths: parsing a peer's address text
// (beside the C library's inet_pton, which reads only the bare literal), and
// ordering two addresses through the handle (beside a memcmp of the bytes),
// which every peer-list and ban-list lookup does several times.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <cstring>

#include "net/parse.h"
#include "net/tor_address.h"

namespace {

using lattis::net_utils::network_address;

void BM_inet_pton_ipv4(benchmark::State& state) {
  in_addr out{};
  for (auto _ : state) benchmark::DoNotOptimize(inet_pton(AF_INET, "192.168.100.200", &out));
}

void BM_parse_network_address_ipv4(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(net::parse_network_address("192.168.100.200:18080", 0));
}

void BM_inet_pton_ipv6(benchmark::State& state) {
  in6_addr out{};
  for (auto _ : state) benchmark::DoNotOptimize(inet_pton(AF_INET6, "2001:db8:85a3::8a2e:370:7334", &out));
}

void BM_parse_network_address_ipv6(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(net::parse_network_address("[2001:db8:85a3::8a2e:370:7334]:18080", 0));
}

void BM_parse_network_address_tor(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(
        net::parse_network_address("vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion:18083", 0));
}

void BM_memcmp_16_bytes(benchmark::State& state) {
  unsigned char a[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  unsigned char b[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(std::memcmp(a, b, 16) < 0);
  }
}

void BM_network_address_less_ipv6(benchmark::State& state) {
  const network_address a = *net::parse_network_address("[2001:db8::1]:1", 0);
  const network_address b = *net::parse_network_address("[2001:db8::2]:1", 0);
  for (auto _ : state) benchmark::DoNotOptimize(a < b);
}

void BM_network_address_less_ipv4(benchmark::State& state) {
  const network_address a = *net::parse_network_address("10.0.0.1:1", 0);
  const network_address b = *net::parse_network_address("10.0.0.2:1", 0);
  for (auto _ : state) benchmark::DoNotOptimize(a < b);
}

BENCHMARK(BM_inet_pton_ipv4);
BENCHMARK(BM_parse_network_address_ipv4);
BENCHMARK(BM_inet_pton_ipv6);
BENCHMARK(BM_parse_network_address_ipv6);
BENCHMARK(BM_parse_network_address_tor);
BENCHMARK(BM_memcmp_16_bytes);
BENCHMARK(BM_network_address_less_ipv6);
BENCHMARK(BM_network_address_less_ipv4);

}  // namespace
