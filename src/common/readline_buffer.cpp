/*
 * Puts a stream buffer in front of standard output and drives readline around it. Written text
 * gathers in m_pending until a flush, when sync wipes the input line, passes the text to the saved
 * buffer and has readline draw the line again. Input goes the other way: get_line feeds readline,
 * which calls handle_line once a line is complete, and the result comes back through g_line_state
 * and g_completed_line. A non-null m_cout_buf is what marks the editor as running. Readline's
 * state is global to the process, so the helpers and their data are too.
 */
#include "common/readline_buffer.h"

#include <readline/history.h>
#include <readline/readline.h>

#include <boost/algorithm/string/trim.hpp>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "log/log_writer.h"

namespace rdln {

// Made on first use, whenever that comes.
lattis::checked_mutex& editor_lock() {
  static lattis::checked_mutex lock;
  return lock;
}

namespace {

linestatus g_line_state LATTIS_GUARDED_BY(editor_lock()) = no_line;
// From readline, freed once handed over.
char* g_completed_line LATTIS_GUARDED_BY(editor_lock()) = nullptr;

// Set by the constructor, cleared by the destructor of the same editor. Not owned.
readline_buffer* g_current = nullptr;

std::vector<std::string>& completions() {
  static std::vector<std::string> words{"exit"};
  return words;
}

std::function<std::string(const std::string&)>& history_filter() {
  static std::function<std::string(const std::string&)> filter;
  return filter;
}

// History size kept by readline.
constexpr int HISTORY_LIMIT = 500;

// Called by readline from rl_callback_read_char, which get_line calls under
// the lock.
void handle_line(char* line) LATTIS_REQUIRES(editor_lock()) {
  // Readline hands over ownership of the line, which stays in g_completed_line until get_line
  // copies and frees it.
  rl_done = 1;
  if (line == nullptr) {
    g_line_state = end_of_input;
    rl_set_prompt("");
    return;
  }
  g_line_state = line_ready;
  // Drops a line that was never collected; freeing null does nothing.
  std::free(g_completed_line);
  g_completed_line = line;
  const std::string typed = boost::algorithm::trim_copy(std::string(line));
  if (typed.empty()) return;
  // The filter sees the trimmed text, while get_line still returns the line as typed. Repeats are
  // judged after filtering, so two different lines masked to the same text leave one entry.
  const std::string trimmed = history_filter() ? history_filter()(typed) : typed;
  // history_get counts from history_base, which moves up once the size limit discards old entries,
  // so the newest entry is at base + length - 1.
  HIST_ENTRY* last = history_length > 0 ? history_get(history_base + history_length - 1) : nullptr;
  if (last == nullptr || trimmed != last->line) {
    add_history(trimmed.c_str());
    // Puts the recall position past the newest entry, so that the next step back shows the line
    // just added.
    history_set_pos(history_length);
  }
  // The console is about to end: draw no prompt again.
  if (typed == "q" || typed == "exit") rl_set_prompt("");
}

// Completion generator: each call gives the next command word that starts with
// the text being completed (case counts), as a heap copy for readline.
char* complete_command(const char* text, int state) {
  // Kept between calls, because readline asks for one match at a time: state 0 starts a new
  // search, and later calls go on after the last match until null ends the list.
  static std::size_t position = 0;
  static std::size_t length = 0;
  if (state == 0) {
    position = 0;
    length = std::strlen(text);
  }
  const std::vector<std::string>& words = completions();
  while (position < words.size()) {
    const std::string& word = words[position++];
    if (word.compare(0, length, text) == 0 && word.size() >= length) return strdup(word.c_str());
  }
  return nullptr;
}

// The word's place in the line is ignored, so command words are offered for later words as well as
// for the first.
char** attempt_completion(const char* text, int, int) {
  rl_attempted_completion_over = 1;  // never fall back to file names
  return rl_completion_matches(text, complete_command);
}

}  // namespace

readline_buffer::readline_buffer() : m_cout_buf(nullptr), m_prompt_length(0) {
  setp(nullptr, nullptr);  // every write reaches overflow or xsputn
  setg(nullptr, nullptr, nullptr);
  g_current = this;
}

readline_buffer::~readline_buffer() {
  // Standard output must get its own buffer back before this one is destroyed.
  stop();
  // An editor made later may have taken over as current and is then left alone.
  if (g_current == this) g_current = nullptr;
}

readline_buffer* readline_buffer::current() { return g_current; }

void readline_buffer::start() {
  auto output = lattis::log::hold_console_output();
  lattis::scoped_lock lock(editor_lock());
  // Tested under the lock. A second redirection would save this buffer as standard output's own,
  // and sync would then write into itself.
  if (is_running()) return;
  m_cout_buf.store(std::cout.rdbuf(this), std::memory_order_release);
  std::cout.clear();
  rl_variable_bind("enable-bracketed-paste", "off");  // a pasted line break ends the line
  rl_attempted_completion_function = attempt_completion;
  rl_callback_handler_install("", handle_line);
  stifle_history(HISTORY_LIMIT);
  // rl_point goes to the end of the restored text, so typing continues where the line left off.
  if (!m_saved_prompt.empty() || !m_saved_line.empty()) {
    rl_set_prompt(m_saved_prompt.c_str());
    rl_replace_line(m_saved_line.c_str(), 0);
    rl_point = rl_end;
    rl_redisplay();
  }
}

void readline_buffer::stop() {
  auto output = lattis::log::hold_console_output();
  lattis::scoped_lock lock(editor_lock());
  std::streambuf* saved = m_cout_buf.load(std::memory_order_acquire);
  if (saved == nullptr) return;
  std::cout.rdbuf(saved);
  std::cout.clear();
  m_cout_buf.store(nullptr, std::memory_order_release);
  // Both are copied before the calls below blank them, and the blanking is drawn while readline's
  // handler is still installed.
  m_saved_prompt = rl_prompt ? rl_prompt : "";
  m_saved_line.assign(rl_line_buffer ? rl_line_buffer : "", static_cast<std::size_t>(rl_end));
  rl_replace_line("", 0);
  rl_set_prompt("");
  rl_redisplay();
  rl_callback_handler_remove();
}

linestatus readline_buffer::get_line(std::string& line) const {
  lattis::scoped_lock lock(editor_lock());
  // Reset on every call, so the result tells only what this read produced. `line` is left
  // untouched unless a line is ready.
  g_line_state = no_line;
  if (!is_running()) {
    line.clear();
    return line_ready;
  }
  // Runs with the lock held, so writers to standard output wait until it returns. Call it when
  // input is waiting, since readline blocks for a character otherwise.
  rl_callback_read_char();
  if (g_line_state == line_ready) {
    line = g_completed_line ? g_completed_line : "";
    std::free(g_completed_line);
    g_completed_line = nullptr;
  }
  return g_line_state;
}

void readline_buffer::set_prompt(const std::string& prompt) {
  lattis::scoped_lock lock(editor_lock());
  if (!is_running()) return;
  // Blank the old prompt on the screen first: a shorter new one would leave
  // its tail behind.
  rl_set_prompt(std::string(m_prompt_length, ' ').c_str());
  rl_redisplay();
  rl_set_prompt(prompt.c_str());
  rl_redisplay();
  // Stop and start leave this length alone, so it still fits the prompt that start restores.
  m_prompt_length = prompt.size();
}

void readline_buffer::add_completion(const std::string& command) {
  std::vector<std::string>& words = completions();
  // A word added twice is kept once, so completion does not offer it double.
  for (const std::string& word : words)
    if (word == command) return;
  words.push_back(command);
}

const std::vector<std::string>& readline_buffer::get_completions() { return completions(); }

void readline_buffer::set_history_filter(std::function<std::string(const std::string&)> filter) {
  // An empty function turns filtering off; handle_line tests for it.
  history_filter() = std::move(filter);
}

void readline_buffer::clear_screen() { rl_clear_screen(0, 0); }

std::stringbuf::int_type readline_buffer::overflow(int_type c) {
  // An end-of-file argument carries no character; not_eof reports success without storing
  // anything.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  lattis::scoped_lock lock(editor_lock());
  m_pending += traits_type::to_char_type(c);
  return c;
}

// Takes the whole piece at once, but the lock covers just this call: pieces from several threads
// can alternate within m_pending.
std::streamsize readline_buffer::xsputn(const char* s, std::streamsize count) {
  if (count <= 0) return 0;
  lattis::scoped_lock lock(editor_lock());
  m_pending.append(s, static_cast<std::size_t>(count));
  return count;
}

int readline_buffer::sync() {
  lattis::scoped_lock lock(editor_lock());
  std::streambuf* out = m_cout_buf.load(std::memory_order_acquire);
  if (out == nullptr) return -1;
  // Wipes only when a prompt or typed text is on the screen.
  if (rl_end != 0 || (rl_prompt != nullptr && *rl_prompt != '\0')) rl_clear_visible_line();
  if (!m_pending.empty()) {
    out->sputn(m_pending.data(), static_cast<std::streamsize>(m_pending.size()));
    m_pending.clear();
  }
  // The text must reach the terminal before readline draws below it. rl_on_new_line then tells
  // readline that the cursor is on a fresh line, so prompt and input are drawn in full.
  out->pubsync();
  rl_on_new_line();
  rl_redisplay();
  return 0;
}

// Restarts only what it stopped: with a null or idle editor, or inside another guard, it does
// nothing.
readline_pause_guard::readline_pause_guard(readline_buffer* editor)
    : m_editor(editor), m_restart(editor != nullptr && editor->is_running()) {
  if (m_restart) m_editor->stop();
}

readline_pause_guard::~readline_pause_guard() {
  if (!m_restart) return;
  try {
    m_editor->start();
  } catch (...) {
    // The editor stays stopped; output then goes straight to the terminal.
  }
}

}  // namespace rdln
