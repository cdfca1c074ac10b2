#include "common/move_no_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "checked_mutex.h"

namespace tools {
namespace {

int system_rename_no_replace(const char* source, const char* target) {
#if defined(RENAME_NOREPLACE)
  return ::renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE);
#else
  (void)source;
  (void)target;
  errno = ENOSYS;
  return -1;
#endif
}

int system_link(const char* source, const char* target) { return ::link(source, target); }

lattis::checked_mutex& calls_lock() {
  static lattis::checked_mutex lock;
  return lock;
}

move_file_calls& current_calls() LATTIS_REQUIRES(calls_lock()) {
  static move_file_calls calls = system_move_file_calls();
  return calls;
}

move_file_calls calls_in_use() {
  lattis::scoped_lock lock(calls_lock());
  return current_calls();
}

std::error_code errno_code() { return std::error_code(errno, std::system_category()); }

}  // namespace

move_file_calls system_move_file_calls() { return {system_rename_no_replace, system_link}; }

void set_move_file_calls_for_test(move_file_calls calls) {
  lattis::scoped_lock lock(calls_lock());
  current_calls() = std::move(calls);
}

std::error_code move_file_no_replace(const std::string& source, const std::string& target) {
  const move_file_calls calls = calls_in_use();
  if (calls.rename_no_replace(source.c_str(), target.c_str()) == 0) return {};
  // EINVAL: the file system does not take the flag; ENOSYS: no such call.
  if (errno != EINVAL && errno != ENOSYS) return errno_code();
  if (calls.link(source.c_str(), target.c_str()) != 0) return errno_code();
  // The file stands at the target: a source that cannot be removed is only
  // a leftover.
  ::unlink(source.c_str());
  return {};
}

}  // namespace tools
