/*
 * Looks up the newest announced release, tells the operator about it and, in the download modes,
 * fetches it in the background. check_updates goes from look-up to version comparison,
 * announcement, checks of the name and hash, and then the start of a download into a temporary
 * file. The download's thread reports back through on_download_progress and on_download_result,
 * and the latter verifies the file and moves it to its final name. A non-null m_update_download,
 * guarded by m_update_mutex, means that a download is running, so a second one is not started.
 */
#include "nodara_core/core_updates.h"

#include <cstdio>

#include "common/format_utils.h"
#include "common/log_escape.h"
#include "common/sha256sum.h"
#include "common/updates.h"
#include "common/util.h"
#include "common/version.h"
#include "file_io_utils.h"
#include "hex.h"
#include "log/misc_log_ex.h"
#include "string_tools.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "updates"

namespace nodara {

namespace {

// What identifies this software in the update records and download paths.
constexpr const char SOFTWARE[] = "kavrel";
constexpr const char BUILDTAG[] = "source";
constexpr const char SUBDIR[] = "source";

// Progress is logged once per this many bytes received.
constexpr std::uint64_t PROGRESS_STEP = 10 * 1024 * 1024;
// The longest file name the file systems the node runs on accept.
constexpr std::size_t MAX_FILE_NAME = 255;

// The file's SHA-256 equals the published one (compared as digests, so the
// published text may use either case).
bool file_has_hash(const std::string& path, const crypto::hash& expected) {
  // A missing or unreadable file gives false, the same answer as a file with other contents.
  crypto::hash digest;
  return tools::sha256sum_file(path, digest) && digest == expected;
}

}  // namespace

// The downloader stays null here, so with these services a download mode announces the release and
// then logs that downloads are not available.
update_checker::services update_checker::default_services() {
  services s;
  s.lookup = tools::check_updates;
  s.update_url = tools::get_update_url;
  s.executable_folder = lattis::string_tools::get_current_module_folder;
  s.own_version = tools::KAVREL_VERSION;
  return s;
}

bool update_checker::mode_from_option(const std::string& value, bool allow_dns, mode& out) {
  static const std::pair<const char*, mode> modes[] = {
      {"disabled", mode::disabled}, {"notify", mode::notify}, {"download", mode::download}, {"update", mode::update}};
  for (const auto& m : modes) {
    if (value == m.first) {
      // The word is matched before DNS is considered: "update" without DNS gives true and
      // disabled, while "Update" gives false and leaves out untouched, since case counts.
      out = allow_dns ? m.second : mode::disabled;
      return true;
    }
  }
  return false;
}

bool update_checker::is_plain_file_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > MAX_FILE_NAME) return false;
  for (const char c : name) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be -61 and fall below 0x20; as
    // unsigned it is 195 and passes.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

