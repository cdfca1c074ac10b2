// The RPC server's shared options turned into one record: defaults, bind
// addresses and their loopback test, logins (option, RPC_LOGIN, prompt),
// allowed origins and every TLS row.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "rpc/rpc_args.h"
#include "support/log_capture.h"
#include "support/parsed_options.h"
#include "support/scratch_files.h"

using lattis::net_utils::ssl_support_t;
using lattis::net_utils::ssl_verify_mode_t;
using nodara::rpc_args;

namespace {

// The flag shapes which options are registered, so tests pass the same value here and to
// process().
boost::program_options::variables_map options(const std::vector<std::string>& args, bool any_cert = true) {
  boost::program_options::options_description desc;
  rpc_args::register_options(desc, any_cert);
  return test_support::parse_options(desc, args);
}

// RPC_LOGIN set (or unset) for one scope.
class rpc_login_env {
 public:
  // A null pointer unsets the variable while "" sets it to an empty text; the login rows test
  // both. The variable belongs to the whole process, so a test creates this object before it calls
  // process().
  explicit rpc_login_env(const char* value) {
    // The old value is copied at once, because the pointer from getenv may no longer be valid
    // after setenv or unsetenv.
    if (const char* old = std::getenv("RPC_LOGIN")) m_old = old;
    if (value)
      ::setenv("RPC_LOGIN", value, 1);
    else
      ::unsetenv("RPC_LOGIN");
  }
  // Restoring in the destructor also covers a test that leaves early through a failed ASSERT.
  ~rpc_login_env() {
    if (m_old)
      ::setenv("RPC_LOGIN", m_old->c_str(), 1);
    else
      ::unsetenv("RPC_LOGIN");
  }

 private:
  // Empty when the variable was not set at all, which is kept apart from a variable set to an
  // empty text.
  std::optional<std::string> m_old;
};

// A prompt that answers `password` and counts its calls.
struct scripted_prompt {
  // No value means that the prompt ended without an answer.
  std::optional<std::string> password;
  int calls = 0;
  // The returned function keeps a pointer to this object, so the object must outlive it and must
  // not be moved meanwhile. That is also what lets the test read `calls` afterwards.
  rpc_args::password_prompt fn() {
    return [this](bool) -> std::optional<tools::password_container> {
      ++calls;
      if (!password) return std::nullopt;
      // A copy is handed over, so the scripted answer stays intact for a further call.
      return tools::password_container(std::string(*password));
    };
  }
};

// 64 hexadecimal digits, which make 32 bytes. The TLS rows cut it to 62 digits (31 whole bytes)
// and to 63 (a digit left without its pair) to reach two different refusals.
const std::string FINGERPRINT = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

}  // namespace

TEST(RpcArgs, DefaultsGiveALoopbackServerWithoutLogin) {
  // Without this, an RPC_LOGIN in the environment of whoever runs the tests would give the server
  // a login and fail the check below.
  rpc_login_env env(nullptr);
  const std::optional<rpc_args> args = rpc_args::process(options({}), true);
  ASSERT_TRUE(args);
  EXPECT_EQ(args->bind_ip, "127.0.0.1");
  EXPECT_EQ(args->bind_ipv6_address, "::1");
  EXPECT_EQ(args->restricted_bind_ip, "127.0.0.1");
  EXPECT_EQ(args->restricted_bind_ipv6_address, "::1");
  EXPECT_FALSE(args->use_ipv6);
  EXPECT_TRUE(args->require_ipv4);
  EXPECT_TRUE(args->access_control_origins.empty());
  EXPECT_FALSE(args->login);
  EXPECT_EQ(args->ssl_options.support_mode, ssl_support_t::autodetect);
  EXPECT_EQ(args->ssl_options.verify_mode, ssl_verify_mode_t::verify_system_ca);
  EXPECT_FALSE(args->disable_rpc_ban);
}

