/*
 * Runs an interactive console with two threads: a reader thread takes lines from a descriptor, and
 * a console thread prompts, waits for a line and dispatches it. They meet in async_stdin_reader,
 * where read_line posts a request and reader_loop publishes the outcome, so input is taken only on
 * demand. command_handler splits a line and calls the callback registered for its first word.
 * console_handlers_binder joins both parts and owns the console thread.
 */
#include "console_handler.h"

#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <locale>

#include "log/escape_for_log.h"
#include "log/misc_log_ex.h"

namespace lattis {

namespace {

constexpr const char* LOG_CATEGORY = "console_handler";
// The longest wait for input between checks of the running flag.
constexpr long INPUT_POLL_MICROSECONDS = 100 * 1000;
constexpr std::size_t READ_CHUNK = 4096;

std::string trim_space_class(const std::string& text) {
  // The classic locale keeps the trimming independent of the program's global locale.
  const std::locale& loc = std::locale::classic();
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(text[begin], loc)) ++begin;
  while (end > begin && std::isspace(text[end - 1], loc)) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

// Keeps unread text in m_pending between calls. Input "ab\ncd" gives "ab" now and leaves "cd" for
// the next newline; if the input ends first, "cd" is still returned as a last line, and the call
// after it reports end_of_input.
line_editor::status plain_line_editor::get_line(std::string& line) {
  for (;;) {
    const std::size_t end = m_pending.find('\n');
    if (end != std::string::npos) {
      line = m_pending.substr(0, end);
      m_pending.erase(0, end + 1);
      return status::line_ready;
    }
    if (m_ended) {
      if (m_pending.empty()) return status::end_of_input;
      line.swap(m_pending);
      m_pending.clear();
      return status::line_ready;
    }
    char chunk[READ_CHUNK];
    const ssize_t got = ::read(m_fd, chunk, sizeof(chunk));
    // An interrupted read or one without data is no end, so the caller may try again; other errors
    // count as the end of input.
    if (got < 0) return errno == EINTR || errno == EAGAIN ? status::no_line : status::end_of_input;
    if (got == 0) {
      m_ended = true;
      continue;
    }
    m_pending.append(chunk, static_cast<std::size_t>(got));
    // Bounds the memory while no newline arrives: text past MAX_LINE is dropped, and the next
    // newline still ends the line.
    if (m_pending.size() > MAX_LINE && m_pending.find('\n') == std::string::npos) m_pending.resize(MAX_LINE);
    // Returns instead of reading again, because a second read could block and keep the caller from
    // checking its running flag.
    if (m_pending.find('\n') == std::string::npos) return status::no_line;
  }
}

// Splits at runs of spaces only, and can return empty words: "a  b" gives "a" and "b", "a " gives
// "a" and "", and an empty line gives one empty word.
std::vector<std::string> split_command_line(const std::string& line) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (;;) {
    const std::size_t blank = line.find(' ', start);
    if (blank == std::string::npos) {
      words.push_back(line.substr(start));
      return words;
    }
    words.push_back(line.substr(start, blank - start));
    start = line.find_first_not_of(' ', blank);
    if (start == std::string::npos) {
      words.emplace_back();
      return words;
    }
  }
}

command_handler::command_handler(std::function<void(const std::string&)> completion)
    : m_unknown_handler([](const std::vector<std::string>&) { return false; }),
      m_empty_handler([] { return true; }),
      m_completion(std::move(completion)) {}

void command_handler::add_command(const std::string& name, callback cb, const std::string& usage,
                                  const std::string& description) {
  auto& entry = m_commands[name];
  entry.first = std::move(cb);
  // Without a description, the name serves as the usage and the usage text as the description.
  // Adding a name again replaces its earlier entry.
  if (description.empty()) {
    entry.second = {name, usage};
  } else {
    entry.second = {usage, description};
  }
  if (m_completion) m_completion(name);
}

void command_handler::set_unknown_command_handler(std::function<bool(const std::vector<std::string>&)> handler) {
  m_unknown_handler = std::move(handler);
}

void command_handler::set_empty_command_handler(std::function<bool()> handler) {
  m_empty_handler = std::move(handler);
}

bool command_handler::process_command_line(const std::string& line) {
  return process_command(split_command_line(line));
}

bool command_handler::process_command(const std::vector<std::string>& words) {
  // split_command_line turns an empty line into one empty word, so that form is tested besides an
  // empty list.
  if (words.empty() || (words.size() == 1 && words[0].empty())) return m_empty_handler();
  const auto found = m_commands.find(words[0]);
  if (found == m_commands.end()) return m_unknown_handler(words);
  const std::vector<std::string> args(words.begin() + 1, words.end());
  // The callback gets the words after the command name. Its false looks the same to run_once as an
  // unknown command, so that message is printed for it too.
  return found->second.first(args);
}

std::string command_handler::usage_lines() const {
  std::string lines;
  for (const auto& entry : m_commands) lines += entry.second.second.first + "\n";
  return lines;
}

std::pair<std::string, std::string> command_handler::documentation(const std::vector<std::string>& words) const {
  if (words.empty()) return {};
  const auto found = m_commands.find(words[0]);
  if (found == m_commands.end()) return {};
  return found->second.second;
}

// A command matches if every keyword occurs, case included, in its usage or its description. Empty
// keywords are skipped, so an empty list matches all commands.
std::vector<std::string> command_handler::matching_commands(const std::vector<std::string>& keywords) const {
  std::vector<std::string> names;
  for (const auto& entry : m_commands) {
    const auto& [usage, description] = entry.second.second;
    bool all = true;
    for (const auto& keyword : keywords) {
      if (keyword.empty()) continue;
      if (usage.find(keyword) == std::string::npos && description.find(keyword) == std::string::npos) {
        all = false;
        break;
      }
    }
    if (all) names.push_back(entry.first);
  }
  return names;
}

async_stdin_reader::async_stdin_reader(std::unique_ptr<line_editor> editor, int fd)
    : m_editor(std::move(editor)), m_fd(fd) {
  m_editor->start();
  // Started in the constructor body, when the members that reader_loop uses are already built.
  m_reader_thread = std::thread([this] { reader_loop(); });
}

async_stdin_reader::~async_stdin_reader() {
  try {
    stop();
  } catch (const std::exception&) {
    // A self-join is refused; the thread ends on its own.
  }
}

// Accepts one request at a time: false means that the reader has stopped or that an earlier
// request has not been picked up yet.
bool async_stdin_reader::request_line() {
  scoped_lock lock(m_request_lock);
  if (!m_reader_running.load() || m_request_pending) return false;
  m_request_pending = true;
  m_request_signal.notify_one();
  return true;
}

bool async_stdin_reader::read_line(std::string& line) {
  // After the end of input the reader thread is gone and would not answer, so no request is made.
  if (at_end_of_input() || !request_line()) return false;
  scoped_lock lock(m_response_lock);
  m_response_signal.wait(lock, [this] {
    m_response_lock.assert_held();  // the wait tests its condition with the lock taken again
    return m_status != state::waiting;
  });
  const bool ok = m_status == state::line_ready;
  if (ok) line = m_last_line;
  // A line or an error is used up by this call. The two final states stay, so that later calls do
  // not wait for a reader that has ended.
  if (m_status != state::stopped && m_status != state::end_of_input) m_status = state::waiting;
  return ok;
}

bool async_stdin_reader::at_end_of_input() {
  scoped_lock lock(m_response_lock);
  return m_status == state::end_of_input;
}

void async_stdin_reader::stop() {
  scoped_lock stopping(m_stop_lock);
  // A repeated call finds the flag already cleared and returns.
  if (!m_reader_running.load()) return;
  {
    // The flag changes under the request lock so that the reader cannot test it, miss the signal
    // and then sleep for good.
    scoped_lock lock(m_request_lock);
    m_reader_running = false;
    m_request_signal.notify_one();
  }
  // Joined after the request lock is released, since the reader needs that lock to wake up and
  // leave.
  if (m_reader_thread.joinable()) m_reader_thread.join();
  // A console waiting for a line that will never come is released.
  {
    scoped_lock lock(m_response_lock);
    // Only a waiting state is replaced; a line or an end of input that was already published is
    // kept.
    if (m_status == state::waiting) m_status = state::stopped;
    m_response_signal.notify_all();
  }
  // Comes after the join because the reader thread uses the editor until it ends.
  m_editor->stop();
}

async_stdin_reader::state async_stdin_reader::wait_for_input() {
  // select changes the set and may change the timeout, so both are rebuilt each round. A cleared
  // running flag is noticed after about 100 ms at the latest.
  while (m_reader_running.load()) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(m_fd, &readable);
    timeval timeout{0, INPUT_POLL_MICROSECONDS};
    const int ready = ::select(m_fd + 1, &readable, nullptr, nullptr, &timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return state::read_error;
    }
    if (ready > 0) return state::line_ready;
  }
  return state::stopped;
}

