#include "rpc/direct/output_requests_binary.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "serialization/keyvalue_struct_io.h"
#include "storages/portable_storage_from_bin_direct.h"

namespace nodara {
namespace {

namespace ps = lattis::serialization;
using ps::binary_cursor;

// Every reader below answers false where the bytes are not a layout it
// knows, whatever the general reader would make of them.

// The index of `name` among the keys from `from` on; the key count if none.
template <std::size_t N>
std::size_t key_from(const std::array<std::string_view, N>& keys, std::size_t from, std::string_view name) {
  for (std::size_t k = from; k < N; ++k)
    if (keys[k] == name) return k;
  return N;
}

// A section body whose entries name some of `keys`, in their order (which
// is the writer's, and keeps a name from coming twice: the general reader
// refuses that). `read_value(key, type)` reads each entry's value.
template <std::size_t N, typename ReadValue>
bool read_section(binary_cursor& in, const std::array<std::string_view, N>& keys, ReadValue read_value) {
  std::size_t count = 0;
  if (!in.varint(count) || count > N) return false;
  std::size_t next = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view name;
    std::uint8_t type = 0;
    if (!in.entry(name, type)) return false;
    const std::size_t key = key_from(keys, next, name);
    if (key == N || !read_value(key, type)) return false;
    next = key + 1;
  }
  return true;
}

bool read_text(binary_cursor& in, std::uint8_t type, std::string& text) {
  std::string_view bytes;
  if (type != ps::SERIALIZE_TYPE_STRING || !in.string(bytes)) return false;
  text.assign(bytes.data(), bytes.size());
  return true;
}

// A blob of another size is left to the general reader, which logs it.
template <typename T>
bool read_blob(binary_cursor& in, std::uint8_t type, T& value) {
  std::string_view bytes;
  if (type != ps::SERIALIZE_TYPE_STRING || !in.string(bytes) || bytes.size() != sizeof(T)) return false;
  std::memcpy(static_cast<void*>(&value), bytes.data(), sizeof(T));
  return true;
}

bool read_flag(binary_cursor& in, std::uint8_t type, bool& flag) {
  return type == ps::SERIALIZE_TYPE_BOOL && in.boolean(flag);
}

bool read_u64(binary_cursor& in, std::uint8_t type, std::uint64_t& value) {
  return type == ps::SERIALIZE_TYPE_UINT64 && in.number(value);
}

enum output_key : std::size_t { AMOUNT, INDEX };
constexpr std::array<std::string_view, 2> OUTPUT_KEYS{"amount", "index"};

// The fewest bytes of an output as the writer makes it: the entry count and
// two 64-bit entries (name length, name, type byte, value).
constexpr std::size_t WRITTEN_OUTPUT_SIZE = 1 + (1 + 6 + 1 + 8) + (1 + 5 + 1 + 8);

bool read_outputs(binary_cursor& in, std::uint8_t type, std::vector<output_by_index>& outputs) {
  std::size_t count = 0;
  if (type != (ps::SERIALIZE_TYPE_OBJECT | ps::SERIALIZE_FLAG_ARRAY) || !in.varint(count) ||
      count > in.bytes_left())
    return false;
  // Reserved only as far as the bytes left can fill as the writer writes.
  outputs.reserve(std::min(count, in.bytes_left() / WRITTEN_OUTPUT_SIZE));
  for (std::size_t i = 0; i < count; ++i) {
    output_by_index& o = outputs.emplace_back();
    const bool read = read_section(in, OUTPUT_KEYS, [&](std::size_t key, std::uint8_t value_type) {
      return read_u64(in, value_type, key == AMOUNT ? o.amount : o.index);
    });
    if (!read) return false;
  }
  return true;
}

enum get_outs_key : std::size_t { GET_OUTS_CLIENT, GET_TXID, OUTPUTS };
constexpr std::array<std::string_view, 3> GET_OUTS_KEYS{"client", "get_txid", "outputs"};

bool read_get_outs(lattis::span<const std::uint8_t> body, COMMAND_RPC_GET_OUTS_BIN::request_t& req) {
  binary_cursor in(body);
  return in.header() && read_section(in, GET_OUTS_KEYS, [&](std::size_t key, std::uint8_t type) {
           switch (key) {
             case GET_OUTS_CLIENT: return read_text(in, type, req.client);
             case GET_TXID: return read_flag(in, type, req.get_txid);
             default: return read_outputs(in, type, req.outputs);
           }
         });
}

enum o_indexes_key : std::size_t { O_INDEXES_CLIENT, TXID };
constexpr std::array<std::string_view, 2> O_INDEXES_KEYS{"client", "txid"};

bool read_o_indexes(lattis::span<const std::uint8_t> body, COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request_t& req) {
  binary_cursor in(body);
  return in.header() && read_section(in, O_INDEXES_KEYS, [&](std::size_t key, std::uint8_t type) {
           return key == O_INDEXES_CLIENT ? read_text(in, type, req.client) : read_blob(in, type, req.txid);
         });
}

constexpr auto read_generally = [](auto& req, lattis::span<const std::uint8_t> body) {
  return ps::load_struct_from_binary(req, body);
};

}  // namespace

direct_read read_get_outs_direct(lattis::span<const std::uint8_t> body, COMMAND_RPC_GET_OUTS_BIN::request_t& req) {
  return judged(read_get_outs(body, req));
}

direct_read read_o_indexes_direct(lattis::span<const std::uint8_t> body,
                                  COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request_t& req) {
  return judged(read_o_indexes(body, req));
}

bool load_get_outs_binary(COMMAND_RPC_GET_OUTS_BIN::request_t& req, lattis::span<const std::uint8_t> body) {
  return load_directly_or_generally(req, body, read_get_outs_direct, read_generally);
}

bool load_o_indexes_binary(COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request_t& req,
                           lattis::span<const std::uint8_t> body) {
  return load_directly_or_generally(req, body, read_o_indexes_direct, read_generally);
}

}  // namespace nodara
