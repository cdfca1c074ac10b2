// Reads arbitrary bytes as a chain store's data file: the check must refuse
// them with its own exception or accept them, never fault or read outside the
// file. The bytes lie in an anonymous memory file named by its descriptor.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "blockchain_db/db_exceptions.h"
#include "blockchain_db/lmdb/lmdb_file_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("data.mdb", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  for (const bool previous_snapshot : {false, true}) {
    try {
      nodara::lmdb_file_check::check_data_file(path, previous_snapshot);
    } catch (const nodara::DB_OPEN_FAILURE&) {
    }
  }
  ::close(fd);
  return 0;
}
