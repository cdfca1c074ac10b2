// The payment ledger's state file. Paying clients' credits were bought with
// real hashing, so the file must never be lost to a crash or a full disk:
// a load reads into fresh records and adopts them only when the file parses
// whole, and a store writes a synced temporary, keeps the previous file as a
// hard link named ".old", renames the temporary over the file and syncs the
// directory. At every moment "rpcpayments.bin" is a whole old or new state.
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
#include "misc_log_ex.h"
#include "rpc/rpc_payment.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "daemon.rpc.payment"

namespace nodara {

namespace {

constexpr const char STATE_FILE_NAME[] = "rpcpayments.bin";
constexpr const char OLD_SUFFIX[] = ".old";

std::string state_file_path(const std::string& directory) { return directory + "/" + STATE_FILE_NAME; }

// Makes `old_path` a second name of `path`'s current contents (a copy where
// the file system has no hard links). A failure loses only the spare copy.
void keep_previous(const std::string& path, const std::string& old_path) {
  if (::unlink(old_path.c_str()) != 0 && errno != ENOENT) {
    MWARNING("Failed to remove " << old_path << ": " << std::strerror(errno));
    return;
  }
  if (::link(path.c_str(), old_path.c_str()) == 0) return;
  const int link_error = errno;
  if (link_error == ENOENT) return;  // no previous file
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in || !tools::replace_file_contents(old_path, bytes.str(), 0600))
    MWARNING("Failed to keep " << path << " as " << old_path << ": " << std::strerror(link_error));
}

// Room reserved for the file: a client record with two templates of a few
// transactions takes about this much; the string grows when records are larger.
constexpr std::size_t RESERVE_PER_CLIENT = 512;
constexpr std::size_t RESERVE_FOR_TOTALS = 256;
// Room for a record's templates: two blocks with a miner transaction each,
// two hashing blobs and the seeds.
constexpr std::size_t TEMPLATES_RESERVE = 384;

bool sync_directory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// The templates' share of a record; empty when they cannot be written.
std::string encode_templates(const rpc_payment::mining_templates& templates) {
  std::string bytes;
  bytes.reserve(TEMPLATES_RESERVE);
  binary_archive<true> ar(bytes);
  if (!serialize_object(ar, templates) || !ar.good()) return {};
  return bytes;
}

const std::string& empty_templates_bytes() {
  static const std::string bytes = encode_templates({});
  return bytes;
}

}  // namespace

rpc_payment::encoded_templates::encoded_templates() : m_bytes(empty_templates_bytes()) {}

rpc_payment::encoded_templates::encoded_templates(const encoded_templates& other)
    : m_bytes(other.m_bytes),
      m_templates(other.m_templates ? std::make_unique<mining_templates>(*other.m_templates) : nullptr) {}

rpc_payment::encoded_templates& rpc_payment::encoded_templates::operator=(const encoded_templates& other) {
  if (this != &other) *this = encoded_templates(other);
  return *this;
}

rpc_payment::encoded_templates::~encoded_templates() = default;

const rpc_payment::mining_templates& rpc_payment::encoded_templates::empty() noexcept {
  static const mining_templates templates;
  return templates;
}

void rpc_payment::encoded_templates::encode() {
  m_bytes.clear();  // a throwing encoding leaves no stale bytes behind
  m_bytes = encode_templates(*m_templates);
}

bool read_rpc_payment_state(rpc_payment::records& out, lattis::span<const std::uint8_t> bytes) {
  // The file ends with a varint, whose last byte has its high bit clear. The
  // reader takes a varint cut short at the end of its input as the bits read
  // so far, so a file truncated inside its last counter would otherwise load
  // with that counter damaged.
  if (bytes.empty() || (bytes[bytes.size() - 1] & 0x80) != 0) return false;
  binary_archive<false> ar(bytes);
  rpc_payment::records fresh;
  if (!serialize_object(ar, fresh) || !ar.good() || ar.bytes_left() != 0) return false;
  out = std::move(fresh);
  return true;
}

std::string write_rpc_payment_state(const rpc_payment::records& state) {
  std::string bytes;
  bytes.reserve(RESERVE_FOR_TOTALS + state.clients.size() * RESERVE_PER_CLIENT +
                state.hash_history.size() * 2 * lattis::varint::max_bytes);
  binary_archive<true> ar(bytes);
  // Writing to memory fails only on a block with more transaction hashes
  // than any block may hold, which no template has.
  if (!serialize_object(ar, state) || !ar.good()) return {};
  return bytes;
}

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
    MWARNING("Failed to create data directory: " << directory);
    return false;
  }
  const std::string bytes = write_rpc_payment_state(state);
  if (bytes.empty()) {
    MERROR("Failed to serialize RPC payment state");
    return false;
  }
  const std::string path = state_file_path(directory);
  keep_previous(path, path + OLD_SUFFIX);
  if (!tools::replace_file_contents(path, bytes, 0600)) {
    MWARNING("Failed to save RPC payments to file " << path);
    return false;
  }
  if (!sync_directory(directory)) MWARNING("Failed to sync directory " << directory << ": " << std::strerror(errno));
  return true;
}

bool rpc_payment::load(std::string directory) {
  try {
    std::lock_guard<std::mutex> guard(m_lock);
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
    std::lock_guard<std::mutex> guard(m_lock);
    return store_rpc_payment_file(directory.empty() ? m_directory : directory, m_records);
  } catch (const std::exception& e) {
    MERROR("Exception at [rpc_payment::store], what=" << e.what());
    return false;
  }
}

}  // namespace nodara
