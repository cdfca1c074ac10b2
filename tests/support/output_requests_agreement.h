// Whether the direct readers of the output calls' binary requests agree with
// the general reader on a body: both refuse it, or both fill a fresh request
// alike. The tests hold chosen bodies to it, the fuzz target any bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rpc/output_requests_binary.h"
#include "serialization/keyvalue_struct_io.h"
#include "span.h"

namespace test_support {

using get_outs_request = nodara::COMMAND_RPC_GET_OUTS_BIN::request_t;
using o_indexes_request = nodara::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request_t;

inline bool same_request(const get_outs_request& a, const get_outs_request& b) {
  if (a.client != b.client || a.get_txid != b.get_txid || a.outputs.size() != b.outputs.size()) return false;
  for (std::size_t i = 0; i < a.outputs.size(); ++i)
    if (a.outputs[i].amount != b.outputs[i].amount || a.outputs[i].index != b.outputs[i].index) return false;
  return true;
}

inline bool same_request(const o_indexes_request& a, const o_indexes_request& b) {
  return a.client == b.client && a.txid == b.txid;
}

template <typename Request, typename Load>
bool agrees_with_general(lattis::span<const std::uint8_t> body, Load load) {
  Request general{};
  const bool general_loaded = lattis::serialization::load_struct_from_binary(general, body);
  Request direct{};
  if (load(direct, body) != general_loaded) return false;
  return !general_loaded || same_request(direct, general);
}

inline bool get_outs_agrees(lattis::span<const std::uint8_t> body) {
  return agrees_with_general<get_outs_request>(body, nodara::load_get_outs_binary);
}

inline bool o_indexes_agrees(lattis::span<const std::uint8_t> body) {
  return agrees_with_general<o_indexes_request>(body, nodara::load_o_indexes_binary);
}

}  // namespace test_support
