// Whether the direct readers of the output calls' requests agree with the
// general reader on a body: both refuse it, or both fill a fresh request
// alike. The tests hold chosen bodies to it, the fuzz targets any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "rpc/direct/output_requests_binary.h"
#include "rpc/direct/output_requests_json.h"
#include "serialization/keyvalue_struct_io.h"
#include "span.h"

namespace test_support {

using get_outs_request = nodara::COMMAND_RPC_GET_OUTS_BIN::request_t;
using get_outs_json_request = nodara::COMMAND_RPC_GET_OUTPUTS::request_t;
using o_indexes_request = nodara::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request_t;

// The binary and the JSON request of the outputs hold the same members.
template <typename Request>
auto same_request(const Request& a, const Request& b) -> decltype(a.outputs, bool()) {
  if (a.client != b.client || a.get_txid != b.get_txid || a.outputs.size() != b.outputs.size()) return false;
  for (std::size_t i = 0; i < a.outputs.size(); ++i)
    if (a.outputs[i].amount != b.outputs[i].amount || a.outputs[i].index != b.outputs[i].index) return false;
  return true;
}

inline bool same_request(const o_indexes_request& a, const o_indexes_request& b) {
  return a.client == b.client && a.txid == b.txid;
}

// A request of `count` outputs whose amounts and indices reach the edges of
// their numbers (zero and the largest).
template <typename Request>
Request outs_request(std::size_t count, std::string client, bool get_txid) {
  Request req{};
  req.client = std::move(client);
  req.get_txid = get_txid;
  for (std::size_t i = 0; i < count; ++i) {
    nodara::output_by_index& o = req.outputs.emplace_back();
    o.amount = i % 3 == 0 ? 0 : i * 1000000007ull;
    o.index = i == 7 ? ~0ull : i * 104729;
  }
  return req;
}

template <typename Request, typename Body, typename LoadGenerally, typename Load>
bool agrees_with_general(const Body& body, LoadGenerally load_generally, Load load) {
  Request general{};
  const bool general_loaded = load_generally(general, body);
  Request direct{};
  if (load(direct, body) != general_loaded) return false;
  return !general_loaded || same_request(direct, general);
}

constexpr auto load_binary_generally = [](auto& req, lattis::span<const std::uint8_t> body) {
  return lattis::serialization::load_struct_from_binary(req, body);
};

inline bool get_outs_agrees(lattis::span<const std::uint8_t> body) {
  return agrees_with_general<get_outs_request>(body, load_binary_generally, nodara::load_get_outs_binary);
}

inline bool o_indexes_agrees(lattis::span<const std::uint8_t> body) {
  return agrees_with_general<o_indexes_request>(body, load_binary_generally, nodara::load_o_indexes_binary);
}

inline bool get_outs_json_agrees(const std::string& body) {
  return agrees_with_general<get_outs_json_request>(
      body, [](get_outs_json_request& req, const std::string& text) {
        return lattis::serialization::load_struct_from_json(req, text);
      },
      nodara::load_get_outs_json);
}

}  // namespace test_support