void async_stdin_reader::reader_loop() {
  for (;;) {
    {
      scoped_lock lock(m_request_lock);
      m_request_signal.wait(lock, [this] {
        m_request_lock.assert_held();  // the wait tests its condition with the lock taken again
        return m_request_pending || !m_reader_running.load();
      });
      // Woken without a request means that the reader is being stopped.
      if (!m_request_pending) return;
      m_request_pending = false;
    }
    std::string line;
    state outcome = state::waiting;
    bool ended = false;
    while (outcome == state::waiting) {
      // An editor that already holds a line is asked directly: text taken from the descriptor
      // earlier would not make select report it as readable.
      outcome = m_editor->line_buffered() ? state::line_ready : wait_for_input();
      if (outcome != state::line_ready) break;
      const line_editor::status got = m_editor->get_line(line);
      if (got == line_editor::status::end_of_input) {
        ended = true;
        break;
      }
      // An incomplete line sends the loop back to waiting for input under the same request.
      if (got == line_editor::status::no_line) outcome = state::waiting;
    }
    scoped_lock lock(m_response_lock);
    if (ended) {
      m_status = state::end_of_input;
      m_response_signal.notify_all();
      return;
    }
    // A line that completes while the reader is being stopped is discarded.
    if (m_reader_running.load()) {
      m_last_line = std::move(line);
      m_status = outcome;
    } else {
      m_status = state::stopped;
    }
    m_response_signal.notify_all();
  }
}

