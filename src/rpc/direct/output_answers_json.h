// The JSON answer of "/get_outs", written straight from the chain's outputs
// as the chain found them, their keys and hashes put in hex right into the
// text: the general writer would first build a document tree of every
// output's texts only to walk it once. The text is exactly the general
// writer's for the response whose texts hold that hex (its keys in name
// order, an empty list left out, its indentation and line ends).
#pragma once

#include <string>
#include <vector>

#include "rpc/answer_sinks.h"

namespace nodara {

class get_outs_json_writer final : public outputs_answer {
 public:
  explicit get_outs_json_writer(const COMMAND_RPC_GET_OUTPUTS::request_t&) {}
  void take(COMMAND_RPC_GET_OUTPUTS::response_t& res, std::vector<COMMAND_RPC_GET_OUTPUTS_BIN::outkey>&& outs,
            bool with_txids) override;

  // Replaces `body` with the answer's text: the outputs taken and the other
  // keys of `res`, or, when none were taken (a refusal, a bootstrap daemon's
  // answer), `res` as the general writer writes it. False (body empty) when
  // the answer cannot be written.
  bool store(const COMMAND_RPC_GET_OUTPUTS::response_t& res, std::string& body) const;

 private:
  bool m_taken = false;
  bool m_with_txids = false;
  std::vector<COMMAND_RPC_GET_OUTPUTS_BIN::outkey> m_outs;
};

}  // namespace nodara
