// A node's RPC server with a payment ledger, and paying clients whose strings
// an independent model signs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "clock_seam.h"
#include "crypto/crypto.h"
#include "hex.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "rpc_server_test_support.h"
#include "support/python_oracle.h"

namespace rpc_test {

// A paying client. The strings are signed by the model with timestamps of
// their own, later than any made before.
struct client_keys {
  crypto::public_key pub;
  crypto::secret_key sec;
  std::uint64_t made = 0;
  client_keys() { crypto::generate_keys(pub, sec); }
  std::string fresh() {
    char ts[17];
    std::snprintf(ts, sizeof(ts), "%016llx", static_cast<unsigned long long>(lattis::wall_us()) + ++made);
    return test_support::run_python_script("rpc_payment_signature_model.py",
                                           {"make", lattis::hex::encode_string(sec.data, sizeof(sec.data)), ts, "1"})
        .at(0);
  }
  std::string key_hex() const { return lattis::hex::encode_string(pub.data, sizeof(pub.data)); }
};

inline std::string payment_address() {
  crypto::public_key spend, view;
  crypto::secret_key s1, s2;
  crypto::generate_keys(spend, s1);
  crypto::generate_keys(view, s2);
  return nodara::get_account_address_as_str(nodara::FAKECHAIN, false, {spend, view});
}

// An unrestricted server with a ledger (the test chain allows one), started
// on 127.0.0.1 when `serve`.
struct paid_server {
  explicit paid_server(chain_node& node, const std::string& difficulty = "100", const std::string& credits = "10",
                       bool serve = false)
      : server(node.core(), node.p2p), front(server) {
    const std::vector<std::string> args{"--data-dir", node.data_dir(), "--rpc-payment-address", payment_address(),
                                        "--rpc-payment-difficulty", difficulty, "--rpc-payment-credits", credits,
                                        "--rpc-ssl", "disabled"};
    if (serve)
      inited = front.init(server_options(args), false, "", true, "") && front.run(2, false);
    else
      inited = server.init(server_options(args), false, true, "");
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(front.get_binded_port()) + path;
  }
  nodara::core_rpc_server server;
  nodara::rpc_http_front front;  // bound and run only when served
  bool inited = false;
};

}  // namespace rpc_test
