// The options every RPC server of the node shares (where it listens, who may
// use it, which browser origins may call it, how it speaks TLS, whether it
// bans misbehaving hosts) and their validation into one record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "common/command_line.h"
#include "common/password.h"
#include "net/ssl_options.h"

namespace nodara {

struct rpc_args {
  struct descriptors {
    descriptors();

    command_line::arg_descriptor<std::string> rpc_bind_ip;
    command_line::arg_descriptor<std::string> rpc_bind_ipv6_address;
    command_line::arg_descriptor<std::string> rpc_restricted_bind_ip;
    command_line::arg_descriptor<std::string> rpc_restricted_bind_ipv6_address;
    command_line::arg_descriptor<bool> rpc_use_ipv6;
    command_line::arg_descriptor<bool> rpc_ignore_ipv4;
    command_line::arg_descriptor<std::string> rpc_login;
    command_line::arg_descriptor<bool> confirm_external_bind;
    command_line::arg_descriptor<std::string> rpc_access_control_origins;
    command_line::arg_descriptor<std::string> rpc_ssl;
    command_line::arg_descriptor<std::string> rpc_ssl_private_key;
    command_line::arg_descriptor<std::string> rpc_ssl_certificate;
    command_line::arg_descriptor<std::string> rpc_ssl_ca_certificates;
    command_line::arg_descriptor<std::vector<std::string>> rpc_ssl_allowed_fingerprints;
    command_line::arg_descriptor<bool> rpc_ssl_allow_chained;
    command_line::arg_descriptor<bool> rpc_ssl_allow_any_cert;
    command_line::arg_descriptor<bool> disable_rpc_ban;
  };

  // The prompt that asks for the RPC password when "rpc-login" names only a
  // user; tests replace it.
  using password_prompt = tools::login::password_prompt;

  static const char* tr(const char* text);
  static void register_options(boost::program_options::options_description& desc, bool any_cert_option);
  // Nothing when a setting is unusable; the reason has been logged.
  static std::optional<rpc_args> process(const boost::program_options::variables_map& vm, bool any_cert_option,
                                         const password_prompt& prompt = {});
  static std::optional<lattis::net_utils::ssl_options_t> read_ssl_options(
      const boost::program_options::variables_map& vm, bool any_cert_option);

  std::string bind_ip;
  std::string bind_ipv6_address;
  std::string restricted_bind_ip;
  std::string restricted_bind_ipv6_address;
  bool use_ipv6 = false;
  bool require_ipv4 = true;
  std::vector<std::string> access_control_origins;
  std::optional<tools::login> login;
  lattis::net_utils::ssl_options_t ssl_options{{}, {}};
  bool disable_rpc_ban = false;
};

}  // namespace nodara
