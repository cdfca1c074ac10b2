// A block-sized message (a 100 KB blob and 500 hashes) through the portable
// storage: binary load and store against a memcpy of the same bytes, and the
// same content as a JSON body against RapidJSON parsing and writing the same
// text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "byte_slice.h"
#include "byte_stream.h"
#include "hex.h"
#include "serialization/keyvalue_serialization.h"
#include "storages/portable_storage.h"

namespace {

using lattis::serialization::portable_storage;

// Builds one message from a fixed byte pattern, converts it to binary or JSON before the timed
// loop, then times one direction per benchmark. The binary form goes through key_map, the JSON
// form through hand-written set_value and insert calls. Throughput is counted in serialized bytes:
// the memcpy and binary benchmarks use the binary size, the JSON and RapidJSON ones the text size,
// so rates compare directly within each group.
struct hash32 {
  unsigned char data[32];
};

// A block notification's shape: the block blob, a list of hashes, a height.
struct block_message : lattis::serialization::kv_serializable<block_message> {
  std::string blob;
  std::vector<hash32> hashes;
  std::uint64_t height = 0;
  // Self is a template parameter so that one field list can take a const or a mutable message.
  // json_form spells out the same three keys by hand, so a renamed key has to change in both
  // places.
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("blob", self.blob);
    walk.blobs("hashes", self.hashes);
    walk.field("height", self.height);
  }
};

// With 500 hashes of 32 bytes and an 8-byte height, the fields hold 102400 + 16000 + 8 = 118408
// bytes before any framing.
constexpr std::size_t blob_size = 100 * 1024;
constexpr std::size_t hash_count = 500;

block_message make_message() {
  block_message message;
  message.blob.resize(blob_size);
  // The cast keeps the low eight bits: index 2 gives 269, stored as 13. As 131 is odd, the pattern
  // runs through all 256 byte values before it repeats.
  for (std::size_t i = 0; i < blob_size; ++i) message.blob[i] = static_cast<char>(i * 131 + 7);
  message.hashes.resize(hash_count);
  // Byte values wrap at 256, so hash 256 equals hash 0 and the last 244 hashes repeat earlier
  // ones.
  for (std::size_t i = 0; i < hash_count; ++i)
    for (std::size_t j = 0; j < 32; ++j) message.hashes[i].data[j] = static_cast<unsigned char>(i + 7 * j);
  message.height = 3141592;
  return message;
}

std::string binary_form(const block_message& message) {
  portable_storage storage;
  message.store(storage);
  lattis::byte_stream stream;
  storage.store_to_binary(stream);
  return std::string(reinterpret_cast<const char*>(stream.data()), stream.size());
}

// The JSON body of the same content, as an RPC carries it: text blobs, the
// hashes as an array of hex strings.
std::string json_form(const block_message& message) {
  portable_storage storage;
  // Hex doubles the length, so half of the blob, 51200 bytes, becomes 102400 characters, as long
  // as the binary blob. The hashes are encoded whole, 64 characters apiece.
  storage.set_value("blob", lattis::hex::encode_string(message.blob.data(), message.blob.size() / 2), nullptr);
  lattis::serialization::harray hashes = nullptr;
  // The first hash creates the array and yields the handle that later ones are appended to; a null
  // handle means there is no array yet. An empty list adds no hashes entry to the storage.
  for (const hash32& h : message.hashes) {
    std::string text = lattis::hex::encode_string(h.data, sizeof(h.data));
    if (!hashes)
      hashes = storage.insert_first_value("hashes", std::move(text), nullptr);
    else
      storage.insert_next_value(hashes, std::move(text));
  }
  storage.set_value("height", message.height, nullptr);
  std::string text;
  storage.dump_as_json(text, 0, true);
  return text;
}

void BM_memcpy_message(benchmark::State& state) {
  const std::string bytes = binary_form(make_message());
  std::vector<char> out(bytes.size());
  for (auto _ : state) {
    std::memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_binary_load_message(benchmark::State& state) {
  const std::string bytes = binary_form(make_message());
  for (auto _ : state) {
    portable_storage storage;
    block_message message;
    bool ok = storage.load_from_binary(lattis::strspan(bytes)) && message.load(storage);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(message.blob.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_binary_store_message(benchmark::State& state) {
  const block_message message = make_message();
  const std::size_t size = binary_form(message).size();
  for (auto _ : state) {
    portable_storage storage;
    message.store(storage);
    lattis::byte_slice slice;
    bool ok = storage.store_to_binary(slice, size + 256);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(slice.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Stops once the storage is filled and does not call message.load, which puts it beside RapidJSON
// parsing into a Document.
void BM_json_load_message(benchmark::State& state) {
  const std::string text = json_form(make_message());
  for (auto _ : state) {
    portable_storage storage;
    bool ok = storage.load_from_json(text);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_rapidjson_parse_message(benchmark::State& state) {
  const std::string text = json_form(make_message());
  for (auto _ : state) {
    rapidjson::Document document;
    // This Parse overload leaves the source text untouched, so the same string serves the next
    // pass.
    document.Parse(text.c_str(), text.size());
    benchmark::DoNotOptimize(document.HasParseError());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_json_store_message(benchmark::State& state) {
  const std::string text = json_form(make_message());
  portable_storage storage;
  storage.load_from_json(text);
  for (auto _ : state) {
    std::string out;
    bool ok = storage.dump_as_json(out, 0, true);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_rapidjson_write_message(benchmark::State& state) {
  const std::string text = json_form(make_message());
  rapidjson::Document document;
  document.Parse(text.c_str(), text.size());
  for (auto _ : state) {
    // A new buffer per pass starts empty, so its growth is timed, as is that of the std::string in
    // BM_json_store_message.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_memcpy_message);
BENCHMARK(BM_binary_load_message);
BENCHMARK(BM_binary_store_message);
BENCHMARK(BM_json_load_message);
BENCHMARK(BM_rapidjson_parse_message);
BENCHMARK(BM_json_store_message);
BENCHMARK(BM_rapidjson_write_message);
