// Output of log statements through the logging back end.
//
// The back end (easylogging++) keeps the loggers, their configuration, the
// file streams, file rolling and the line format. This file joins it through
// its extension points: a line builder that shortens source paths to the tree,
// the one dispatch callback (line splitting, console prefix, colours and the
// UTF-8 sanitizer) and the back end's dispatcher, which checks file rolling
// before handing each message to that callback.
#include "log/log_writer.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>

#include "log/log_gate.h"
#include "utf8_sanitize.h"

#ifndef KAVREL_SOURCE_FROM_BUILD
#define KAVREL_SOURCE_FROM_BUILD ""
#endif

namespace {

// Colour of the message's text for this statement (the back end's messages
// carry none); set by the writer for the dispatch it makes.
thread_local el::Color t_message_color = el::Color::Default;
// True while this thread is inside the output of a statement.
thread_local bool t_dispatching = false;

// g_console and g_colour are read while a line is output and changed by the
// seams below, both under the back end's global lock.
std::ostream* g_console = nullptr;  // test-only seam; null is standard output

std::ostream& console() { return g_console ? *g_console : std::cout; }

// Set when a write to the log file failed, so that the file may end inside
// the line the disk cut short; cleared once a line was written after it.
// Read and changed under the back end's global lock, as every line is written.
bool g_file_line_may_be_cut = false;

// What file_write_error() gives: set by each line written to the file, under
// the back end's global lock.
int g_file_write_error = 0;

// True when the file's last byte is a line feed, or the file is empty or
// cannot be read (then there is no cut line to end).
bool fileEndsWithWholeLine(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file.seekg(-1, std::ios::end)) return true;
  char last = '\n';
  return !file.get(last) || last == '\n';
}

// Colour policy: the terminal flag is decided when the back end is made, the
// NO_COLOR test at the first colour written. Both only change again through
// the test-only seam.
struct colour_policy {
  bool terminal = false;
  int no_color = -1;  // -1 not read yet, 0 unset or empty, 1 set
};
colour_policy g_colour;

bool no_color_set() {
  if (g_colour.no_color < 0) {
    const char* value = std::getenv("NO_COLOR");
    g_colour.no_color = (value && *value) ? 1 : 0;
  }
  return g_colour.no_color == 1;
}

el::Color levelColor(el::Level level) {
  switch (level) {
    case el::Level::Fatal:
    case el::Level::Error: return el::Color::Red;
    case el::Level::Warning: return el::Color::Yellow;
    case el::Level::Info: return el::Color::Cyan;
    case el::Level::Debug: return el::Color::Green;
    case el::Level::Trace: return el::Color::Magenta;
    default: return el::Color::Default;
  }
}

// A message of the back end carries the text its logger's stream holds when the
// message is made. The stream is reached through the back end's public message
// builder, whose manipulator hook hands it to us; the caller holds the logger's
// lock.
thread_local const std::string* t_stream_text = nullptr;

std::ostream& replaceStreamText(std::ostream& stream) {
  // The builder hands over its logger's stream, which is always this type.
  static_cast<el::base::type::stringstream_t&>(stream).str(t_stream_text ? *t_stream_text : std::string());
  return stream;
}

el::LogMessage makeMessage(el::Level level, const std::string& file, int line, const std::string& function,
                           el::Logger* logger, const std::string& text) {
  el::base::MessageBuilder builder;
  builder.initialize(logger);
  t_stream_text = &text;
  builder << replaceStreamText;
  el::LogMessage message(level, file, line, function, 0, logger);
  t_stream_text = nullptr;
  builder << replaceStreamText;
  return message;
}

// The back end's line builder, with source paths made relative to the tree.
class line_builder : public el::base::DefaultLogBuilder {
 public:
  el::base::type::string_t build(const el::LogMessage* message, bool appendNewLine) const override {
    const std::string& file = message->file();
    const std::size_t strip = treePrefixLength(file);
    if (strip == 0) return DefaultLogBuilder::build(message, appendNewLine);
    const el::LogMessage relative = makeMessage(message->level(), file.substr(strip), message->line(),
                                                message->func(), message->logger(), message->message());
    return DefaultLogBuilder::build(&relative, appendNewLine);
  }

 private:
  // Length of the source tree's root at the start of a file name: the common
  // prefix set by the configuration, or the tree's root as seen from the build
  // folder (the form the compiler cache gives); 0 for a file outside the tree.
  static std::size_t treePrefixLength(const std::string& file) {
    const std::string prefix = el::base::categoryRegistry().getFilenameCommonPrefix();
    if (!prefix.empty() && file.compare(0, prefix.size(), prefix) == 0) return prefix.size();
    const std::string from_build = KAVREL_SOURCE_FROM_BUILD;
    if (!prefix.empty() && !from_build.empty() && file.compare(0, from_build.size(), from_build) == 0)
      return from_build.size();
    return 0;
  }
};

