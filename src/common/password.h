// Passwords typed at the terminal or piped into standard input, and logins
// given as "user:password". Passwords live only in wiped strings; at most
// 1024 bytes are read.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "wipeable_string.h"

namespace tools {

class password_container {
 public:
  static constexpr std::size_t max_password_size = 1024;

  password_container() noexcept = default;
  // Copies the bytes; the source string is wiped and emptied.
  explicit password_container(std::string&& password);
  explicit password_container(const lattis::wipeable_string& password);
  password_container(password_container&&) noexcept = default;
  password_container& operator=(password_container&&) noexcept = default;
  password_container(const password_container&) = delete;
  password_container& operator=(const password_container&) = delete;
  ~password_container() noexcept;

  bool empty() const noexcept { return m_password.empty(); }
  const lattis::wipeable_string& password() const noexcept { return m_password; }

  // At a terminal: prints "<message>: " (when a message is given), reads a
  // password (not echoed when hide_input), and with verify asks again with
  // "Confirm password: " until both match. From piped input: reads one line
  // silently. Empty on a failed read or end of input at the terminal.
  static std::optional<password_container> prompt(bool verify, const char* message = "Password",
                                                  bool hide_input = true);

 private:
  lattis::wipeable_string m_password;
};

struct login {
  // Asks for a password given the verify flag; empty when none was given.
  using password_prompt = std::function<std::optional<password_container>(bool verify)>;

  login() = default;
  login(std::string username_, password_container password_)
      : username(std::move(username_)), password(std::move(password_)) {}

  // "user:password" splits at the first colon (the password may hold more);
  // without a colon the whole text is the user name and the password comes
  // from `prompt`. The text is wiped once taken over. Empty when the prompt
  // gives nothing (the text is then left as it was).
  static std::optional<login> parse(std::string&& userpass, bool verify, const password_prompt& prompt);

  std::string username;
  password_container password;
};

}  // namespace tools
