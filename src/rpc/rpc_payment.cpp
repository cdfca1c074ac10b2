#include "rpc/rpc_payment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "clock_seam.h"
#include "common/replace_file.h"
#include "misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "daemon.rpc.payment"

namespace nodara {

namespace {

constexpr const char STATE_FILE_NAME[] = "rpcpayments.bin";


std::string state_file_path(const std::string& directory) { return directory + "/" + STATE_FILE_NAME; }

}  // namespace

rpc_payment::client_info::client_info() : last_info_time(static_cast<std::int64_t>(lattis::wall_time_t())) {}


bool read_rpc_payment_state(rpc_payment& state, lattis::span<const std::uint8_t> bytes) {
  // The file ends with a varint, whose last byte has its high bit clear. The
  // reader takes a varint cut short at the end of its input as the bits read
  // so far, so a file truncated inside its last counter would otherwise load
  // with that counter damaged.
  if (bytes.empty() || (bytes[bytes.size() - 1] & 0x80) != 0) return false;
  binary_archive<false> ar(bytes);
  state.clients.clear();
  return serialize_object(ar, state) && ar.good() && ar.bytes_left() == 0;
}

bool rpc_payment::load(const std::string& directory) {
  m_directory = directory;
  const std::string path = state_file_path(directory);
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
    MINFO("No RPC payment state at " << path << ", starting empty");
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    MERROR("Failed to open " << path);
    return false;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    MERROR("Failed to read " << path);
    return false;
  }
  // Read into a fresh state so that a damaged file changes nothing.
  rpc_payment loaded;
  if (!read_rpc_payment_state(loaded, lattis::strspan(bytes))) {
    MERROR("Failed to load RPC payment state from " << path << ": not a valid state file (" << bytes.size()
                                                    << " bytes)");
    return false;
  }
  loaded.m_directory = directory;
  *this = std::move(loaded);
  MINFO("Loaded RPC payment state for " << clients.size() << " clients from " << path);
  return true;
}

bool rpc_payment::store(const std::string& directory) const {
  const std::string& dir = directory.empty() ? m_directory : directory;
  const std::string path = state_file_path(dir);
  std::ostringstream stream;
  binary_archive<true> ar(stream);
  if (!serialize_object(ar, *this) || !ar.good()) {
    MERROR("Failed to serialize RPC payment state");
    return false;
  }
  return tools::replace_file_contents(path, stream.str(), 0600);
}

}  // namespace nodara