// The only dispatch callback installed in the back end.
class dispatch_callback : public el::LogDispatchCallback {
 protected:
  void handle(const el::LogDispatchData* data) override {
    const int action = static_cast<int>(data->dispatchAction());
    if (action != lattis::log::dispatch_normal && action != lattis::log::dispatch_file_only) return;
    const el::LogMessage* message = data->logMessage();
    const std::string& text = message->message();
    if (text.find('\n') == std::string::npos) {
      outputLine(*message, action);
      return;
    }
    // Each piece up to a line break is a line (empty ones too); what follows
    // the last break is a line only when it is not empty.
    const std::string copy = text;
    std::size_t start = 0;
    while (start < copy.size()) {
      const std::size_t end = copy.find('\n', start);
      const std::size_t stop = end == std::string::npos ? copy.size() : end;
      const el::LogMessage line = makeMessage(message->level(), message->file(), message->line(), message->func(),
                                              message->logger(), copy.substr(start, stop - start));
      outputLine(line, action);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }

 private:
  static void outputLine(const el::LogMessage& message, int action) {
    dispatch(message, action, message.message() + "\n", message.logger()->logBuilder()->build(&message, true));
  }

  // The console prefix: the time now in the format's date-time pattern, a TAB,
  // the level letter and a space. Only formed when the console gets the line.
  static std::string consolePrefix(const el::LogMessage& message) {
    el::base::TypedConfigurations* config = message.logger()->typedConfigurations();
    const el::base::LogFormat& format = config->logFormat(message.level());
    std::string prefix = el::base::utils::DateTime::getDateTime(format.dateTimeFormat().c_str(),
                                                                &config->subsecondPrecision(message.level()));
    prefix += '\t';
    prefix += lattis::log::level_letter(message.level());
    prefix += ' ';
    return prefix;
  }

  // The back end measures the file by its stream's position, which a failed
  // stream gives as -1: a write the disk refused would look like a full file,
  // and every later line would roll the log over, making an empty file each
  // time and, at the file limit, removing the oldest kept ones. So a failed
  // stream is never left for the back end to measure: the line is flushed
  // here first, and a stream that failed is opened again for appending (the
  // line it could not take is lost, nothing else). The disk may have taken the
  // first part of that line: the next line then begins with a line feed, so
  // that it starts at a line's start instead of running on from the cut one.
  static void writeFileLine(el::Logger& logger, el::Level level, el::base::type::fstream_t& stream,
                            const std::string& file_line) {
    if (!stream.good()) reopenForAppending(logger, level, stream);
    // After a failure the stream was opened afresh and holds nothing unwritten:
    // the file's last byte is the stream's.
    if (g_file_line_may_be_cut && !fileEndsWithWholeLine(logger.typedConfigurations()->filename(level)))
      stream.put('\n');
    errno = 0;
    stream.write(file_line.data(), static_cast<std::streamsize>(file_line.size()));
    if (stream.good() && (ELPP->hasFlag(el::LoggingFlag::ImmediateFlush) || logger.isFlushNeeded(level))) {
      stream.flush();
      // Resets the count of lines not flushed and checks the file's size.
      if (stream.good()) logger.flush(level, &stream);
    }
    // The stream keeps no reason of its own; the failed write(2) left it.
    g_file_write_error = stream.good() ? 0 : (errno != 0 ? errno : EIO);
    g_file_line_may_be_cut = !stream.good();
    if (!stream.good()) reopenForAppending(logger, level, stream);
  }

  static void reopenForAppending(el::Logger& logger, el::Level level, el::base::type::fstream_t& stream) {
    stream.close();
    stream.clear();
    stream.open(logger.typedConfigurations()->filename(level), std::ios::out | std::ios::app);
  }

  static void dispatch(const el::LogMessage& message, int action, std::string text, const std::string& file_line) {
    el::Logger* logger = message.logger();
    el::base::TypedConfigurations* config = logger->typedConfigurations();
    const el::Level level = message.level();
    if (config->toFile(level)) {
      el::base::type::fstream_t* stream = config->fileStream(level);
      if (stream != nullptr) writeFileLine(*logger, level, *stream, file_line);
    }
    if (action == lattis::log::dispatch_file_only || !config->toStandardOutput(level)) return;
    const el::Color level_color = levelColor(level);
    el::base::utils::setConsoleColor(level_color, false);
    console() << consolePrefix(message);
    if (t_message_color != el::Color::Default)
      el::base::utils::setConsoleColor(t_message_color, true);
    else
      el::base::utils::setConsoleColor(level_color, false);
    try {
      el::base::utils::sanitizeUtf8(text);
    } catch (const std::exception&) {
      text = "<Invalid UTF-8 in log>\n";
    }
    console() << text;
    el::base::utils::setConsoleColor(el::Color::Default, false);
    console().flush();
  }
};

// The back end's storage lives until the process ends, so that statements made
// from other threads or static destructors while the process ends stay safe.
void makeStorage() {
  const char* term = std::getenv("TERM");
  g_colour.terminal = el::base::utils::terminalSupportsColor(term ? term : "");
  auto* storage = new el::base::Storage(std::make_shared<line_builder>());
  el::base::elStorage = el::base::type::StoragePointer(storage, [](el::base::Storage*) {});
  // Fatal statements never end the process, also before logging is configured.
  ELPP->addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
  ELPP->uninstallLogDispatchCallback<el::base::DefaultLogDispatchCallback>("DefaultLogDispatchCallback");
  ELPP->installLogDispatchCallback<dispatch_callback>("KavrelLogDispatchCallback");
}

// Made when the process starts, or at first use when that comes first.
[[maybe_unused]] const bool g_storage_made = (el::base::ensureStorage(), true);

}  // namespace

