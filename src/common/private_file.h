// Files only the owner may read, and lock files that keep a second process out.
//
// Both rest on an exclusive POSIX record lock over the whole file, taken
// without waiting. A record lock belongs to the process: another process is
// refused at once, and closing any descriptor of the file in the holding
// process releases it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/types.h>

namespace tools {

// A file of mode 0600 held open for writing, locked, and removed when the object ends.
class private_file {
 public:
  private_file() noexcept;
  private_file(private_file&&) noexcept;
  private_file& operator=(private_file&&) noexcept;
  ~private_file() noexcept;

  // Removes whatever is at the name and creates the file anew, failing when
  // another process recreates the name in between. Empty on failure.
  static private_file drop_and_recreate(std::string filename);

  // Opens or creates the file (open flags extra_flags added), forces its mode
  // to 0600, locks it and empties it. Empty on failure.
  static private_file create_owner_only(std::string filename, std::uint32_t extra_flags = 0);

  std::FILE* handle() const noexcept { return m_handle.get(); }
  const std::string& filename() const noexcept { return m_filename; }

 private:
  struct close_file {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
  };

  private_file(std::FILE* handle, std::string filename) noexcept;
  void remove_file() noexcept;

  std::unique_ptr<std::FILE, close_file> m_handle;
  std::string m_filename;
};

// Holds an exclusive lock on a lock file from construction to destruction; the
// file itself is left in place. The lock is the kernel's: it ends with the
// holding process however that ends, so a file left by a killed process is
// taken again at once. It is not handed down by fork (a process that forks to
// detach takes it after its last fork), and it ends when the holding process
// closes any descriptor of the file: nothing else may open a lock file.
class file_locker {
 public:
  explicit file_locker(const std::string& filename);
  ~file_locker();
  file_locker(const file_locker&) = delete;
  file_locker& operator=(const file_locker&) = delete;

  bool holds_lock() const { return m_fd != -1; }
  // Without the lock: which step failed. Only a refused lock means another
  // process holds it; a file that cannot be opened (EACCES included: a
  // folder or file of another user) says nothing of a holder.
  enum class step { none, open, lock };
  step failed_step() const { return m_failed_step; }
  // Without the lock: the errno of the open or lock that failed (EAGAIN or
  // EACCES from the lock when another process holds it); 0 with the lock.
  int error() const { return m_error; }
  // Without the lock: the process that held it when it was refused, as the
  // kernel names it; 0 when the open failed or the holder went meanwhile.
  pid_t holder() const { return m_holder; }

 private:
  int m_fd;
  step m_failed_step = step::none;
  int m_error = 0;
  pid_t m_holder = 0;
};

// What a look at the lock of a lock file found.
struct lock_look {
  bool opened = false;  // the file opened; else `error` is the open's errno
  int error = 0;        // the errno of the open or the look that failed; 0 when the lock was seen
  bool held = false;    // another process holds it
  pid_t holder = 0;     // that process, 0 when the kernel does not name it
};

// Looks at the lock a file_locker takes on `filename` without taking it, so
// that the look never turns away a process about to take it. The file is
// made when missing, as the locker makes it.
lock_look look_at_lock(const std::string& filename);

}  // namespace tools
