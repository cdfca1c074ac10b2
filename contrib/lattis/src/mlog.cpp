// Placeholder until the gate and the writer land: nothing is logged.
#include "misc_log_ex.h"

namespace el {
namespace base {
bool levelAllowed(el::Level, const char*) { return false; }
}  // namespace base
}  // namespace el

namespace lattis {
namespace log {
void write(el::Level, const char*, el::Color, int, const char*, int, const char*, const std::string&) {}
}  // namespace log
}  // namespace lattis

void mlog_configure(const std::string&, bool, std::size_t, std::size_t) {}
void mlog_set_log(const char*) {}
void mlog_set_categories(const char*) {}
std::string mlog_get_categories() { return {}; }
void mlog_set_log_level(int) {}
std::string mlog_get_default_log_path(const char* default_filename) { return default_filename; }
bool mlog(el::Level, const char*, const char*, va_list) noexcept { return true; }
#define KAVREL_MLOG_STUB(name) \
  bool name(const char*, const char*, ...) { return true; }
KAVREL_MLOG_STUB(mlog_error)
KAVREL_MLOG_STUB(mlog_warning)
KAVREL_MLOG_STUB(mlog_info)
KAVREL_MLOG_STUB(mlog_debug)
KAVREL_MLOG_STUB(mlog_trace)
