// The payment ledger's state file. Paying clients' credits were bought with
// real hashing, so the file must never be lost to a crash or a full disk:
// a load reads into fresh records and adopts them only when the file parses
// whole, and a store writes a temporary, keeps the previous file as a hard
// link named ".old", syncs the temporary, renames it over the file and syncs
// the directory. At every moment "rpcpayments.bin" is a whole old or new
// state.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/replace_file.h"
#include "common/util.h"
#include "log/misc_log_ex.h"
#include "rpc/rpc_payment.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "daemon.rpc.payment"

namespace nodara {

namespace {

constexpr const char OLD_SUFFIX[] = ".old";

std::string state_file_path(const std::string& directory) {
  return directory + "/" + rpc_payment::STATE_FILE_NAME;
}

// Makes `old_path` a second name of `path`'s current contents (a copy where
// the file system has no hard links). A failure loses only the spare copy.
void keep_previous(const std::string& path, const std::string& old_path) {
  if (::unlink(old_path.c_str()) != 0 && errno != ENOENT) {
    MCWARNING("daemon.rpc.payment.state", "Failed to remove " << old_path << ": " << std::strerror(errno));
    return;
  }
  if (::link(path.c_str(), old_path.c_str()) == 0) return;
  const int link_error = errno;
  if (link_error == ENOENT) return;  // no previous file
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in || !tools::replace_file_contents(old_path, bytes.str(), 0600))
    MCWARNING("daemon.rpc.payment.state",
              "Failed to keep " << path << " as " << old_path << ": " << std::strerror(link_error));
}

bool sync_directory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

}  // namespace

void load_rpc_payment_file(const std::string& directory, rpc_payment::records& out) {
  const std::string path = state_file_path(directory);
  MINFO("loading rpc payments data from " << path);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno != ENOENT) MERROR("Failed to open " << path << ": " << std::strerror(errno));
    out = {};
    return;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    MERROR("Failed to read " << path);
    out = {};
    return;
  }
  if (read_rpc_payment_state(out, lattis::strspan(bytes))) return;
  // Older nodes wrote the file through a serialization library; read once,
  // it is stored in the current format next time.
  if (read_old_rpc_payment_state(out, bytes)) {
    drop_unwritable_templates(out);
    MINFO("Loaded RPC payments file " << path << " in the older format");
    return;
  }
  MERROR("Failed to load RPC payments file " << path << " (" << bytes.size() << " bytes), starting empty");
  out = {};
}

bool store_rpc_payment_file(const std::string& directory, const rpc_payment::records& state) {
  MDEBUG("storing rpc payments data to " << directory);
  if (!tools::create_directories_if_necessary(directory)) {
    MCWARNING("daemon.rpc.payment.state", "Failed to create data directory: " << directory);
    return false;
  }
  const std::string path = state_file_path(directory);
  // The bytes go to the disk as they are made; the file they replace is
  // kept once they are all written, just before they take its place.
  tools::file_replacement replacement(path, 0600);
  const auto not_saved = [&path, &replacement] {
    MERROR(replacement.failure());
    MCWARNING("daemon.rpc.payment.state", "Failed to save RPC payments to file " << path);
    return false;
  };
  if (!replacement.good()) return not_saved();
  const auto write = [&replacement](const char* bytes, std::size_t size) { return replacement.write(bytes, size); };
  if (!write_rpc_payment_state(state, write)) {
    if (!replacement.good()) return not_saved();
    MERROR("Failed to serialize RPC payment state");
    return false;
  }
  keep_previous(path, path + OLD_SUFFIX);
  if (!replacement.commit()) return not_saved();
  if (!sync_directory(directory))
    MCWARNING("daemon.rpc.payment.state", "Failed to sync directory " << directory << ": " << std::strerror(errno));
  return true;
}

bool rpc_payment::load(std::string directory) {
  try {
    lattis::scoped_lock guard(m_lock);
    m_directory = directory;
    load_rpc_payment_file(directory, m_records);
    return true;
  } catch (const std::exception& e) {
    MERROR("Exception at [rpc_payment::load], what=" << e.what());
    return false;
  }
}

bool rpc_payment::store(const std::string& directory) const {
  try {
    lattis::scoped_lock guard(m_lock);
    return store_rpc_payment_file(directory.empty() ? m_directory : directory, m_records);
  } catch (const std::exception& e) {
    MERROR("Exception at [rpc_payment::store], what=" << e.what());
    return false;
  }
}

}  // namespace nodara
