#include "common/readline_buffer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <readline/history.h>

#include <iostream>
#include <thread>

#include "common/scoped_message_writer.h"
#include "console_colors.h"
#include "log/log_writer.h"
#include "log/misc_log_ex.h"
#include "support/patience.h"
#include "support/pty_child.h"

using test_support::pty_child;
using test_support::report;

namespace {

std::string last_history_entry() {
  HIST_ENTRY* last = history_length > 0 ? history_get(history_base + history_length - 1) : nullptr;
  return last ? last->line : "";
}

// Child side: runs the editor on the terminal with the prompt "> " and reports
// every line ("line[text] history N last[entry]") and the end of input. Bytes
// on `control` ask for an action while the editor runs; each is answered with
// "done <byte>".
int editor_session(int results, int control = -1, const std::function<void(char)>& on_control = {}) {
  rdln::readline_buffer editor;
  editor.start();
  editor.set_prompt("> ");
  report(results, "ready");
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {control, POLLIN, 0}};
    // Keys come when the parent types them: a child left without any for
    // the patience gives up.
    const int patience_ms = static_cast<int>(std::chrono::milliseconds(test_support::PATIENCE).count());
    if (poll(fds, control >= 0 ? 2 : 1, patience_ms) <= 0) return 2;
    if (control >= 0 && (fds[1].revents & POLLIN)) {
      char c = 0;
      if (read(control, &c, 1) != 1) return 3;
      on_control(c);
      report(results, std::string("done ") + c);
      continue;
    }
    std::string line;
    const rdln::linestatus status = editor.get_line(line);
    if (status == rdln::end_of_input) {
      report(results, "eof");
      break;
    }
    if (status == rdln::line_ready)
      report(results, "line[" + line + "] history " + std::to_string(history_length) + " last[" +
                          last_history_entry() + "]");
  }
  editor.stop();
  return 0;
}

// Types a line once the prompt is drawn and returns what the child reported.
std::string enter(pty_child& child, const std::string& keys, std::size_t& mark) {
  EXPECT_TRUE(child.wait_screen("> ", mark)) << child.screen();
  mark = child.screen().size();
  child.type(keys);
  return child.next_result().value_or("(no result)");
}

}  // namespace

TEST(LineEditor, LinesAndHistory) {
  pty_child child([](int results) { return editor_session(results); });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.next_result(), "ready");
  std::size_t mark = 0;
  EXPECT_EQ(enter(child, "status\r", mark), "line[status] history 1 last[status]");
  EXPECT_EQ(enter(child, "status\r", mark), "line[status] history 1 last[status]");  // no repeat
  EXPECT_EQ(enter(child, "\r", mark), "line[] history 1 last[status]");
  EXPECT_EQ(enter(child, "   \r", mark), "line[   ] history 1 last[status]");
  EXPECT_EQ(enter(child, "  help  \r", mark), "line[  help  ] history 2 last[help]");  // kept trimmed
  EXPECT_EQ(enter(child, "exit\r", mark), "line[exit] history 3 last[exit]");
  const auto echoed = child.wait_screen("exit", mark);
  ASSERT_TRUE(echoed);
  child.type("\x04");  // Ctrl-D on an empty line
  EXPECT_EQ(child.next_result(), "eof");
  EXPECT_EQ(child.wait_exit(), 0);
  // No prompt was drawn again after "exit": the whole screen is in once the
  // child has ended.
  EXPECT_EQ(child.screen().find("> ", *echoed), std::string::npos) << child.screen().substr(*echoed);
}

