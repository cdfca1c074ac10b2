// The operator console's machinery: a table of named commands with their
// usage and description texts and a dispatcher over it (command_handler); a
// reader that takes typed lines from the input on a thread of its own through
// a line editor (async_stdin_reader); the prompt-read-dispatch loop
// (async_console_handler); and the binder that runs such a loop over a
// command table on a console thread (console_handlers_binder).
//
// The reader never blocks in a read: it waits for input in steps of at most
// 100 ms and re-checks its running flag between them, so stop() takes effect
// within about that long. Only one line request is outstanding at a time:
// the console asks for the next line only after it got the previous outcome.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "checked_mutex.h"

namespace lattis {

// The terminal line editor the reader drives: it takes the input waiting on
// the descriptor one step at a time and hands over complete lines. Calls come
// from the reader thread and, for prompts and pauses, from the console thread;
// an editor serialises them itself.
class line_editor {
 public:
  enum class status { end_of_input, no_line, line_ready };

  virtual ~line_editor() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  // Consumes the input that is waiting; a complete line goes to `line`.
  virtual status get_line(std::string& line) = 0;
  // True when input already taken from the descriptor holds a whole line,
  // so the reader must not wait for the descriptor first.
  virtual bool line_buffered() const { return false; }
  virtual void set_prompt(const std::string& prompt) = 0;
  virtual void add_completion(const std::string& word) = 0;
  // Takes the editor off the terminal while other text is printed.
  virtual void pause() = 0;
  virtual void resume() = 0;
};

// A line editor without editing: bytes read from a descriptor up to each line
// feed. Serves input that is no terminal, and tests.
class plain_line_editor final : public line_editor {
 public:
  // The longest line kept; longer input is cut there (a console line is a
  // command and a few words).
  static constexpr std::size_t MAX_LINE = 64 * 1024;

  explicit plain_line_editor(int fd) : m_fd(fd) {}
  void start() override {}
  void stop() override {}
  status get_line(std::string& line) override;
  bool line_buffered() const override { return m_ended || m_pending.find('\n') != std::string::npos; }
  void set_prompt(const std::string&) override {}
  void add_completion(const std::string&) override {}
  void pause() override {}
  void resume() override {}

 private:
  int m_fd;
  std::string m_pending;  // read but not yet handed over; reader thread only
  bool m_ended = false;
};

class command_handler {
 public:
  using callback = std::function<bool(const std::vector<std::string>&)>;
  using lookup = std::map<std::string, std::pair<callback, std::pair<std::string, std::string>>>;

  // `completion` receives every registered name (may be empty).
  explicit command_handler(std::function<void(const std::string&)> completion = {});
  virtual ~command_handler() = default;

  // With an empty description the usage shown is the name and the text
  // given as usage becomes the description.
  void add_command(const std::string& name, callback cb, const std::string& usage,
                   const std::string& description = std::string());
  void set_unknown_command_handler(std::function<bool(const std::vector<std::string>&)> handler);
  void set_empty_command_handler(std::function<bool()> handler);

  // Splits at spaces only: a run of spaces is one separator, a tab is part
  // of a word.
  bool process_command_line(const std::string& line);
  bool process_command(const std::vector<std::string>& words);

  std::string usage_lines() const;
  std::pair<std::string, std::string> documentation(const std::vector<std::string>& words) const;
  std::vector<std::string> matching_commands(const std::vector<std::string>& keywords) const;

 private:
  lookup m_commands;
  std::function<bool(const std::vector<std::string>&)> m_unknown_handler;
  std::function<bool()> m_empty_handler;
  std::function<void(const std::string&)> m_completion;
};

// Splits a line at single spaces; adjacent spaces yield no empty word
// between them, a leading or trailing space yields an empty first or last word.
std::vector<std::string> split_command_line(const std::string& line);

class async_stdin_reader {
 public:
  // Starts the editor and the reader thread, which waits for requests.
  async_stdin_reader(std::unique_ptr<line_editor> editor, int fd);
  ~async_stdin_reader();
  async_stdin_reader(const async_stdin_reader&) = delete;
  async_stdin_reader& operator=(const async_stdin_reader&) = delete;

  // True with the next line; false on end of input, a read error or stop.
  bool read_line(std::string& line);
  bool at_end_of_input();
  void stop();
  line_editor& editor() { return *m_editor; }

 private:
  enum class state { waiting, line_ready, read_error, stopped, end_of_input };

  bool request_line();
  void reader_loop();
  // Waits until the input is readable: true then, false on stop or error.
  state wait_for_input();

  std::unique_ptr<line_editor> m_editor;
  int m_fd;
  std::atomic<bool> m_reader_running{true};
  checked_mutex m_stop_lock;  // serialises stop() callers
  // The request and the response locks are never held together.
  checked_mutex m_request_lock;
  std::condition_variable_any m_request_signal;
  bool m_request_pending LATTIS_GUARDED_BY(m_request_lock) = false;
  checked_mutex m_response_lock;
  std::condition_variable_any m_response_signal;
  state m_status LATTIS_GUARDED_BY(m_response_lock) = state::waiting;
  std::string m_last_line LATTIS_GUARDED_BY(m_response_lock);
  std::thread m_reader_thread;  // last: starts once the rest is built
};

class async_console_handler {
 public:
  async_console_handler(std::unique_ptr<line_editor> editor, int fd);

  bool run(std::function<std::string()> prompt, const std::string& usage,
           const std::function<bool(const std::string&)>& dispatch, const std::function<void()>& exit_handler);
  void stop();
  // Rewrites a line before it is logged (words that must not be kept, such
  // as passwords, are masked); set before run().
  void set_line_masker(std::function<std::string(const std::string&)> masker) { m_masker = std::move(masker); }

 private:
  void show_prompt();
  // One pass of the loop; false ends it.
  bool run_once(const std::string& usage, const std::function<bool(const std::string&)>& dispatch);

  async_stdin_reader m_reader;
  std::atomic<bool> m_loop_running{true};
  std::function<std::string()> m_prompt;
  std::function<std::string(const std::string&)> m_masker;
};

// The prompt text as the editor shows it: bold yellow, ended by one space.
std::string decorate_prompt(const std::string& text);

class console_handlers_binder : public command_handler {
 public:
  // `editor` reads descriptor `fd` (standard input in the node).
  console_handlers_binder(std::unique_ptr<line_editor> editor, int fd);
  ~console_handlers_binder() override;
  console_handlers_binder(const console_handlers_binder&) = delete;
  console_handlers_binder& operator=(const console_handlers_binder&) = delete;

  bool start_handling(const std::string& prompt, const std::string& usage, std::function<void()> exit_handler);
  bool start_handling(std::function<std::string()> prompt, const std::string& usage,
                      std::function<void()> exit_handler);
  void stop_handling();
  void set_line_masker(std::function<std::string(const std::string&)> masker) {
    m_console.set_line_masker(std::move(masker));
  }

 private:
  std::unique_ptr<std::thread> m_console_thread;
  async_console_handler m_console;
};

}  // namespace lattis