namespace el {
namespace base {

void ensureStorage() {
  static std::once_flag once;
  std::call_once(once, makeStorage);
}

namespace utils {

bool terminalSupportsColor(const std::string& term) {
  if (term == "xterm" || term == "linux" || term == "screen" || term == "cygwin") return true;
  auto ends_with = [&](const std::string& suffix) {
    return term.size() >= suffix.size() && term.compare(term.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return ends_with("-color") || ends_with("-256color");
}

void setConsoleColor(el::Color color, bool bright) {
  if (!g_colour.terminal || no_color_set() || !ELPP->hasFlag(el::LoggingFlag::ColoredTerminalOutput)) return;
  const int n = static_cast<int>(color);
  if (n >= 1 && n <= 6)
    console() << '\033' << (bright ? "[1;3" : "[0;3") << n << 'm';
  else
    console() << "\033[0m";
}

}  // namespace utils
}  // namespace base
}  // namespace el

namespace lattis {
namespace log {

int file_write_error() {
  el::base::ensureStorage();
  el::base::threading::ScopedLock global(ELPP->lock());
  return g_file_write_error;
}

char level_letter(el::Level level) noexcept {
  switch (level) {
    case el::Level::Global: return 'G';
    case el::Level::Trace: return 'T';
    case el::Level::Debug: return 'D';
    case el::Level::Fatal: return 'F';
    case el::Level::Error: return 'E';
    case el::Level::Warning: return 'W';
    case el::Level::Verbose: return 'V';
    case el::Level::Info: return 'I';
    default: return '?';
  }
}

void write(el::Level level, const char* category, el::Color color, int action, const char* file, int line,
           const char* function, const std::string& message) noexcept {
  if (t_dispatching) return;  // made from inside the output of another statement
  try {
    el::base::ensureStorage();
    el::base::threading::ScopedLock global(ELPP->lock());
    el::Logger* logger =
        ELPP->registeredLoggers()->get(category, ELPP->hasFlag(el::LoggingFlag::CreateLoggerAutomatically));
    if (logger == nullptr) return;
    el::base::threading::ScopedLock logger_lock(logger->lock());
    struct dispatching_scope {
      dispatching_scope() { t_dispatching = true; }
      ~dispatching_scope() {
        t_dispatching = false;
        t_message_color = el::Color::Default;
      }
    } scope;
    t_message_color = color;
    el::LogMessage out = makeMessage(level, file, line, function, logger, message);
    el::base::LogDispatcher(true, &out, static_cast<el::base::DispatchAction>(action)).dispatch();
  } catch (...) {
    // A statement that cannot be written is lost; the caller goes on.
  }
}

std::unique_lock<el::base::threading::Mutex> hold_console_output() {
  el::base::ensureStorage();
  return std::unique_lock<el::base::threading::Mutex>(ELPP->lock());
}

void test_only_set_console_stream(std::ostream* stream) {
  el::base::ensureStorage();
  el::base::threading::ScopedLock global(ELPP->lock());
  g_console = stream;
}

void test_only_reset_colour_policy(const char* term, const char* no_color) {
  el::base::ensureStorage();
  el::base::threading::ScopedLock global(ELPP->lock());
  g_colour.terminal = el::base::utils::terminalSupportsColor(term ? term : "");
  g_colour.no_color = (no_color && *no_color) ? 1 : 0;
}

}  // namespace log
}  // namespace lattis
