// The JSON answer of "/get_transactions", written straight from the
// response's entries: the general writer would first copy every hex text of
// the transactions into a document tree only to walk it once, and the
// handler would copy the texts of the entries into "txs_as_hex" and
// "txs_as_json" first. Here those two lists are written from the entries as
// they were written, and the entries' hex texts, the node's own encoder's
// digits, are copied without looking for characters to escape. The text is
// exactly the general writer's (its keys in name order, an empty list left
// out, its indentation and line ends), for mined and pool entries alike.
#pragma once

#include <cstddef>
#include <string>

#include "rpc/answer_sinks.h"

namespace nodara {

class get_transactions_json_writer final : public transactions_answer {
 public:
  explicit get_transactions_json_writer(const COMMAND_RPC_GET_TRANSACTIONS::request_t&) {}
  void listed(COMMAND_RPC_GET_TRANSACTIONS::response_t& res, bool with_json) override;

  // Replaces `body` with the answer's text: the entries of `res`, the first
  // ones listed, or, when none were listed (a refusal, a bootstrap daemon's
  // answer, nothing found), `res` as the general writer writes it. False
  // (body empty) when the answer cannot be written.
  bool store(const COMMAND_RPC_GET_TRANSACTIONS::response_t& res, std::string& body) const;

 private:
  std::size_t m_listed = 0;
  bool m_with_json = false;  // else "txs_as_json" is empty
};

}  // namespace nodara
