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