bool update_checker::check_updates() {
  // The mode is atomic and may be changed meanwhile; one reading keeps the whole check on the same
  // mode.
  const mode level = m_mode;
  if (m_offline || level == mode::disabled) return true;

  MDEBUG("Checking for a new " << SOFTWARE << " version for " << BUILDTAG);
  std::string version, hash;
  // A failed look-up leaves m_newer_version_announced as the last successful one set it.
  if (!m_services.lookup(SOFTWARE, BUILDTAG, version, hash)) return false;

  if (tools::compare_versions(version.c_str(), m_services.own_version.c_str()) <= 0) {
    m_newer_version_announced = false;
    return true;
  }

  const std::string user_url = m_services.update_url(SOFTWARE, SUBDIR, BUILDTAG, version, true);
  MCLOG_CYAN(el::Level::Info, "global",
             "Version " << tools::escape_for_log(version) << " of " << SOFTWARE << " for " << BUILDTAG
                        << " is available: " << tools::escape_for_log(user_url) << ", SHA256 hash "
                        << tools::escape_for_log(hash));
  m_newer_version_announced = true;

  if (level == mode::notify) return true;

  const std::string url = m_services.update_url(SOFTWARE, SUBDIR, BUILDTAG, version, false);
  const std::size_t slash = url.rfind('/');
  // A URL ending in "/dir/a.tar" gives "a.tar"; one ending in a slash gives an empty name, which
  // the check below refuses. Without a slash, version 1.2 gives "kavrel-update-1.2".
  const std::string filename =
      slash == std::string::npos ? std::string(SOFTWARE) + "-update-" + version : url.substr(slash + 1);

  // The name and the hash come from the DNS records: a name that is not one
  // plain file name could write outside the executable's folder, and a hash
  // that is not a digest could never be checked.
  crypto::hash expected_hash;
  if (!is_plain_file_name(filename)) {
    MERROR("Refusing to download the update: " << tools::escape_for_log(filename) << " is not a plain file name");
    return true;
  }
  if (!lattis::string_tools::hex_to_pod(hash, expected_hash)) {
    MERROR("Refusing to download the update: the published hash " << tools::escape_for_log(hash)
                                                                  << " is not 64 hexadecimal digits");
    return true;
  }
  const std::string target = m_services.executable_folder() + "/" + filename;

  {
    // Held from the test for a running download until the new handle is stored, so two checks
    // cannot both start one. A download that ends at once waits for this lock in
    // on_download_result and so cannot clear the handle before it is assigned.
    lattis::scoped_lock lock(m_update_mutex);
    if (m_update_download) {
      MDEBUG("Already downloading update");
      return true;
    }
    if (file_has_hash(target, expected_hash)) {
      MDEBUG("We already have \"" << target << "\" with expected hash");
    } else if (!m_services.downloader) {
      MERROR("Update downloads are not available in this build");
    } else {
      MDEBUG("We don't have that file already, downloading");
      // Unverified bytes stay under this name; the target name is given only after the hash has
      // matched.
      const std::string temporary = target + ".tmp";
      if (lattis::file_io::file_exists(temporary)) MDEBUG("We have part of the file already, resuming download");
      // Reset before the start, because progress may be reported from the other thread before
      // start returns.
      m_update_progress_bytes = 0;
      m_update_download = m_services.downloader->start(
          temporary, url,
          [this, hash, target](const std::string& path, const std::string& u, bool success) {
            on_download_result(path, u, success, hash, target);
          },
          [this](const std::string&, const std::string&, std::uint64_t received, std::uint64_t length) {
            return on_download_progress(received, length);
          });
    }
  }

  if (level == mode::update) MERROR("Download/update not implemented yet");
  return true;
}

void update_checker::on_download_result(const std::string& path, const std::string& url, bool success,
                                        const std::string& hash, const std::string& target) {
  crypto::hash expected{};
  lattis::string_tools::hex_to_pod(hash, expected);  // checked before the download started
  // Three outcomes: good is a verified file to rename, remove is a complete file that cannot be
  // used, and neither is a failed transfer.
  bool remove = false, good = false;
  if (success) {
    crypto::hash digest;
    if (!tools::sha256sum_file(path, digest)) {
      MERROR("Failed to hash " << path);
      remove = true;
    } else if (digest != expected) {
      MERROR("Download from " << tools::escape_for_log(url) << " does not match the expected hash");
      remove = true;
    } else {
      good = true;
    }
  } else {
    MERROR("Failed to download " << tools::escape_for_log(url));  // the partial file stays for a resume
  }

  // Taken only after the hashing, so that a large file does not hold up check_updates or stop.
  lattis::scoped_lock lock(m_update_mutex);
  // Clearing the handle lets a later check start a new download.
  m_update_download.reset();
  if (success && !remove) {
    // A true result means an error here; the verified file then stays under its temporary name.
    if (tools::rename_file(path, target)) {
      MERROR("Failed to rename downloaded file");
      good = false;
    }
  } else if (remove) {
    // A bad file has to go, since the downloader would otherwise take it for a partial one and
    // continue it.
    if (std::remove(path.c_str()) != 0) {
      MERROR("Failed to remove invalid downloaded file");
      good = false;
    }
  }
  if (good) MCLOG_CYAN(el::Level::Info, "updates", "New version downloaded to " << target);
}

bool update_checker::on_download_progress(std::uint64_t received, std::uint64_t length) {
  // The step counts from the last logged value, not from round multiples: after a line at 12000000
  // bytes the next comes at 22485760 or later.
  if (received < m_update_progress_bytes + PROGRESS_STEP) return true;
  m_update_progress_bytes = received;
  if (length)
    MDEBUG("Downloaded " << received << "/" << length);
  else
    MDEBUG("Downloaded " << received << "/unknown");
  // Progress never ends a download; cancelling goes through stop.
  return true;
}

void update_checker::stop() {
  update_downloader::handle download;
  {
    lattis::scoped_lock lock(m_update_mutex);
    // The handle is taken out under the lock but cancelled after its release: cancel waits for the
    // download's thread, which may itself be waiting for this lock in on_download_result, and
    // holding it would deadlock both.
    download = std::move(m_update_download);
    m_update_download.reset();
  }
  if (download && m_services.downloader) m_services.downloader->cancel(download);
}

}  // namespace nodara