// The arrow keys walk the history as the operator typed it; a recalled line
// is entered like a typed one (and not stored twice in a row).
TEST(LineEditor, ArrowKeysRecallHistory) {
  const std::string UP = "\033[A", DOWN = "\033[B";
  pty_child child([](int results) { return editor_session(results); });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.next_result(), "ready");
  struct Case {
    std::string keys;
    const char* reported;
  };
  const Case cases[] = {
      {"status\r", "line[status] history 1 last[status]"},
      {"help\r", "line[help] history 2 last[help]"},
      {UP + "\r", "line[help] history 2 last[help]"},
      {UP + UP + "\r", "line[status] history 3 last[status]"},
      {UP + UP + UP + DOWN + "\r", "line[help] history 4 last[help]"},
      {UP + " 5\r", "line[help 5] history 5 last[help 5]"},  // a recalled line can be edited
      {UP + DOWN + "\r", "line[] history 5 last[help 5]"},   // back below the newest entry
  };
  std::size_t mark = 0;
  for (const Case& c : cases) EXPECT_EQ(enter(child, c.keys, mark), c.reported) << c.reported;
  child.type("\x04");
  EXPECT_EQ(child.next_result(), "eof");
  EXPECT_EQ(child.wait_exit(), 0);
}

TEST(LineEditor, CompletesCommandWordsOnly) {
  rdln::readline_buffer::add_completion("status");
  rdln::readline_buffer::add_completion("start_mining");
  rdln::readline_buffer::add_completion("stop_daemon");
  rdln::readline_buffer::add_completion("status");  // already there
  const std::vector<std::string> expected{"exit", "status", "start_mining", "stop_daemon"};
  EXPECT_EQ(rdln::readline_buffer::get_completions(), expected);

  pty_child child([](int results) { return editor_session(results); });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.next_result(), "ready");
  std::size_t mark = 0;
  EXPECT_EQ(enter(child, "sto\t\r", mark), "line[stop_daemon ] history 1 last[stop_daemon]");
  // Never file names, though "/tm" would complete to one.
  EXPECT_EQ(enter(child, "/tm\t\r", mark), "line[/tm] history 2 last[/tm]");
  EXPECT_EQ(enter(child, "St\t\r", mark), "line[St] history 3 last[St]");  // case counts
  // Two tabs list every word that fits.
  ASSERT_TRUE(child.wait_screen("> ", mark));
  mark = child.screen().size();
  child.type("st\t\t");
  for (const char* word : {"start_mining", "status", "stop_daemon"})
    EXPECT_TRUE(child.wait_screen(word, mark)) << word << " in " << child.screen().substr(mark);
  child.type("\r");
  EXPECT_EQ(child.next_result(), "line[st] history 4 last[st]");
  EXPECT_EQ(enter(child, "e\t\r", mark), "line[exit ] history 5 last[exit]");  // offered from the start
  child.type("\x04");
  EXPECT_EQ(child.next_result(), "eof");
  EXPECT_EQ(child.wait_exit(), 0);
}

TEST(LineEditor, PastedLineBreakEndsTheLine) {
  pty_child child([](int results) { return editor_session(results); });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.next_result(), "ready");
  ASSERT_TRUE(child.wait_screen("> "));
  child.type("abc\rdef\r");
  EXPECT_EQ(child.next_result(), "line[abc] history 1 last[abc]");
  EXPECT_EQ(child.next_result(), "line[def] history 2 last[def]");
  child.type("\x04");
  EXPECT_EQ(child.next_result(), "eof");
  EXPECT_EQ(child.wait_exit(), 0);
  EXPECT_EQ(child.screen().find("\033[?2004h"), std::string::npos);  // bracketed paste stays off
}

