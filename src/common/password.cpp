#include "common/password.h"

#include <errno.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "memwipe.h"

namespace tools {

namespace {

constexpr char END_OF_TRANSMISSION = 4;  // Ctrl-D
constexpr char DELETE_KEY = 127;         // sent by the backspace key

// Puts the terminal of standard input into character mode, and stops its echo
// when hiding, for the scope's lifetime; restores the saved attributes at the
// end. Held for the whole prompt rather than per character, so that keys
// typed ahead while the program is between two reads are never echoed.
class terminal_mode_scope {
 public:
  explicit terminal_mode_scope(bool hide_input) {
    if (tcgetattr(STDIN_FILENO, &m_saved) != 0) return;
    termios mode = m_saved;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    if (hide_input) mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    m_active = tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0;
  }
  ~terminal_mode_scope() {
    if (m_active) tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
  }
  terminal_mode_scope(const terminal_mode_scope&) = delete;
  terminal_mode_scope& operator=(const terminal_mode_scope&) = delete;

 private:
  termios m_saved{};
  bool m_active = false;
};

// A character of a password, wiped when the read ends.
struct wiped_char {
  char value = 0;
  ~wiped_char() { memwipe(&value, 1); }
};

// Reads one character from the terminal; false at end of input or on error.
bool read_terminal_char(char& c) {
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got == 1) return true;
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

// The caller holds the terminal in character mode.
bool read_password_from_terminal(lattis::wipeable_string& password, bool hide_input) {
  password.reserve(password_container::max_password_size);
  wiped_char key;
  char& c = key.value;
  while (password.size() < password_container::max_password_size) {
    if (!read_terminal_char(c) || c == END_OF_TRANSMISSION) return false;
    if (c == '\n' || c == '\r') {
      std::cout << std::endl;
      return true;
    }
    if (c == DELETE_KEY) {
      if (hide_input) {
        if (!password.empty()) password.pop_back();
      } else {
        // The terminal has echoed the key as two characters ("^?"): erase
        // them, and the character deleted when there is one.
        if (password.empty()) {
          std::cout << "\b\b  \b\b";
        } else {
          password.pop_back();
          std::cout << "\b\b\b   \b\b\b";
        }
        std::cout << std::flush;
      }
      continue;
    }
    password.push_back(c);
  }
  return true;
}

bool read_password_from_pipe(lattis::wipeable_string& password) {
  password.reserve(password_container::max_password_size);
  wiped_char key;
  char& c = key.value;
  for (std::size_t i = 0; i < password_container::max_password_size; ++i) {
    if (!std::cin.get(c)) return !std::cin.bad();  // end of input ends the password
    if (c == '\n' || c == '\r') return true;
    password.push_back(c);
  }
  return true;
}

void print_prompt(const char* message) {
  if (message != nullptr) std::cout << message << ": " << std::flush;
}

}  // namespace

password_container::password_container(std::string&& password) : m_password(std::move(password)) {}

password_container::password_container(const lattis::wipeable_string& password) : m_password(password) {}

password_container::~password_container() noexcept { m_password.clear(); }

std::optional<password_container> password_container::prompt(bool verify, const char* message, bool hide_input) {
  lattis::wipeable_string first;
  lattis::wipeable_string second;
  if (isatty(STDIN_FILENO) == 1) {
    terminal_mode_scope mode(hide_input);
    for (;;) {
      print_prompt(message);
      if (!read_password_from_terminal(first, hide_input)) return std::nullopt;
      if (!verify) break;
      std::cout << "Confirm password: " << std::flush;
      if (!read_password_from_terminal(second, hide_input)) return std::nullopt;
      if (first == second) break;
      std::cout << "Passwords do not match! Please try again." << std::endl;
      first.clear();
      second.clear();
    }
  } else if (!read_password_from_pipe(first)) {
    return std::nullopt;
  }
  return password_container(first);
}

std::optional<login> login::parse(std::string&& userpass, bool verify, const password_prompt& prompt) {
  login out;
  const std::size_t colon = userpass.find(':');
  if (colon == std::string::npos) {
    std::optional<password_container> password = prompt(verify);
    if (!password) return std::nullopt;
    out.password = std::move(*password);
    out.username = userpass;
  } else {
    out.password = password_container(lattis::wipeable_string(userpass.data() + colon + 1, userpass.size() - colon - 1));
    out.username = userpass.substr(0, colon);
  }
  password_container wipe_text(std::move(userpass));
  return out;
}

}  // namespace tools