// \001 and \002 are readline's marks for characters that take no room on screen; without them it
// would misjudge the length of the prompt. The added colour code also means that back() has a
// character to look at when text is empty.
std::string decorate_prompt(const std::string& text) {
  std::string shown = "\001\033[1;33m\002" + text;
  if (shown.back() != ' ') shown += ' ';
  return shown + "\001\033[0m\002";
}

async_console_handler::async_console_handler(std::unique_ptr<line_editor> editor, int fd)
    : m_reader(std::move(editor), fd) {}

void async_console_handler::show_prompt() {
  const std::string text = m_prompt ? m_prompt() : std::string();
  if (text.empty()) return;
  m_reader.editor().set_prompt(decorate_prompt(text));
}

// Handles one line and returns false when the loop should end: after a stop, at the end of input,
// or on an undispatched "exit" or "q".
bool async_console_handler::run_once(const std::string& usage,
                                     const std::function<bool(const std::string&)>& dispatch) {
  show_prompt();
  std::string command;
  const bool read = m_reader.read_line(command);
  // Checked before the outcome of the read, because a stop also makes read_line return false and
  // is no error.
  if (!m_loop_running.load()) return false;
  if (m_reader.at_end_of_input()) {
    MCINFO("global", "EOF on stdin, exiting");
    std::cout << std::endl;
    return false;
  }
  if (!read) MCERROR(LOG_CATEGORY, "Failed to read line.");
  command = trim_space_class(command);
  // The masker changes only what is logged; dispatch gets the full command.
  MCDEBUG(LOG_CATEGORY, "Read command: " << escape_for_log(m_masker ? m_masker(command) : command));
  // Dispatch comes first, so a registered command named "exit" or "q" is run and, if it returns
  // true, the loop goes on.
  if (dispatch(command)) return true;
  if (command == "exit" || command == "q") return false;
  m_reader.editor().pause();
  std::cout << "unknown command: " << command << std::endl;
  std::cout << usage;
  std::cout.flush();
  m_reader.editor().resume();
  return true;
}

bool async_console_handler::run(std::function<std::string()> prompt, const std::string& usage,
                                const std::function<bool(const std::string&)>& dispatch,
                                const std::function<void()>& exit_handler) {
  m_prompt = std::move(prompt);
  while (m_loop_running.load()) {
    try {
      if (!run_once(usage, dispatch)) break;
    } catch (const std::exception& e) {
      MCERROR(LOG_CATEGORY, "Exception at [console_handler], what=" << e.what());
    }
  }
  // Runs however the loop ended, by a stop, the end of input or an exit command.
  if (exit_handler) exit_handler();
  return true;
}

void async_console_handler::stop() {
  // Cleared before the reader is stopped, so a console woken from read_line already sees it and
  // leaves quietly.
  m_loop_running = false;
  m_reader.stop();
}

console_handlers_binder::console_handlers_binder(std::unique_ptr<line_editor> editor, int fd)
    : command_handler([raw = editor.get()](const std::string& word) { raw->add_completion(word); }),
      m_console(std::move(editor), fd) {}

console_handlers_binder::~console_handlers_binder() {
  try {
    // The stop must come before the join, or the console thread could stay in read_line waiting
    // for input. The join is needed because that thread uses this object.
    m_console.stop();
    if (m_console_thread && m_console_thread->joinable()) m_console_thread->join();
  } catch (const std::exception&) {
    // A join from the console thread itself is refused; nothing to undo.
  }
}

bool console_handlers_binder::start_handling(const std::string& prompt, const std::string& usage,
                                             std::function<void()> exit_handler) {
  return start_handling([prompt] { return prompt; }, usage, std::move(exit_handler));
}

bool console_handlers_binder::start_handling(std::function<std::string()> prompt, const std::string& usage,
                                             std::function<void()> exit_handler) {
  // Replacing a std::thread that is still joinable would terminate the program, so an earlier one
  // is detached first.
  if (m_console_thread && m_console_thread->joinable()) m_console_thread->detach();
  // Prompt, usage and exit handler are captured by value, since the thread outlives this call.
  m_console_thread = std::make_unique<std::thread>([this, prompt, usage, exit_handler] {
    m_console.run(prompt, usage, [this](const std::string& line) { return process_command_line(line); },
                  exit_handler);
  });
  return true;
}

// Ends the reader thread but does not join the console thread, so a command running on the console
// thread can call it.
void console_handlers_binder::stop_handling() { m_console.stop(); }

}  // namespace lattis
