// The node core's check for new releases. Every 12 hours the idle tick asks
// the update records published in DNS whether a newer release exists; in the
// notify mode the operator is told, in the download and update modes the
// release archive is also downloaded in the background next to the running
// executable and kept only when its SHA-256 hash is the published one.
//
// The download's file name comes from a URL that the DNS records shape, so it
// is used only when it is one plain file name, and only for a published hash
// of exactly 64 hexadecimal digits.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "checked_mutex.h"

namespace nodara {

// The background download service the update check uses.
class update_downloader {
 public:
  using result_callback = std::function<void(const std::string& path, const std::string& url, bool success)>;
  // Returns whether to go on; `length` is 0 when the server announced none.
  using progress_callback =
      std::function<bool(const std::string& path, const std::string& url, std::uint64_t received, std::uint64_t length)>;
  // Shared by the caller and the download's thread.
  using handle = std::shared_ptr<void>;

  virtual ~update_downloader() = default;
  // Downloads `url` into `path` on a thread of its own, continuing a partial
  // file already there; calls `progress` as data arrives and `result` once at
  // the end, both on that thread. The update check holds its lock while it
  // starts a download, so starting must not wait for a running callback.
  virtual handle start(const std::string& path, const std::string& url, result_callback result,
                       progress_callback progress) = 0;
  // Stops the download and waits until its thread has finished. Never called
  // from a callback.
  virtual void cancel(const handle& download) = 0;
};

class update_checker {
 public:
  enum class mode : int { disabled = 0, notify = 1, download = 2, update = 3 };

  // The services the check uses; tests replace them.
  struct services {
    // tools::check_updates: the newest version announced for a software name
    // and build tag, with its hash.
    std::function<bool(const std::string& software, const std::string& buildtag, std::string& version,
                       std::string& hash)>
        lookup;
    // tools::get_update_url: the address of a release, for the user or for
    // the download.
    std::function<std::string(const std::string& software, const std::string& subdir, const std::string& buildtag,
                              const std::string& version, bool user)>
        update_url;
    // The folder of the running executable, where downloads go.
    std::function<std::string()> executable_folder;
    // Null: downloads are not available, and the download modes only notify.
    std::shared_ptr<update_downloader> downloader;
    // The node's own version.
    std::string own_version;
  };

  // The production services: DNS look-up, the executable's folder, the
  // build's version, and no download service.
  static services default_services();

  explicit update_checker(services s) : m_services(std::move(s)) {}
  ~update_checker() { stop(); }
  update_checker(const update_checker&) = delete;
  update_checker& operator=(const update_checker&) = delete;

  void set_mode(mode m) { m_mode = m; }
  mode get_mode() const { return m_mode; }
  void set_offline(bool offline) { m_offline = offline; }
  // The mode the "check-updates" option names: false for a word that is none
  // of disabled, notify, download, update. Without DNS there is nothing to
  // ask, so every one of them gives disabled; a mistyped word is refused all
  // the same, so that it does not wait to be found until DNS is allowed.
  static bool mode_from_option(const std::string& value, bool allow_dns, mode& out);

  // False only when the update records were not obtained; true also when
  // nothing was to be done.
  bool check_updates();
  bool newer_version_announced() const { return m_newer_version_announced; }
  // Cancels a running download (waiting for its thread) outside the lock.
  void stop();

  // The checks a download's file name must pass: one plain name, not "." or
  // "..", no separator or control byte, at most 255 bytes.
  static bool is_plain_file_name(const std::string& name);

 private:
  void on_download_result(const std::string& path, const std::string& url, bool success, const std::string& hash,
                          const std::string& target);
  bool on_download_progress(std::uint64_t received, std::uint64_t length);

  services m_services;
  std::atomic<mode> m_mode{mode::disabled};
  std::atomic<bool> m_offline{false};
  std::atomic<bool> m_newer_version_announced{false};
  lattis::checked_mutex m_update_mutex;
  update_downloader::handle m_update_download LATTIS_GUARDED_BY(m_update_mutex);
  std::atomic<std::uint64_t> m_update_progress_bytes{0};
};

}  // namespace nodara
