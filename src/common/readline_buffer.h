// The console's line editor. Commands are read with GNU Readline in its
// callback mode while log lines and other output keep arriving on standard
// output from any thread. While the editor runs, standard output is redirected
// into this buffer; every flush wipes the prompt and the half-typed input from
// the screen, prints what was written, and draws prompt and input again below
// it. The editor also keeps the command history (500 entries, no immediate
// repeats) and completes command words (never file names).
//
// One process-wide editor lock guards the redirection, readline's state and
// the line handed over by readline. It is not recursive: nothing done under it
// writes to standard output. Lock order: the log output lock
// (lattis::log::hold_console_output) before the editor lock; start and stop
// take both, so a log line is never split across the redirection.
#pragma once

#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "checked_mutex.h"

namespace rdln {

// The editor lock of the comment above; only the editor's own code takes it.
lattis::checked_mutex& editor_lock();

// What get_line found.
enum linestatus : int {
  end_of_input = 0,  // the input ended (Ctrl-D on an empty line)
  no_line = 1,       // no complete line yet
  line_ready = 2     // a complete line (possibly empty) was handed over
};

class readline_buffer : public std::stringbuf {
 public:
  // Not running; becomes the process's current editor.
  readline_buffer();
  ~readline_buffer() override;
  readline_buffer(const readline_buffer&) = delete;
  readline_buffer& operator=(const readline_buffer&) = delete;

  // Redirects standard output here and installs readline's handlers. A prompt
  // and input line kept by stop() are drawn again. Nothing when running.
  void start();
  // Gives standard output its buffer back, clears the input line and prompt
  // from the screen (keeping both for the next start) and removes readline's
  // handlers. Nothing when not running.
  void stop();
  bool is_running() const { return m_cout_buf.load(std::memory_order_acquire) != nullptr; }

  // Lets readline read the input available now. Gives line_ready with the
  // line, end_of_input, or no_line; line_ready with "" when not running.
  linestatus get_line(std::string& line) const;
  // Replaces the prompt on the screen; ignored when not running.
  void set_prompt(const std::string& prompt);

  // Command words offered by completion ("exit" from the start).
  static void add_completion(const std::string& command);
  static const std::vector<std::string>& get_completions();
  // Rewrites each line before it enters the history (words that must not be
  // recalled, such as passwords, are masked); set before start().
  static void set_history_filter(std::function<std::string(const std::string&)> filter);
  // Clears the screen and redraws the input line.
  static void clear_screen();

  // The editor made last, or null.
  static readline_buffer* current();

 protected:
  int sync() override;
  // Every write goes through these, under the editor lock, so that threads
  // writing to standard output at the same time do not corrupt the buffer.
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize count) override;

 private:
  std::atomic<std::streambuf*> m_cout_buf;  // standard output's own buffer while running
  std::size_t m_prompt_length;              // of the prompt last set while running
  std::string m_pending LATTIS_GUARDED_BY(editor_lock());  // written since the last flush
  // The prompt and input line kept across stop and start.
  std::string m_saved_prompt LATTIS_GUARDED_BY(editor_lock());
  std::string m_saved_line LATTIS_GUARDED_BY(editor_lock());
};

// Pauses the editor for its lifetime, so that a message printed meanwhile goes
// straight to the terminal without tearing the prompt.
class readline_pause_guard {
 public:
  explicit readline_pause_guard(readline_buffer* editor = readline_buffer::current());
  ~readline_pause_guard();
  readline_pause_guard(const readline_pause_guard&) = delete;
  readline_pause_guard& operator=(const readline_pause_guard&) = delete;

 private:
  readline_buffer* m_editor;
  bool m_restart;
};

}  // namespace rdln