TEST(RpcArgs, BindAddresses) {
  rpc_login_env env(nullptr);
  struct row {
    std::vector<std::string> args;
    const char* refusal;  // a part of the logged line; nullptr: accepted
    const char* ipv6;     // the stored IPv6 address when accepted
  };
  // An external address on the main IPv4 option needs --confirm-external-bind, while the
  // restricted options take one without it. All of 127.x.x.x counts as loopback, names such as
  // "localhost" are not resolved, and an empty address is accepted. Brackets are dropped from a
  // stored IPv6 address, so "[::1]" becomes "::1", but the unclosed "[::1" is refused as an
  // external address.
  const row rows[] = {
      {{"--rpc-bind-ip", "0.0.0.0"}, "--rpc-bind-ip permits inbound unencrypted external connections", nullptr},
      {{"--rpc-bind-ip", "192.0.2.1"}, "Override with --confirm-external-bind", nullptr},
      {{"--rpc-bind-ip", "0.0.0.0", "--confirm-external-bind"}, nullptr, "::1"},
      {{"--rpc-bind-ip", "127.1.2.3"}, nullptr, "::1"},
      {{"--rpc-bind-ip", "::1"}, nullptr, "::1"},
      {{"--rpc-bind-ip", ""}, nullptr, "::1"},
      {{"--rpc-bind-ip", "localhost"}, "Invalid IP address given for --rpc-bind-ip", nullptr},
      {{"--rpc-bind-ipv6-address", "[::1]"}, nullptr, "::1"},
      {{"--rpc-bind-ipv6-address", "[::1"}, "--rpc-bind-ipv6-address permits inbound", nullptr},
      {{"--rpc-bind-ipv6-address", "2001:db8::1"}, "--rpc-bind-ipv6-address permits inbound", nullptr},
      {{"--rpc-restricted-bind-ip", "0.0.0.0"}, nullptr, "::1"},
      {{"--rpc-restricted-bind-ip", "example.org"}, "Invalid IP address given for --rpc-restricted-bind-ip", nullptr},
      {{"--rpc-restricted-bind-ipv6-address", "[2001:db8::1]"}, nullptr, "::1"},
      {{"--rpc-restricted-bind-ipv6-address", "x"}, "Invalid IP address given for --rpc-restricted-bind-ipv6-address",
       nullptr},
  };
  for (const row& r : rows) {
    // Each row must have at least two arguments, since at(1) throws on a shorter one.
    SCOPED_TRACE(r.args.at(0) + " " + r.args.at(1));
    // The capture has to exist before process() runs: a refusal comes back as a mere empty
    // optional, and its reason appears only in the log.
    test_support::log_capture log;
    const std::optional<rpc_args> args = rpc_args::process(options(r.args), true);
    if (r.refusal) {
      EXPECT_FALSE(args);
      EXPECT_TRUE(log.contains(r.refusal)) << log.text();
    } else {
      // A failure here ends the whole test, so later rows are not tried; it protects the
      // dereference that follows.
      ASSERT_TRUE(args);
      EXPECT_EQ(args->bind_ipv6_address, r.ipv6);
    }
  }
}

