// What the TLS tests share: the committed credentials of tests/data/net_ssl
// (made by tests/models/make_tls_fixtures.sh), the answers of the independent
// oracle, and a connected pair of loopback TCP sockets, each on its own event
// loop so that both ends can run a blocking handshake on their own thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "net/net_ssl.h"
#include "support/hex_text.h"
#include "support/python_oracle.h"
#include "support/test_paths.h"

namespace net_ssl_test {

inline std::string credential(const std::string& name) {
  return test_support::test_data_dir() + "/net_ssl/" + name;
}

// SHA-256 of a certificate's DER form, from Python's ssl and hashlib.
inline std::vector<std::uint8_t> oracle_fingerprint(const std::string& crt_path) {
  return test_support::from_hex(test_support::run_python_script("tls_oracle.py", {"fingerprint", crt_path}).at(0));
}

// What the openssl command says of a certificate and its key (see tls_oracle.py).
inline std::map<std::string, std::string> oracle_certinfo(const std::string& crt_path, const std::string& key_path) {
  std::map<std::string, std::string> fields;
  for (const std::string& line : test_support::run_python_script("tls_oracle.py", {"certinfo", crt_path, key_path})) {
    const auto equals = line.find('=');
    fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return fields;
}

// Options that present the named committed credentials and judge peers by `mode`.
inline lattis::net_utils::ssl_options_t options_with(const std::string& name,
                                                     lattis::net_utils::ssl_verify_mode_t mode,
                                                     std::vector<std::vector<std::uint8_t>> fingerprints = {},
                                                     std::string ca_file = {}) {
  lattis::net_utils::ssl_options_t options{std::move(fingerprints), std::move(ca_file)};
  options.verify_mode = mode;
  options.authentication.key_file = credential(name + ".key");
  options.authentication.certificate_file = credential(name + ".crt");
  return options;
}

// Two connected TCP sockets over 127.0.0.1.
struct loopback_pair {
  boost::asio::io_context client_loop;
  boost::asio::io_context server_loop;
  boost::asio::ip::tcp::socket client{client_loop};
  boost::asio::ip::tcp::socket server{server_loop};

  loopback_pair() {
    boost::asio::ip::tcp::acceptor acceptor{server_loop,
                                            {boost::asio::ip::make_address("127.0.0.1"), 0}};
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }
};

}  // namespace net_ssl_test
