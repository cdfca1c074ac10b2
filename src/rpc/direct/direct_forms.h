// The calls whose request bodies are read or whose answers are written
// straight from and into their binary or JSON form, by what: the request map
// names each of these forms beside its routes. Every direct reader and writer
// of the RPC server sits in this folder. A form has a reader (`read`,
// the body into the request), a writer (`write`, the response into the
// body) or both; a form whose answer is handed over as the handler finds it
// also names the sink the handler feeds (`answer`, as the handler takes it)
// and the direct writer behind it (`sink`, built from the request). Each one
// reads and writes exactly what the general reader and writer would, which
// the byte-equality tests pin; every other call goes through those.
#pragma once

#include <cstdint>
#include <string>

#include "rpc/answer_sinks.h"
#include "rpc/direct/get_blocks_binary.h"
#include "rpc/direct/output_answers_json.h"
#include "rpc/direct/transaction_answers_json.h"
#include "rpc/direct/output_answers_binary.h"
#include "rpc/direct/output_requests_binary.h"
#include "rpc/direct/output_requests_json.h"
#include "span.h"

namespace nodara {
namespace direct_forms {

inline lattis::span<const std::uint8_t> bytes_of(const std::string& body) {
  return {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
}

// "/getblocks.bin": the blocks written as the store walk serves them.
struct get_blocks_bin {
  using answer = blocks_answer;
  using sink = get_blocks_writer;
  static bool write(const COMMAND_RPC_GET_BLOCKS_FAST::response_t& res, const sink& written, std::string& body) {
    return written.store(res, body);
  }
};

// "/get_outs.bin" and "/get_o_indexes.bin", which wallets send many times
// for every transaction they build.
struct get_outs_bin {
  static bool read(COMMAND_RPC_GET_OUTS_BIN::request_t& req, const std::string& body) {
    return load_get_outs_binary(req, bytes_of(body));
  }
  static bool write(const COMMAND_RPC_GET_OUTS_BIN::response_t& res, std::string& body) {
    return store_get_outs_binary(res, body);
  }
};

struct o_indexes_bin {
  static bool read(COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request_t& req, const std::string& body) {
    return load_o_indexes_binary(req, bytes_of(body));
  }
  static bool write(const COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response_t& res, std::string& body) {
    return store_o_indexes_binary(res, body);
  }
};

// "/get_outs", the JSON twin of "/get_outs.bin": the outputs written as the
// chain found them.
struct get_outs_json {
  static bool read(COMMAND_RPC_GET_OUTPUTS::request_t& req, const std::string& body) {
    return load_get_outs_json(req, body);
  }
  using answer = outputs_answer;
  using sink = get_outs_json_writer;
  static bool write(const COMMAND_RPC_GET_OUTPUTS::response_t& res, const sink& written, std::string& body) {
    return written.store(res, body);
  }
};

// "/get_transactions": the transactions wallets fetch by id.
struct get_transactions_json {
  using answer = transactions_answer;
  using sink = get_transactions_json_writer;
  static bool write(const COMMAND_RPC_GET_TRANSACTIONS::response_t& res, const sink& written, std::string& body) {
    return written.store(res, body);
  }
};

}  // namespace direct_forms
}  // namespace nodara
