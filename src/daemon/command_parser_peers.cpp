// The argument parsing of the peer-list, limit, peer-count, ban, mining and
// bootstrap-daemon commands.
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "common/command_line.h"
#include "common/dns_utils.h"
#include "common/password.h"
#include "common/readline_buffer.h"
#include "common/scoped_message_writer.h"
#include "common/util.h"
#include "daemon/command_parser_executor.h"
#include "daemon/command_parser_text.h"
#include "file_io_utils.h"
#include "log/misc_log_ex.h"
#include "net/parse.h"
#include "nodara_basic/nodara_basic_impl.h"

namespace daemonize {

namespace {

using namespace console_words;

// Without a duration, a ban lasts a day.
constexpr std::uint32_t DEFAULT_BAN_SECONDS = 86400;

bool read_flag(const std::string& word, bool& value) {
  if (word == "true" || word == "1" || command_line::is_yes(word)) {
    value = true;
    return true;
  }
  if (word == "false" || word == "0" || command_line::is_no(word)) {
    value = false;
    return true;
  }
  return false;
}

bool address_of_any_network(const std::string& text, nodara::address_parse_info& info, nodara::network_type& nettype) {
  for (const nodara::network_type candidate : {nodara::MAINNET, nodara::TESTNET, nodara::STAGENET}) {
    if (nodara::get_account_address_from_str(info, candidate, text)) {
      nettype = candidate;
      return true;
    }
  }
  return false;
}

// Trims white space at both ends after dropping a "#" comment.
std::string ban_list_entry(std::string line) {
  const std::size_t comment = line.find('#');
  if (comment != std::string::npos) line.erase(comment);
  const char* blanks = " \t\r\n\v\f";
  const std::size_t begin = line.find_first_not_of(blanks);
  if (begin == std::string::npos) return std::string();
  const std::size_t end = line.find_last_not_of(blanks);
  return line.substr(begin, end - begin + 1);
}

}  // namespace

bool t_command_parser_executor::print_peer_list(const words& args) {
  if (args.size() > 3) {
    too_many();
    return true;
  }
  bool white = false;
  bool gray = false;
  bool pruned = false;
  bool publicrpc = false;
  std::uint64_t limit = 0;
  for (const auto& word : args) {
    if (word == "white") {
      white = true;
    } else if (word == "gray") {
      gray = true;
    } else if (word == "pruned") {
      pruned = true;
    } else if (word == "publicrpc") {
      publicrpc = true;
    } else if (!read_strict64(word, limit)) {
      unexpected(word);
      return true;
    }
  }
  const bool show_white = white || !gray;
  const bool show_gray = gray || !white;
  return m_runner.print_peer_list(show_white, show_gray, static_cast<std::size_t>(limit), pruned, publicrpc);
}

namespace {

// The value of a limit word; false once the failure is printed.
bool read_limit(const std::vector<std::string>& args, std::int64_t& value) {
  if (read_leading64(args[0], value)) return true;
  syntax("Failed to parse limit.");
  return false;
}

}  // namespace

bool t_command_parser_executor::set_limit(const words& args) {
  if (args.size() > 1) {
    too_many();
    return true;
  }
  if (args.empty()) return m_runner.get_limit();
  std::int64_t value = 0;
  if (!read_limit(args, value)) return true;
  return m_runner.set_limit(value, value);
}

bool t_command_parser_executor::set_limit_up(const words& args) {
  if (args.size() > 1) {
    too_many();
    return true;
  }
  if (args.empty()) return m_runner.get_limit_up();
  std::int64_t value = 0;
  if (!read_limit(args, value)) return true;
  return m_runner.set_limit(0, value);
}

bool t_command_parser_executor::set_limit_down(const words& args) {
  if (args.size() > 1) {
    too_many();
    return true;
  }
  if (args.empty()) return m_runner.get_limit_down();
  std::int64_t value = 0;
  if (!read_limit(args, value)) return true;
  return m_runner.set_limit(value, 0);
}

bool t_command_parser_executor::out_peers(const words& args) {
  if (args.empty()) return m_runner.out_peers(false, 0);
  std::int32_t limit = 0;
  if (!read_leading32(args[0], limit)) {
    MCERROR("daemon", "stoi exception");
    syntax("Failed to parse number.");
    return true;
  }
  return m_runner.out_peers(true, static_cast<std::uint32_t>(limit));
}

bool t_command_parser_executor::in_peers(const words& args) {
  if (args.empty()) return m_runner.in_peers(false, 0);
  std::int32_t limit = 0;
  if (!read_leading32(args[0], limit)) {
    MCERROR("daemon", "stoi exception");
    say("Invalid syntax: Failed to parse number.");
    return true;
  }
  return m_runner.in_peers(true, static_cast<std::uint32_t>(limit));
}

bool t_command_parser_executor::ban(const words& args) {
  std::uint32_t seconds = DEFAULT_BAN_SECONDS;
  if (args.size() == 2) {
    std::int32_t given = 0;
    if (!read_leading32(args[1], given)) {
      syntax("Failed to parse seconds.");
      return true;
    }
    if (given <= 0) {
      say("Seconds must be greater than 0.");
      return true;
    }
    seconds = static_cast<std::uint32_t>(given);
  } else if (args.size() != 1) {
    syntax("Expects one or two parameters.");
    return true;
  }
  if (!args[0].empty() && args[0][0] == '@') return ban_from_file(args[0].substr(1), seconds);
  return m_runner.ban(args[0], seconds);
}

bool t_command_parser_executor::ban_from_file(const std::string& path, std::uint32_t seconds) {
  if (const std::error_code unfound = tools::find_path_error(path)) {
    say("Can't find ban list file " + path + " - " + unfound.message());
    return true;
  }
  bool all_banned = true;
  try {
    // Read whole first: a folder or a file this user may not read would
    // otherwise read as an empty list, banning nothing and saying so nowhere.
    std::string text;
    if (!lattis::file_io::load_file_to_string(path, text))
      throw std::runtime_error("Failed to read ban list file " + path);
    std::istringstream file(text);
    std::string line;
    while (std::getline(file, line)) {
      const std::string entry = ban_list_entry(line);
      if (entry.empty()) continue;
      if (const auto subnet = net::parse_ipv4_subnet(entry, false)) {
        all_banned = m_runner.ban(subnet->host_str(), seconds) && all_banned;
        continue;
      }
      const auto address = net::parse_network_address(entry, 0);
      if (!address) {
        say("Invalid IP address or IPv4 subnet: " + entry);
        continue;
      }
      all_banned = m_runner.ban(address->host_str(), seconds) && all_banned;
    }
  } catch (const std::exception& e) {
    say(std::string("Error loading ban list: ") + e.what());
    return false;
  }
  return all_banned;
}

bool t_command_parser_executor::unban(const words& args) {
  if (args.size() != 1) {
    one_parameter();
    return true;
  }
  return m_runner.unban(args[0]);
}

bool t_command_parser_executor::banned(const words& args) {
  if (args.size() != 1) {
    one_parameter();
    return true;
  }
  return m_runner.banned(args[0]);
}

bool t_command_parser_executor::start_mining(const words& args) {
  if (args.empty()) {
    at_least_one();
    return true;
  }
  nodara::address_parse_info info;
  nodara::network_type nettype = nodara::MAINNET;
  if (!address_of_any_network(args[0], info, nettype)) {
    bool dnssec_valid = false;
    const std::string resolved = tools::dns_utils::get_account_address_as_str_from_url(
        args[0], dnssec_valid,
        [](const std::string&, const std::vector<std::string>& addresses, bool valid) {
          return valid && !addresses.empty() ? addresses[0] : std::string();
        });
    if (!address_of_any_network(resolved, info, nettype)) {
      syntax("Target account address has wrong format.");
      return true;
    }
  }
  if (info.is_subaddress) {
    tools::fail_msg_writer() << "subaddress for mining reward is not yet supported!";
    return true;
  }
  if (nettype == nodara::TESTNET || nettype == nodara::STAGENET) {
    say(std::string("Mining to a ") + (nettype == nodara::TESTNET ? "testnet" : "stagenet") +
        " address, make sure this is intentional!");
  }
  if (args.size() > 4) {
    too_many();
    return true;
  }
  bool ignore_battery = false;
  bool do_background_mining = false;
  if ((args.size() == 4 && !read_flag(args[3], ignore_battery)) ||
      (args.size() >= 3 && !read_flag(args[2], do_background_mining))) {
    syntax("Invalid combination of parameters.");
    return true;
  }
  std::uint64_t threads = 1;
  if (args.size() >= 2) {
    if (args[1] == "auto" || args[1] == "autodetect") {
      threads = 0;
    } else if (!read_strict64(args[1], threads) || threads == 0) {
      threads = 1;
    }
  }
  m_runner.start_mining(info.address, threads, nettype, do_background_mining, ignore_battery);
  return true;
}

bool t_command_parser_executor::set_bootstrap_daemon(const words& args) {
  std::string address;
  std::string username;
  std::string password;
  std::string proxy;
  const bool is_auto = !args.empty() && args[0] == "auto";
  const bool is_none = !args.empty() && args[0] == "none";
  if (args.empty() || args.size() > 4 || (is_auto && args.size() > 2) || (is_none && args.size() > 1)) {
    syntax("Wrong number of parameters.");
    return true;
  }
  if (!is_none) address = args[0];
  if (args.size() == 2) proxy = args[1];
  if (args.size() >= 3) {
    username = args[1];
    password = args[2];
  }
  if (args.size() == 4) proxy = args[3];
  if (args.size() >= 3 && password == ASK_PASSWORD_WORD) {
    // Asked here, so that the password stands in no argument list, history
    // or log; at a terminal it is not echoed.
    std::optional<tools::password_container> typed;
    {
      rdln::readline_pause_guard pause;
      typed = tools::password_container::prompt(false, "Bootstrap daemon password");
    }
    if (!typed) {
      tools::fail_msg_writer() << "Failed to obtain password";
      return true;
    }
    password.assign(typed->password().data(), typed->password().size());
  }
  const bool result = m_runner.set_bootstrap_daemon(address, username, password, proxy);
  std::fill(password.begin(), password.end(), '\0');
  return result;
}

}  // namespace daemonize
