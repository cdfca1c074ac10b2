#include "daemon/console_line_editor.h"

#include "common/readline_buffer.h"
#include "daemon/command_parser_executor.h"

namespace daemonize {

namespace {

class terminal_line_editor final : public lattis::line_editor {
 public:
  terminal_line_editor() { rdln::readline_buffer::set_history_filter(mask_console_secrets); }

  void start() override { m_buffer.start(); }
  void stop() override { m_buffer.stop(); }
  status get_line(std::string& line) override {
    switch (m_buffer.get_line(line)) {
      case rdln::end_of_input:
        return status::end_of_input;
      case rdln::no_line:
        return status::no_line;
      case rdln::line_ready:
        break;
    }
    return status::line_ready;
  }
  void set_prompt(const std::string& prompt) override { m_buffer.set_prompt(prompt); }
  void add_completion(const std::string& word) override { rdln::readline_buffer::add_completion(word); }
  void pause() override { m_pause = std::make_unique<rdln::readline_pause_guard>(&m_buffer); }
  void resume() override { m_pause.reset(); }

 private:
  rdln::readline_buffer m_buffer;
  std::unique_ptr<rdln::readline_pause_guard> m_pause;  // console thread only
};

}  // namespace

std::unique_ptr<lattis::line_editor> make_terminal_line_editor() { return std::make_unique<terminal_line_editor>(); }

}  // namespace daemonize