// Output arriving while a line is half typed is printed above the prompt,
// which comes back with the typed text.
TEST(LineEditor, OutputRedrawsPromptAndTypedText) {
  int control[2];
  ASSERT_EQ(pipe(control), 0);
  pty_child child([&](int results) {
    close(control[1]);
    lattis::log::test_only_reset_colour_policy("dumb", nullptr);
    mlog_configure("", true, 0, 0);
    mlog_set_log("console.test:INFO");
    lattis::test_only_set_console_facts(std::nullopt, std::nullopt);  // ask the terminal
    return editor_session(results, control[0], [](char c) {
      if (c == 'l') std::thread([] { MCINFO("console.test", "block 42 arrived"); }).join();
      if (c == 'm') tools::msg_writer() << "hello operator";
      if (c == 'e') tools::fail_msg_writer() << "Failed";
      if (c == 'f') std::cout << "flushed once" << std::flush << std::flush;
    });
  });
  close(control[0]);
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.next_result(), "ready");
  ASSERT_TRUE(child.wait_screen("> "));
  child.type("sta");
  auto typed = child.wait_screen("> sta");
  ASSERT_TRUE(typed) << child.screen();

  struct Case {
    char action;
    const char* shown;
  };
  const Case cases[] = {
      {'l', "\tI block 42 arrived\r\n"},
      {'m', "hello operator\r\n"},
      {'e', "\033[1;31mError: Failed\033[0m\r\n"},  // the terminal gets colour
      {'f', "flushed once"},
  };
  for (const Case& c : cases) {
    const std::size_t mark = child.screen().size();
    ASSERT_EQ(write(control[1], &c.action, 1), 1);
    EXPECT_EQ(child.next_result(), std::string("done ") + c.action);
    const auto shown = child.wait_screen(c.shown, mark);
    ASSERT_TRUE(shown) << c.action << ": " << child.screen().substr(mark);
    EXPECT_TRUE(child.wait_screen("> sta", *shown)) << c.action << ": " << child.screen().substr(mark);
  }
  child.type("tus\r");
  EXPECT_EQ(child.next_result(), "line[status] history 1 last[status]");
  child.type("\x04");
  EXPECT_EQ(child.next_result(), "eof");
  close(control[1]);
  EXPECT_EQ(child.wait_exit(), 0);
  // A second flush wrote it no more: the whole screen is in once the child
  // has ended.
  const std::string& screen = child.screen();
  EXPECT_EQ(screen.find("flushed once"), screen.rfind("flushed once"));
}

// Log lines from another thread while the console prints its own messages
// (each pausing the editor): no line is lost or split between the editor's
// buffer and the terminal.
TEST(LineEditor, LogLinesSurviveConcurrentPauses) {
  constexpr int LINES = 300;
  pty_child child([](int results) {
    lattis::log::test_only_reset_colour_policy("dumb", nullptr);
    mlog_configure("", true, 0, 0);
    mlog_set_log("console.test:INFO");
    lattis::test_only_set_console_facts(false, std::nullopt);
    rdln::readline_buffer editor;
    editor.start();
    editor.set_prompt("> ");
    std::thread logger([] {
      for (int i = 0; i < LINES; ++i) MCINFO("console.test", "tick " << i);
    });
    for (int i = 0; i < LINES; ++i) tools::msg_writer() << "msg " << i;
    logger.join();
    editor.stop();
    report(results, "done");
    return 0;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.next_result(), "done");
  EXPECT_EQ(child.wait_exit(), 0);
  const std::string& screen = child.screen();
  for (int i = 0; i < LINES; ++i) {
    EXPECT_NE(screen.find("\tI tick " + std::to_string(i) + "\r\n"), std::string::npos) << "tick " << i;
    EXPECT_NE(screen.find("msg " + std::to_string(i) + "\r\n"), std::string::npos) << "msg " << i;
  }
}

TEST(LineEditor, StoppedEditorHandsOverEmptyLines) {
  rdln::readline_buffer editor;
  EXPECT_EQ(rdln::readline_buffer::current(), &editor);
  EXPECT_FALSE(editor.is_running());
  std::string line = "left over";
  EXPECT_EQ(editor.get_line(line), rdln::line_ready);
  EXPECT_EQ(line, "");
  editor.set_prompt("> ");  // not running: ignored
  {
    rdln::readline_pause_guard pause(&editor);  // nothing to pause
    EXPECT_FALSE(editor.is_running());
  }
  EXPECT_FALSE(editor.is_running());
  rdln::readline_pause_guard no_editor(nullptr);
}
