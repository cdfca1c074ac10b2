// The software update over RPC: the update records in DNS name the newest
// release and the SHA-256 digest of its archive; "download" fetches that
// archive. The archive is written beside its target as "<target>.part"
// (where an interrupted download resumes) and takes the target's name only
// once its digest matches, so a wrong or half-written archive never sits at
// the target, and a wrong one is removed rather than resumed forever.
// The caller chooses the target, but an existing file there is never
// replaced: an unrestricted caller must not be able to overwrite the chain
// store, or any other file the node can write, with a download. A file
// that appears there during the download is refused as one found before.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "checked_mutex.h"
#include "common/download.h"
#include "common/format_utils.h"
#include "common/move_no_replace.h"
#include "common/sha256sum.h"
#include "common/updates.h"
#include "common/version.h"
#include "log/escape_for_log.h"
#include "hex.h"
#include "log/misc_log_ex.h"
#include "nodara_core/core.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_handler_prologue.h"
#include "string_tools.h"

namespace nodara {
namespace {

constexpr const char* UPDATE_LOG_CATEGORY = "daemon.rpc.state";
constexpr const char* UPDATE_SOFTWARE = "kavrel";
constexpr const char* UPDATE_BUILD_TAG = "source";
constexpr const char* UPDATE_SUBDIR = "source";
constexpr const char* PART_SUFFIX = ".part";
constexpr const char* TARGET_EXISTS = "Failed: a file already exists at the target path";
constexpr const char* NOT_MOVED = "Failed: the download could not be moved to the target path";

// How a download ended.
enum class download_end {
  placed,        // the archive with the published digest stands at the target
  failed,        // no archive: the transfer failed, or its digest is wrong or unreadable
  target_taken,  // a file appeared at the target meanwhile; it stays as it was
  not_moved,     // the archive could not take the target's name
};

// The file's SHA-256 digest as 64 lowercase hex digits; empty when it
// cannot be read.
std::string digest_hex(const std::string& path) {
  crypto::hash digest{};
  if (!tools::sha256sum_file(path, digest)) return {};
  return lattis::hex::encode_string(digest.data, sizeof(digest.data));
}

// Gives the verified archive at `part` the name `path`, where no file is.
// Refused or failed, the part goes: a finished part is not resumed.
download_end move_into_place(const std::string& part, const std::string& path) {
  const std::error_code error = tools::move_file_no_replace(part, path);
  if (!error) return download_end::placed;
  std::remove(part.c_str());
  if (error == std::errc::file_exists) {
    MCERROR(UPDATE_LOG_CATEGORY, "Not replacing \"" << lattis::escape_for_log(path)
                                                    << "\" with the update: it appeared during the download");
    return download_end::target_taken;
  }
  MCERROR(UPDATE_LOG_CATEGORY, "Failed to move \"" << lattis::escape_for_log(part) << "\" to \""
                                                   << lattis::escape_for_log(path) << "\": " << error.message());
  return download_end::not_moved;
}

// Downloads `url` into `path` through "<path>.part". A failed transfer
// keeps the part for the next attempt to resume; a part with another
// digest than `hash` is removed.
download_end download_verified(const std::string& path, const std::string& url, const std::string& hash) {
  const std::string part = path + PART_SUFFIX;
  if (!tools::download(part, url)) {
    MCERROR(UPDATE_LOG_CATEGORY, "Failed to download " << lattis::escape_for_log(url));
    return download_end::failed;
  }
  const std::string got = digest_hex(part);
  if (got.empty()) {
    MCERROR(UPDATE_LOG_CATEGORY, "Failed to hash \"" << lattis::escape_for_log(part) << "\"");
    std::remove(part.c_str());
    return download_end::failed;
  }
  if (got != hash) {
    MCERROR(UPDATE_LOG_CATEGORY, "Download from " << lattis::escape_for_log(url) << " does not match the expected hash");
    std::remove(part.c_str());
    return download_end::failed;
  }
  const download_end end = move_into_place(part, path);
  if (end == download_end::placed)
    MCINFO(UPDATE_LOG_CATEGORY, "New version downloaded to \"" << lattis::escape_for_log(path) << "\"");
  return end;
}

// The status a download that did not place the archive answers; a failed
// transfer or a wrong or unreadable digest leaves it empty.
std::string status_of(download_end end) {
  switch (end) {
    case download_end::target_taken:
      return TARGET_EXISTS;
    case download_end::not_moved:
      return NOT_MOVED;
    case download_end::placed:
    case download_end::failed:
      break;
  }
  return {};
}

// Downloads run one at a time: two calls for one target would otherwise
// write one part file from two threads.
lattis::checked_mutex& update_download_lock() {
  static lattis::checked_mutex lock;
  return lock;
}

// Anything at all at `path`, a dangling symbolic link included.
bool path_taken(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

std::string default_target(const std::string& auto_uri, const std::string& version) {
  const std::size_t slash = auto_uri.rfind('/');
  const std::string name = slash == std::string::npos ? std::string(UPDATE_SOFTWARE) + "-update-" + version
                                                      : auto_uri.substr(slash + 1);
  return lattis::string_tools::get_current_module_folder() + "/" + name;
}

}  // namespace

bool core_rpc_server::on_update(const COMMAND_RPC_UPDATE::request_t& req, COMMAND_RPC_UPDATE::response_t& res,
                                const connection_context*) {
  RPC_TRACKER(update);
  res.update = false;
  if (m_core.offline()) {
    res.status = "Daemon is running offline";
    return true;
  }
  if (req.command != "check" && req.command != "download" && req.command != "update") {
    res.status = "unknown command: '" + req.command + "'";
    return true;
  }
  std::string version, hash;
  if (!tools::check_updates(UPDATE_SOFTWARE, UPDATE_BUILD_TAG, version, hash)) {
    res.status = "Error checking for updates";
    return true;
  }
  if (tools::compare_versions(version.c_str(), tools::KAVREL_VERSION) <= 0) {
    res.status = "OK";
    return true;
  }
  res.update = true;
  res.version = version;
  res.user_uri = tools::get_update_url(UPDATE_SOFTWARE, UPDATE_SUBDIR, UPDATE_BUILD_TAG, version, true);
  res.auto_uri = tools::get_update_url(UPDATE_SOFTWARE, UPDATE_SUBDIR, UPDATE_BUILD_TAG, version, false);
  res.hash = hash;
  if (req.command == "check") {
    res.status = "OK";
    return true;
  }

  // The caller's path is taken as given: choosing it is the call's job.
  const std::string path = req.path.empty() ? default_target(res.auto_uri, version) : req.path;
  {
    lattis::scoped_lock lock(update_download_lock());
    if (digest_hex(path) == hash) {
      MCDEBUG(UPDATE_LOG_CATEGORY, "We already have \"" << lattis::escape_for_log(path) << "\" with expected hash");
    } else if (path_taken(path)) {
      MCERROR(UPDATE_LOG_CATEGORY, "Not replacing \"" << lattis::escape_for_log(path) << "\" with the update");
      res.status = TARGET_EXISTS;
      return true;
    } else {
      MCDEBUG(UPDATE_LOG_CATEGORY, "We don't have that file already, downloading");
      const download_end end = download_verified(path, res.auto_uri, hash);
      if (end != download_end::placed) {
        res.status = status_of(end);
        return true;
      }
    }
  }
  res.path = path;
  res.status = req.command == "download" ? "OK" : "'update' not implemented yet";
  return true;
}

}  // namespace nodara
