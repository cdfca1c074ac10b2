// The RPC server as clients meet it on loopback: its TLS pair kept in the
// data directory, TLS and plain HTTP on one port, digest logins, pages of
// other sites refused, and the version text check against Python's regular
// expressions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <string>

#include "file_io_utils.h"
#include "rpc/version_string.h"
#include "rpc_server_test_support.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/scratch_files.h"

using rpc_test::chain_node;
using rpc_test::curl;
using rpc_test::rpc_server;

namespace {

using test_support::read_file;

}  // namespace

TEST(RpcServerTls, TheFirstStartWritesThePairAndLaterStartsReuseIt) {
  chain_node node;
  // The pair is the subject: a key of its own, so that a pair made again on
  // the second start could not pass for the stored one.
  lattis::net_utils::set_rsa_key_source_for_tests(nullptr);
  const std::string crt = node.data_dir() + "/rpc_ssl.crt";
  const std::string key = node.data_dir() + "/rpc_ssl.key";
  std::string first_crt;
  {
    rpc_server server(node, false);
    ASSERT_TRUE(server.inited);
    ASSERT_TRUE(lattis::file_io::file_exists(crt));
    ASSERT_TRUE(lattis::file_io::file_exists(key));
    struct stat key_stat {};
    ASSERT_EQ(::stat(key.c_str(), &key_stat), 0);
    EXPECT_EQ(key_stat.st_mode & 0077, 0u) << "the key is readable by its owner only";
    first_crt = read_file(crt);

    // TLS and plain HTTP on the same port.
    const std::string port = std::to_string(server.front.get_binded_port());
    EXPECT_EQ(test_support::run_python_script("rpc_clients.py", {"handshake", port}),
              std::vector<std::string>{"established"});
    EXPECT_NE(curl({"-k", "-d", "{}", "https://127.0.0.1:" + port + "/get_height"}).find("\"status\": \"OK\""),
              std::string::npos);
    EXPECT_NE(curl({"-d", "{}", server.url("/get_height")}).find("\"status\": \"OK\""), std::string::npos);
  }
  {
    rpc_server again(node, false);
    ASSERT_TRUE(again.inited);
    EXPECT_EQ(read_file(crt), first_crt);
  }
  // A restricted server keeps no pair of its own.
  ASSERT_EQ(std::remove(crt.c_str()), 0);
  ASSERT_EQ(std::remove(key.c_str()), 0);
  {
    rpc_server restricted(node, true);
    ASSERT_TRUE(restricted.inited);
    EXPECT_FALSE(lattis::file_io::file_exists(crt));
  }
}

TEST(RpcServerTls, OneFileAloneRefusesToStart) {
  for (const char* present : {"rpc_ssl.crt", "rpc_ssl.key"}) {
    SCOPED_TRACE(present);
    chain_node node;
    std::ofstream(node.data_dir() + "/" + present) << "x";
    test_support::log_capture log;
    rpc_server server(node, false);
    EXPECT_FALSE(server.inited);
    EXPECT_TRUE(log.contains("Certificate (.crt) and private key (.key) files must both exist or both not exist at "
                             "path: " +
                             node.data_dir() + "/rpc_ssl"));
    // Without TLS the files are not looked at.
    rpc_server plain(node, false, {"--rpc-ssl", "disabled"});
    EXPECT_TRUE(plain.inited);
  }
}

TEST(RpcServerLogin, DigestLoginsAndPagesOfOtherSites) {
  chain_node node;
  rpc_server server(node, false, {"--rpc-login", "alice:s3cret", "--rpc-ssl", "disabled"});
  ASSERT_TRUE(server.inited);
  const std::string url = server.url("/get_height");
  EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", "-d", "{}", url}), "401");
  EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", "--digest", "-u", "alice:s3cret", "-d", "{}", url}), "200");
  EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", "--digest", "-u", "alice:wrong", "-d", "{}", url}), "401");
  EXPECT_EQ(test_support::run_python_script("rpc_clients.py", {"digest", url, "alice", "s3cret"}),
            (std::vector<std::string>{"with 200", "without 401", "wrong 401"}));

  // A page of another site cannot stop the node, logged in or not.
  for (const std::vector<std::string>& fields :
       {std::vector<std::string>{"-H", "Origin: http://evil.example"},
        std::vector<std::string>{"-H", "Sec-Fetch-Site: cross-site"}}) {
    std::vector<std::string> args{"-o", "/dev/null", "-w", "%{http_code}", "--digest", "-u", "alice:s3cret", "-d", "{}"};
    args.insert(args.end(), fields.begin(), fields.end());
    args.push_back(server.url("/stop_daemon"));
    EXPECT_EQ(curl(args), "403");
  }
  EXPECT_EQ(node.p2p.stop_signals.load(), 0);
}

TEST(RpcServerVersion, VersionTexts) {
  const struct {
    const char* text;
    bool valid;
  } rows[] = {
      {"1.2.3.4", true},          {"10.1.0.99", true},         {"0.18.3.1-release", true},
      {"1.2.3.4-abcdef012", true}, {"1.2.3", false},            {"1.2.3.4.5", false},
      {"1.2.3.400", false},       {"1..3.4", false},           {"v1.2.3.4", false},
      {" 1.2.3.4", false},        {"1.2.3.4 ", false},         {"1.2.3.4\n", false},
      {"1.2.3.4-abcdef01", false}, {"1.2.3.4-abcdef0123", false}, {"1.2.3.4-ABCDEF012", false},
      {"1.2.3.4-beta", false},    {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(nodara::rpc::is_valid_version_string(row.text), row.valid) << row.text;
}

TEST(RpcServerVersion, RandomTextsAgreeWithPython) {
  std::random_device device;
  const unsigned seed = std::getenv("KAVREL_TEST_SEED") ? static_cast<unsigned>(std::atoll(std::getenv("KAVREL_TEST_SEED")))
                                                         : device();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with KAVREL_TEST_SEED)");
  const std::vector<std::string> lines =
      test_support::run_python_script("rpc_clients.py", {"version", std::to_string(seed), "2000"});
  ASSERT_EQ(lines.size(), 2000u);
  for (const std::string& line : lines) {
    const std::size_t space = line.find(' ');
    const std::string hex = line.substr(0, space);
    std::string text;
    if (hex != "-") {
      ASSERT_TRUE(lattis::hex::decode_to_string(text, hex));
    }
    EXPECT_EQ(nodara::rpc::is_valid_version_string(text), line.substr(space + 1) == "1") << line;
  }
}
