// The body of the call through which wallets submit a transaction.
#pragma once

#include <string>

#include "rpc/core_rpc_server_commands.h"

namespace nodara {

// "/send_raw_transaction", "/sendrawtransaction"
struct COMMAND_RPC_SEND_RAW_TX {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    std::string tx_as_hex;
    bool do_not_relay = false;
    bool do_sanity_checks = true;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.field("tx_as_hex", self.tx_as_hex);
      walk.field("do_not_relay", self.do_not_relay, false);
      walk.field("do_sanity_checks", self.do_sanity_checks, true);
    }
  };

  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::string reason;
    bool not_relayed = false;
    bool low_mixin = false;
    bool double_spend = false;
    bool invalid_input = false;
    bool invalid_output = false;
    bool too_big = false;
    bool overspend = false;
    bool fee_too_low = false;
    bool too_few_outputs = false;
    bool sanity_check_failed = false;
    bool tx_extra_too_big = false;
    bool nonzero_unlock_time = false;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("reason", self.reason);
      walk.field("not_relayed", self.not_relayed);
      walk.field("low_mixin", self.low_mixin);
      walk.field("double_spend", self.double_spend);
      walk.field("invalid_input", self.invalid_input);
      walk.field("invalid_output", self.invalid_output);
      walk.field("too_big", self.too_big);
      walk.field("overspend", self.overspend);
      walk.field("fee_too_low", self.fee_too_low);
      walk.field("too_few_outputs", self.too_few_outputs);
      walk.field("sanity_check_failed", self.sanity_check_failed);
      walk.field("tx_extra_too_big", self.tx_extra_too_big);
      walk.field("nonzero_unlock_time", self.nonzero_unlock_time);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

}  // namespace nodara