TEST(RpcArgs, LoginsFromTheOptionTheEnvironmentOrThePrompt) {
  struct row {
    const char* name;
    const char* env;
    std::vector<std::string> args;
    std::optional<std::string> prompt_answer;
    bool accepted;
    const char* user;
    const char* password;
    int prompts;
  };
  // The login splits at its first colon, so "alice:s3cret:x" gives the user "alice" and the
  // password "s3cret:x". "alice:" is a complete login with an empty password and asks nothing,
  // whereas "alice" without a colon calls the prompt. The option takes precedence over the
  // environment, and an empty RPC_LOGIN means no login rather than a refusal.
  const row rows[] = {
      {"user and password", nullptr, {"--rpc-login", "alice:s3cret:x"}, std::nullopt, true, "alice", "s3cret:x", 0},
      {"empty password", nullptr, {"--rpc-login", "alice:"}, std::nullopt, true, "alice", "", 0},
      {"user only prompts", nullptr, {"--rpc-login", "alice"}, std::string("typed"), true, "alice", "typed", 1},
      {"prompt ends", nullptr, {"--rpc-login", "alice"}, std::nullopt, false, nullptr, nullptr, 1},
      {"empty user", nullptr, {"--rpc-login", ":pw"}, std::nullopt, false, nullptr, nullptr, 0},
      {"environment", "bob:pw", {}, std::nullopt, true, "bob", "pw", 0},
      {"option wins", "bob:pw", {"--rpc-login", "carol:pw2"}, std::nullopt, true, "carol", "pw2", 0},
      {"empty environment", "", {}, std::nullopt, true, nullptr, nullptr, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Set before the options are built and processed, so the row's value is in place whichever
    // step reads the variable.
    rpc_login_env env(r.env);
    scripted_prompt prompt{r.prompt_answer};
    const std::optional<rpc_args> args = rpc_args::process(options(r.args), true, prompt.fn());
    // Checked ahead of the result so that refused rows count too: "prompt ends" must have asked
    // once, "empty user" not at all.
    EXPECT_EQ(prompt.calls, r.prompts);
    ASSERT_EQ(bool(args), r.accepted);
    if (!args) continue;
    // An accepted row with a null user expects a server without a login, and the loop then moves
    // on before the null pointers are compared.
    ASSERT_EQ(bool(args->login), r.user != nullptr);
    if (!r.user) continue;
    EXPECT_EQ(args->login->username, r.user);
    const lattis::wipeable_string& password = args->login->password.password();
    // Built from pointer and length, so the comparison does not depend on a terminating NUL.
    EXPECT_EQ(std::string(password.data(), password.size()), r.password);
  }
}

TEST(RpcArgs, OriginsSplitAtEveryComma) {
  rpc_login_env env(nullptr);
  const std::optional<rpc_args> args =
      rpc_args::process(options({"--rpc-access-control-origins", " http://a.example , https://b.example,,"}), true);
  ASSERT_TRUE(args);
  // Three commas give four pieces. Spaces around an origin are trimmed, and the two empty pieces
  // at the end are kept rather than dropped.
  EXPECT_EQ(args->access_control_origins,
            (std::vector<std::string>{"http://a.example", "https://b.example", "", ""}));
  EXPECT_FALSE(args->login);
}

TEST(RpcArgs, TlsSettings) {
  rpc_login_env env(nullptr);
  std::string colons;
  // Puts a colon before every pair but the first, giving "00:11:22" and so on: 32 pairs and 31
  // colons. A row then shows that this spelling is accepted like the plain one.
  for (std::size_t i = 0; i < FINGERPRINT.size(); i += 2) colons += (i ? ":" : "") + FINGERPRINT.substr(i, 2);
  struct row {
    std::vector<std::string> args;
    bool any_cert_option;
    std::string refusal;  // a part of the logged line; empty: accepted
    ssl_support_t support;
    ssl_verify_mode_t verify;
    // Counts entries as given: the row that passes the same fingerprint with and without colons
    // expects 2, so duplicates are not merged.
    std::size_t fingerprints;
  };
  // Naming a fingerprint or a CA file turns TLS on and checks against the user's certificates,
  // even with --rpc-ssl disabled. --rpc-ssl-allow-chained changes that check to the user's CA, but
  // alone it leaves the defaults. With --rpc-ssl-allow-any-cert the fingerprints are not even
  // decoded, so "zz" passes and none is stored. Refused rows leave the modes as {}, since they are
  // never compared.
  const row rows[] = {
      {{"--rpc-ssl", "enabled"}, true, "", ssl_support_t::enabled, ssl_verify_mode_t::verify_system_ca, 0},
      {{"--rpc-ssl", "disabled"}, true, "", ssl_support_t::disabled, ssl_verify_mode_t::verify_system_ca, 0},
      {{"--rpc-ssl", "Enabled"}, true, "Invalid argument for rpc-ssl", {}, {}, 0},
      {{"--rpc-ssl-allowed-fingerprints", FINGERPRINT}, true, "", ssl_support_t::enabled,
       ssl_verify_mode_t::verify_user_certificates, 1},
      {{"--rpc-ssl-allowed-fingerprints", colons, "--rpc-ssl-allowed-fingerprints", FINGERPRINT,
        "--rpc-ssl-allow-chained"},
       true, "", ssl_support_t::enabled, ssl_verify_mode_t::verify_user_ca, 2},
      {{"--rpc-ssl-ca-certificates", "/tmp/ca.pem", "--rpc-ssl", "disabled"}, true, "", ssl_support_t::enabled,
       ssl_verify_mode_t::verify_user_certificates, 0},
      {{"--rpc-ssl-allow-chained"}, true, "", ssl_support_t::autodetect, ssl_verify_mode_t::verify_system_ca, 0},
      {{"--rpc-ssl-allowed-fingerprints", FINGERPRINT.substr(0, 62)}, true, "SHA-256 fingerprint should be 32 bytes long.",
       {}, {}, 0},
      // A fingerprint that is not hexadecimal is refused by name, not by a bare decoder error.
      {{"--rpc-ssl-allowed-fingerprints", FINGERPRINT.substr(0, 63)}, true,
       "Invalid value for --rpc-ssl-allowed-fingerprints: " + FINGERPRINT.substr(0, 63), {}, {}, 0},
      {{"--rpc-ssl-allowed-fingerprints", "zz"}, true, "Invalid value for --rpc-ssl-allowed-fingerprints: zz", {}, {},
       0},
      {{"--rpc-ssl-allow-any-cert", "--rpc-ssl-allowed-fingerprints", "zz"}, true, "", ssl_support_t::autodetect,
       ssl_verify_mode_t::verify_none, 0},
  };
  for (const row& r : rows) {
    std::string shown;
    for (const std::string& a : r.args) shown += a + " ";
    SCOPED_TRACE(shown);
    test_support::log_capture log;
    // The row's flag goes to both calls, so that the registered options and the ones process()
    // looks for match.
    const std::optional<rpc_args> args = rpc_args::process(options(r.args, r.any_cert_option), r.any_cert_option);
    if (!r.refusal.empty()) {
      EXPECT_FALSE(args);
      EXPECT_TRUE(log.contains(r.refusal)) << log.text();
      continue;
    }
    ASSERT_TRUE(args);
    EXPECT_EQ(args->ssl_options.support_mode, r.support);
    EXPECT_EQ(args->ssl_options.verify_mode, r.verify);
    EXPECT_EQ(args->ssl_options.allowed_fingerprints.size(), r.fingerprints);
  }
  // The TLS half alone reads the same options.
  const auto ssl = rpc_args::read_ssl_options(options({"--rpc-ssl-private-key", "k.pem", "--rpc-ssl-certificate",
                                                       "c.pem"}),
                                              true);
  ASSERT_TRUE(ssl);
  EXPECT_EQ(ssl->authentication.key_file, "k.pem");
  EXPECT_EQ(ssl->authentication.certificate_file, "c.pem");
}

// The files of the TLS settings are judged before the TLS library opens
// them by their paths: what is no regular file is refused by the setting
// that names it and by what it is (a FIFO would hold the start in that
// open); a file that is not there is left to the loading, which says so.
TEST(RpcArgs, TheTlsSettingsNameRegularFilesOrAreRefusedByWhatTheyName) {
  rpc_login_env env(nullptr);
  test_support::temp_dir dir;
  test_support::write_file(dir / "key.pem", "a key");
  // Must succeed, or the path would merely be absent and count as accepted. Nothing ever writes to
  // this FIFO, so code that opened it for reading would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The text in key.pem is no real key, yet the file is expected to be taken: at this stage only
  // the kind of file is judged, not its content. The folder and the device show that the refusal
  // is not limited to FIFOs.
  const struct {
    std::string path;
    const char* kind;  // nullptr: taken
  } files[] = {
      {dir / "key.pem", nullptr},
      {dir / "absent.pem", nullptr},
      {dir / "fifo", "a FIFO"},
      {dir.path(), "a folder"},
      {"/dev/zero", "a character device"},
  };
  // Every file is tried with each option by itself, fifteen runs in all, so a check missing from
  // one option cannot hide behind another.
  for (const char* option : {"rpc-ssl-private-key", "rpc-ssl-certificate", "rpc-ssl-ca-certificates"}) {
    for (const auto& f : files) {
      SCOPED_TRACE(std::string("--") + option + " " + f.path);
      test_support::log_capture log;
      const std::optional<rpc_args> args = rpc_args::process(options({std::string("--") + option, f.path}), true);
      EXPECT_EQ(args.has_value(), f.kind == nullptr);
      if (f.kind) {
        // The line must name the path, the option and the kind, for example "the file /dev/zero
        // (--rpc-ssl-certificate) is a character device, not a regular file".
        EXPECT_TRUE(log.contains("the file " + f.path + " (--" + option + ") is " + f.kind + ", not a regular file"))
            << log.text();
      }
    }
  }
}
