/*
 * Turns the parsed command line, with one fallback to the environment, into a single checked
 * record of RPC server settings, or into nothing once a setting is refused. The options are
 * registered before the parse, and the same descriptor table is built again to read the values
 * back, so names and defaults have one source. Reading goes through the addresses, then the login,
 * then the origins and last the TLS settings, and stops at the first refusal. The TLS step can
 * also be run alone. Callers must pass the same `any_cert_option` to registration and to reading.
 */
#include "rpc/rpc_args.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <locale>
#include <utility>

#include <boost/asio/ip/address.hpp>

#include "common/i18n.h"
#include "file_io_utils.h"
#include "log/escape_for_log.h"
#include "hex.h"
#include "log/misc_log_ex.h"

namespace nodara {
namespace {

constexpr const char* ARGS_LOG_CATEGORY = "default";
constexpr std::size_t FINGERPRINT_BYTES = 32;  // a SHA-256 digest

// A loopback address: all of 127.0.0.0/8, or ::1 exactly.
bool is_loopback(const boost::asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  return address.to_v6() == boost::asio::ip::address_v6::loopback();
}

// Takes address literals only: nothing is resolved, so a host name such as "localhost" gives
// nothing. The error_code overload reports a bad text without throwing.
std::optional<boost::asio::ip::address> parse_ip(const std::string& text) {
  boost::system::error_code error;
  const boost::asio::ip::address address = boost::asio::ip::make_address(text, error);
  if (error) return std::nullopt;
  return address;
}

// A bracketed IPv6 text loses its first and last character.
std::string without_brackets(std::string text) {
  // "[::1]" has 5 characters, so 3 are kept from index 1, giving "::1". The size test keeps
  // `size() - 2` from wrapping below zero on a lone "[".
  if (text.find('[') != std::string::npos && text.size() >= 2) text = text.substr(1, text.size() - 2);
  return text;
}

// `ipv6`: the option names the IPv6 address, which an IPv4 text is not (the
// server's IPv6 listener would refuse it only once it is made, and the node
// would run on without it).
bool check_address(const std::string& text, const char* option, bool must_be_loopback, bool confirmed,
                   bool ipv6 = false) {
  const std::optional<boost::asio::ip::address> address = parse_ip(text);
  // The empty case has to be tested first, since the IPv6 test dereferences the result.
  if (!address || (ipv6 && !address->is_v6())) {
    MCERROR(ARGS_LOG_CATEGORY, rpc_args::tr("Invalid IP address given for --") << option);
    return false;
  }
  if (must_be_loopback && !is_loopback(*address) && !confirmed) {
    MCERROR(ARGS_LOG_CATEGORY, "--" << option
                               << rpc_args::tr(" permits inbound unencrypted external connections. Consider SSH "
                                               "tunnel or SSL proxy instead. Override with --")
                               << "confirm-external-bind");
    return false;
  }
  return true;
}

// Strips white space from both ends by the classic locale, so the result does not depend on the
// locale the process has set. For an all-blank text `begin` runs up to `end`, the second loop does
// nothing and the result is empty.
std::string trim_classic(const std::string& text) {
  const std::locale& classic = std::locale::classic();
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(text[begin], classic)) ++begin;
  while (end > begin && std::isspace(text[end - 1], classic)) --end;
  return text.substr(begin, end - begin);
}

// Cuts at each comma and trims the pieces: "a, b" gives "a" and "b". Empty pieces are kept, so
// "a," gives "a" and "", and an empty text gives one empty entry, which is why the caller tests
// for empty text beforehand.
std::vector<std::string> split_origins(const std::string& text) {
  std::vector<std::string> origins;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // Without a further comma, `comma - start` is a huge count, which substr cuts down to the rest
    // of the text.
    origins.push_back(trim_classic(text.substr(start, comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return origins;
}

// Decodes every fingerprint first. A text that is not hexadecimal is refused
// here, naming the option and the value, rather than ending start-up with the
// decoder's bare message.
std::optional<std::vector<std::vector<std::uint8_t>>> decode_fingerprints(const std::vector<std::string>& texts) {
  // An empty list of texts yields an engaged but empty result, which the caller must tell apart
  // from the nullopt of a refusal.
  std::vector<std::vector<std::uint8_t>> fingerprints;
  for (const std::string& text : texts) {
    try {
      fingerprints.push_back(lattis::hex::decode_to_vector(text));
    } catch (const std::exception& e) {
      MCERROR(ARGS_LOG_CATEGORY, "Invalid value for --rpc-ssl-allowed-fingerprints: "
                                << lattis::escape_for_log(text) << " (" << e.what() << ")");
      return std::nullopt;
    }
  }
  // Lengths are judged only after every text has decoded, so a later non-hexadecimal text is
  // reported ahead of an earlier one of the wrong length. Passing takes 64 hexadecimal digits, two
  // for each of the 32 bytes.
  for (const std::vector<std::uint8_t>& fingerprint : fingerprints) {
    if (fingerprint.size() != FINGERPRINT_BYTES) {
      MCERROR(ARGS_LOG_CATEGORY, "SHA-256 fingerprint should be 32 bytes long.");
      return std::nullopt;
    }
  }
  return fingerprints;
}

// The TLS library opens the files of the TLS settings by their paths; each
// is judged first, opened without blocking: a FIFO would hold the start in
// the library's open, a device would be read as a file. A file that is not
// there is left to the loading, which names what is missing.
bool ssl_file_usable(const std::string& path, const char* option) {
  // An empty path means the option names no file, so there is nothing to judge.
  if (path.empty()) return true;
  const lattis::file_io::judged_file file(path, O_RDONLY);
  using verdict = lattis::file_io::judged_file::verdict;
  if (file.judged() == verdict::regular || file.judged() == verdict::missing) return true;
  MCERROR(ARGS_LOG_CATEGORY, lattis::file_io::file_refusal("file", path, option, file.why_not()));
  return false;
}

// Chooses how peers are verified first, then whether TLS is used, then attaches the key and
// certificate paths. Nothing is returned if a fingerprint, the mode text or one of the files is
// refused.
std::optional<lattis::net_utils::ssl_options_t> do_process_ssl(const boost::program_options::variables_map& vm,
                                                               const rpc_args::descriptors& arg,
                                                               bool any_cert_option) {
  using lattis::net_utils::ssl_options_t;
  using lattis::net_utils::ssl_support_t;
  using lattis::net_utils::ssl_verify_mode_t;
  ssl_options_t options{{}, {}};
  options.support_mode = ssl_support_t::enabled;
  options.verify_mode = ssl_verify_mode_t::verify_system_ca;
  bool forced = false;

  // The option is registered only when `any_cert_option` is set, so the flag is tested before the
  // value is read. Taking this branch leaves the fingerprints undecoded and the CA path out of the
  // options, while "rpc-ssl" still picks the mode.
  if (any_cert_option && command_line::get_arg(vm, arg.rpc_ssl_allow_any_cert)) {
    options.verify_mode = ssl_verify_mode_t::verify_none;
  } else {
    const std::string ca_path = command_line::get_arg(vm, arg.rpc_ssl_ca_certificates);
    std::optional<std::vector<std::vector<std::uint8_t>>> fingerprints =
        decode_fingerprints(command_line::get_arg(vm, arg.rpc_ssl_allowed_fingerprints));
    if (!fingerprints) return std::nullopt;
    if (!fingerprints->empty() || !ca_path.empty()) {
      // This replaces the whole object, including both modes set above. Anything that must
      // survive, such as the chained mode and the key and certificate paths, has to be assigned
      // after it.
      options = ssl_options_t{std::move(*fingerprints), ca_path};
      if (command_line::get_arg(vm, arg.rpc_ssl_allow_chained))
        options.verify_mode = ssl_verify_mode_t::verify_user_ca;
      forced = true;
    }
  }

  // Fingerprints or a CA file always mean TLS, whatever "rpc-ssl" says.
  if (!forced) {
    const std::string mode = command_line::get_arg(vm, arg.rpc_ssl);
    const std::optional<ssl_support_t> support = lattis::net_utils::parse_ssl_support(mode);
    if (!support) {
      MCERROR(ARGS_LOG_CATEGORY, "Invalid argument for " << arg.rpc_ssl.name);
      return std::nullopt;
    }
    // Replaces the `enabled` set at the top, so with no TLS option given the mode is that of the
    // default text "autodetect".
    options.support_mode = *support;
  }
  options.authentication.key_file = command_line::get_arg(vm, arg.rpc_ssl_private_key);
  options.authentication.certificate_file = command_line::get_arg(vm, arg.rpc_ssl_certificate);
  // Read again because the earlier copy lives only in the other branch: the CA file is judged even
  // when any certificate is accepted.
  const std::string ca_path = command_line::get_arg(vm, arg.rpc_ssl_ca_certificates);
  // The judging stops at the first unusable file, so one start logs at most one of the three.
  if (!ssl_file_usable(options.authentication.key_file, arg.rpc_ssl_private_key.name) ||
      !ssl_file_usable(options.authentication.certificate_file, arg.rpc_ssl_certificate.name) ||
      !ssl_file_usable(ca_path, arg.rpc_ssl_ca_certificates.name))
    return std::nullopt;
  return options;
}

// The prompt `process` falls back on when its caller supplies none.
std::optional<tools::password_container> terminal_prompt(bool verify) {
  return tools::password_container::prompt(verify, "RPC server password", true);
}

}  // namespace

// Looks the text up under the context "nodara::rpc_args", so translations of these messages must
// be filed under that name.
const char* rpc_args::tr(const char* text) { return i18n_translate(text, "nodara::rpc_args"); }

// All four addresses default to loopback, so a server is reachable from outside only when an
// option says so. The initialisers follow the order in which the members are declared, which is
// the order they are run in.
rpc_args::descriptors::descriptors()
    : rpc_bind_ip{"rpc-bind-ip", tr("Specify IP to bind RPC server"), "127.0.0.1"},
      rpc_bind_ipv6_address{"rpc-bind-ipv6-address", tr("Specify IPv6 address to bind RPC server"), "::1"},
      rpc_restricted_bind_ip{"rpc-restricted-bind-ip", tr("Specify IP to bind restricted RPC server"), "127.0.0.1"},
      rpc_restricted_bind_ipv6_address{"rpc-restricted-bind-ipv6-address",
                                       tr("Specify IPv6 address to bind restricted RPC server"), "::1"},
      rpc_use_ipv6{"rpc-use-ipv6", tr("Allow IPv6 for RPC"), false},
      rpc_ignore_ipv4{"rpc-ignore-ipv4", tr("Ignore unsuccessful IPv4 bind for RPC"), false},
      rpc_login{"rpc-login", tr("Specify username[:password] required for RPC server"), "", true},
      confirm_external_bind{"confirm-external-bind", tr("Confirm rpc-bind-ip value is NOT a loopback (local) IP"),
                            false},
      rpc_access_control_origins{"rpc-access-control-origins",
                                 tr("Specify a comma separated list of origins to allow cross origin resource sharing"),
                                 ""},
      rpc_ssl{"rpc-ssl", tr("Enable SSL on RPC connections: enabled|disabled|autodetect"), "autodetect"},
      rpc_ssl_private_key{"rpc-ssl-private-key", tr("Path to a PEM format private key"), ""},
      rpc_ssl_certificate{"rpc-ssl-certificate", tr("Path to a PEM format certificate"), ""},
      rpc_ssl_ca_certificates{"rpc-ssl-ca-certificates",
                              tr("Path to file containing concatenated PEM format certificate(s) to replace system "
                                 "CA(s)."),
                              ""},
      rpc_ssl_allowed_fingerprints{"rpc-ssl-allowed-fingerprints", tr("List of certificate fingerprints to allow"),
                                   {}},
      rpc_ssl_allow_chained{"rpc-ssl-allow-chained",
                            tr("Allow user (via --rpc-ssl-certificates) chain certificates"), false},
      rpc_ssl_allow_any_cert{"rpc-ssl-allow-any-cert", tr("Allow any peer certificate"), false},
      disable_rpc_ban{"disable-rpc-ban", tr("Do not ban hosts on RPC errors"), false} {}

void rpc_args::register_options(boost::program_options::options_description& desc, bool any_cert_option) {
  const descriptors arg{};
  command_line::add_arg(desc, arg.rpc_bind_ip);
  command_line::add_arg(desc, arg.rpc_bind_ipv6_address);
  command_line::add_arg(desc, arg.rpc_restricted_bind_ip);
  command_line::add_arg(desc, arg.rpc_restricted_bind_ipv6_address);
  command_line::add_arg(desc, arg.rpc_use_ipv6);
  command_line::add_arg(desc, arg.rpc_ignore_ipv4);
  command_line::add_arg(desc, arg.rpc_login);
  command_line::add_arg(desc, arg.confirm_external_bind);
  command_line::add_arg(desc, arg.rpc_access_control_origins);
  command_line::add_arg(desc, arg.rpc_ssl);
  command_line::add_arg(desc, arg.rpc_ssl_private_key);
  command_line::add_arg(desc, arg.rpc_ssl_certificate);
  command_line::add_arg(desc, arg.rpc_ssl_ca_certificates);
  command_line::add_arg(desc, arg.rpc_ssl_allowed_fingerprints);
  command_line::add_arg(desc, arg.rpc_ssl_allow_chained);
  command_line::add_arg(desc, arg.disable_rpc_ban);
  // Offered only to callers that ask for it; the TLS step reads it under the same condition.
  if (any_cert_option) command_line::add_arg(desc, arg.rpc_ssl_allow_any_cert);
}

std::optional<rpc_args> rpc_args::process(const boost::program_options::variables_map& vm, bool any_cert_option,
                                          const password_prompt& prompt) {
  const descriptors arg{};
  rpc_args config;
  config.bind_ip = command_line::get_arg(vm, arg.rpc_bind_ip);
  config.bind_ipv6_address = command_line::get_arg(vm, arg.rpc_bind_ipv6_address);
  config.restricted_bind_ip = command_line::get_arg(vm, arg.rpc_restricted_bind_ip);
  config.restricted_bind_ipv6_address = command_line::get_arg(vm, arg.rpc_restricted_bind_ipv6_address);
  config.use_ipv6 = command_line::get_arg(vm, arg.rpc_use_ipv6);
  // The option is phrased as ignoring a failed IPv4 bind and the record as requiring it, hence the
  // negation.
  config.require_ipv4 = !command_line::get_arg(vm, arg.rpc_ignore_ipv4);
  config.disable_rpc_ban = command_line::get_arg(vm, arg.disable_rpc_ban);
  const bool confirmed = command_line::get_arg(vm, arg.confirm_external_bind);

  // An address given as empty text skips the check and stays empty in the record.
  if (!config.bind_ip.empty() && !check_address(config.bind_ip, arg.rpc_bind_ip.name, true, confirmed))
    return std::nullopt;
  if (!config.bind_ipv6_address.empty()) {
    // The brackets go before the check, since the address parser takes the bare form, and the
    // record keeps that form too.
    config.bind_ipv6_address = without_brackets(config.bind_ipv6_address);
    if (!check_address(config.bind_ipv6_address, arg.rpc_bind_ipv6_address.name, true, confirmed, true /*ipv6*/))
      return std::nullopt;
  }
  // Loopback is not demanded of the restricted server, so it may listen on an outside address
  // without "confirm-external-bind"; only the syntax is checked.
  if (!config.restricted_bind_ip.empty() &&
      !check_address(config.restricted_bind_ip, arg.rpc_restricted_bind_ip.name, false, confirmed))
    return std::nullopt;
  if (!config.restricted_bind_ipv6_address.empty()) {
    config.restricted_bind_ipv6_address = without_brackets(config.restricted_bind_ipv6_address);
    if (!check_address(config.restricted_bind_ipv6_address, arg.rpc_restricted_bind_ipv6_address.name, false,
                       confirmed, true /*ipv6*/))
      return std::nullopt;
  }

  std::optional<std::string> login_text;
  // The command line wins: the environment is consulted only when "rpc-login" was not given.
  if (command_line::has_arg(vm, arg.rpc_login)) {
    login_text = command_line::get_arg(vm, arg.rpc_login);
  } else {
    const char* env = std::getenv("RPC_LOGIN");
    // getenv gives null for an unset variable, so that is tested before the first character. A
    // variable set to nothing counts as unset, and the login then stays empty.
    if (env != nullptr && *env != '\0') login_text = std::string(env);
  }
  if (login_text) {
    config.login = tools::login::parse(std::move(*login_text), true, prompt ? prompt : terminal_prompt);
    if (!config.login) return std::nullopt;
    // A login can parse and still have no user name; it is refused here rather than stored.
    if (config.login->username.empty()) {
      MCERROR(ARGS_LOG_CATEGORY, tr("Username specified with --") << arg.rpc_login.name << tr(" cannot be empty"));
      return std::nullopt;
    }
  }

  const std::string origins = command_line::get_arg(vm, arg.rpc_access_control_origins);
  // Without this test an unset option would store one empty origin instead of an empty list.
  if (!origins.empty()) config.access_control_origins = split_origins(origins);

  std::optional<lattis::net_utils::ssl_options_t> ssl = do_process_ssl(vm, arg, any_cert_option);
  if (!ssl) return std::nullopt;
  config.ssl_options = std::move(*ssl);
  return config;
}

// For callers that need the TLS settings alone: the same checks and log messages as in `process`,
// with addresses, login and origins left unread.
std::optional<lattis::net_utils::ssl_options_t> rpc_args::read_ssl_options(
    const boost::program_options::variables_map& vm, bool any_cert_option) {
  const descriptors arg{};
  return do_process_ssl(vm, arg, any_cert_option);
}

}  // namespace nodara
