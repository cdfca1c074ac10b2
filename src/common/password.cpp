#include "common/password.h"

#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <iterator>

#include "memwipe.h"

namespace tools {

namespace {

constexpr char END_OF_TRANSMISSION = 4;  // Ctrl-D
constexpr char DELETE_KEY = 127;         // sent by the backspace key

// The terminal attributes a prompt found, for the signal handler below. Only
// one prompt reads the terminal at a time.
termios g_prompt_saved_mode{};

// A stop signal that ends the process (Ctrl-C, SIGTERM at their default
// action) must not leave the operator's shell without echo: give the
// terminal back, then end by the same signal. Only async-signal-safe calls.
extern "C" void restore_terminal_and_end(int signal_number) {
  tcsetattr(STDIN_FILENO, TCSANOW, &g_prompt_saved_mode);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM};

// Puts the terminal of standard input into character mode, and stops its echo
// when hiding, for the scope's lifetime; restores the saved attributes at the
// end, also when a stop signal ends the process meanwhile. Held for the whole
// prompt rather than per character, so that keys typed ahead while the
// program is between two reads are never echoed.
class terminal_mode_scope {
 public:
  explicit terminal_mode_scope(bool hide_input) {
    if (tcgetattr(STDIN_FILENO, &m_saved) != 0) return;
    termios mode = m_saved;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    if (hide_input) mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    g_prompt_saved_mode = m_saved;
    take_ending_signals();
    m_active = tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0;
  }
  ~terminal_mode_scope() {
    if (m_active) tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
    give_back_ending_signals();
  }
  terminal_mode_scope(const terminal_mode_scope&) = delete;
  terminal_mode_scope& operator=(const terminal_mode_scope&) = delete;

 private:
  // Only signals left at their default action: a handler the program set
  // (the running node's stop request) keeps its own way.
  void take_ending_signals() {
    struct sigaction restoring {};
    restoring.sa_handler = restore_terminal_and_end;
    sigemptyset(&restoring.sa_mask);
    for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) {
      struct sigaction previous {};
      m_taken[i] = sigaction(ENDING_SIGNALS[i], nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL &&
                   sigaction(ENDING_SIGNALS[i], &restoring, nullptr) == 0;
    }
  }
  void give_back_ending_signals() {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i)
      if (m_taken[i]) sigaction(ENDING_SIGNALS[i], &fallback, nullptr);
  }

  termios m_saved{};
  bool m_active = false;
  bool m_taken[std::size(ENDING_SIGNALS)] = {};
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
