/*
 * Fetches one URL into one file on a separate thread and reports the outcome through a callback.
 * download_async creates a record shared by the caller and the new thread; run_download then opens
 * the file, connects, sends the GET and settles the result, while the client's hooks judge the
 * reply header and write the body piece by piece. The record's lock guards the stop, finished and
 * success flags, and it has to be free during network calls because the hooks take it themselves.
 * Waiting and cancelling take the thread object out of the record and join it.
 */
#include "common/download.h"

#include <pthread.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <iomanip>
#include <sstream>
#include <thread>

#include "checked_mutex.h"
#include "common/thread_start.h"
#include "log/escape_for_log.h"
#include "net/http_client.h"
#include "net/http_request_reader.h"
#include "net/http_url.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "net.dl"

namespace tools {

struct download_control {
  download_control(std::string p, std::string u, download_result_callback r, download_progress_callback g)
      : path(std::move(p)), url(std::move(u)), result(std::move(r)), progress(std::move(g)) {}
  // Dropping the last handle does not stop a running transfer: the thread holds its own reference,
  // so this destructor may run on that very thread, where a join would wait for itself. A
  // std::thread still joinable when destroyed ends the process, hence the detach.
  ~download_control() {
    if (thread.joinable()) thread.detach();
  }
  const std::string path;
  const std::string url;
  const download_result_callback result;
  const download_progress_callback progress;
  // Held also while the callbacks run and the file is written.
  lattis::checked_mutex lock;
  bool stop LATTIS_GUARDED_BY(lock) = false;
  bool finished LATTIS_GUARDED_BY(lock) = false;
  bool success LATTIS_GUARDED_BY(lock) = false;
  std::thread thread LATTIS_GUARDED_BY(lock);
};

namespace {

using namespace std::chrono_literals;
namespace http = lattis::net_utils::http;

constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT = 30000ms;
std::atomic<unsigned> g_thread_number{0};
std::atomic<download_space_function> g_space_for_tests{nullptr};

std::uintmax_t available_space(const std::string& path) {
  if (const download_space_function seam = g_space_for_tests.load()) return seam(path);
  boost::filesystem::path folder = boost::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  return boost::filesystem::space(folder).available;
}

std::string quoted_path(const std::string& path) {
  std::ostringstream quoted;
  quoted << std::quoted(path, '"', '&');
  return quoted.str();
}

// A write the file system refused (a full disk) fails the download, saying
// why; `error` is the errno the failed write left.
void log_write_failure(const std::string& path, int error) {
  MERROR("Failed to write " << quoted_path(path) << ": " << std::strerror(error));
}

bool starts_with_no_case(const std::string& text, const std::string& start) {
  if (text.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(start[i])))
      return false;
  return true;
}

// The first byte a Content-Range value grants: "bytes <first>-<last>/<size>".
bool range_start(const std::string& value, std::uint64_t& first) {
  if (!starts_with_no_case(value, "bytes ")) return false;
  std::size_t pos = 6;
  while (pos < value.size() && value[pos] == ' ') ++pos;
  const std::size_t digits_end = value.find('-', pos);
  if (digits_end == std::string::npos || digits_end == pos) return false;
  std::uint64_t number = 0;
  for (std::size_t i = pos; i < digits_end; ++i) {
    // The bound is checked before multiplying, so that number * 10 + 9 still fits in 64 bits.
    if (value[i] < '0' || value[i] > '9' || number > (UINT64_MAX - 9) / 10) return false;
    number = number * 10 + static_cast<std::uint64_t>(value[i] - '0');
  }
  first = number;
  return true;
}

class download_client : public http::http_simple_client {
 public:
  download_client(download_async_handle control, std::ofstream& file, std::uint64_t offset)
      : m_control(std::move(control)), m_file(file), m_offset(offset) {
    // The disk-space check bounds what is written; the body itself may be large.
    set_response_limits(std::numeric_limits<std::uint64_t>::max(), 0ms);
  }
  ~download_client() override {
    if (m_file.is_open()) m_file.close();
  }
  bool refused() const { return m_refused; }

 protected:
  // Writes the next piece of the body, empties `piece`, then asks the progress callback whether to
  // go on. Cancellation is noticed here, before the write, so a transfer that receives no data
  // does not see `stop` until the request returns.
  bool handle_target_data(std::string& piece) override {
    const lattis::scoped_lock lock(m_control->lock);
    try {
      if (m_control->stop) return refuse();
      m_file << piece;
      if (!m_file.good()) {
        log_write_failure(m_control->path, errno);
        return refuse();
      }
      // Counts this run alone, in step with Content-Length: when a 1000-byte file is resumed at
      // 400, a 206 announces 600 and the total climbs to 600, not 1000.
      m_total += piece.size();
      piece.clear();
      if (m_control->progress &&
          !m_control->progress(m_control->path, m_control->url, m_total, static_cast<std::ptrdiff_t>(m_length)))
        return refuse();
      return true;
    } catch (const std::exception& e) {
      MERROR("Error writing data: " << e.what());
      return refuse();
    }
  }

  // Decides from status, length and range whether the body may go to the file. The order matters:
  // truncation comes last, so a reply turned down for its status or for lack of space leaves a
  // partial download intact.
  bool on_header(const http::http_response_info& reply) override {
    const lattis::scoped_lock lock(m_control->lock);
    for (const auto& field : reply.m_header_info.m_other_fields)
      MDEBUG("Header: " << lattis::escape_for_log(field.first) << ": " << lattis::escape_for_log(field.second));
    // Only a file's content is written to the file: an error page must not
    // be appended to a partial download.
    if (reply.m_status_code != 200 && reply.m_status_code != 206) return false;
    std::uint64_t length = 0;
    // A length that is absent, unreadable or beyond the signed 64-bit range leaves m_length at -1,
    // and the space check is skipped.
    if (!reply.m_header_info.m_content_length.empty() &&
        http::get_len_from_content_length(reply.m_header_info.m_content_length, length) &&
        length <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      MINFO("Content-Length: " << length);
      m_length = static_cast<std::int64_t>(length);
      try {
        const std::uintmax_t space = available_space(m_control->path);
        if (space < length) {
          MERROR("Not enough space to download " << (length + 1023) / 1024 << " kB to "
                                                 << quoted_path(m_control->path) << " (" << (space + 1023) / 1024
                                                 << " kB available)");
          return refuse();
        }
      } catch (const std::exception& e) {
        MWARNING("Failed to check for free space: " << e.what());
      }
    }
    if (reply.m_status_code == 206) {
      // Appended only when the range granted starts where the file ends.
      for (const auto& field : reply.m_header_info.m_other_fields) {
        std::uint64_t first = 0;
        if (starts_with_no_case(field.first, "Content-Range") && field.first.size() == 13 &&
            range_start(field.second, first) && first == m_offset)
          return true;
      }
      MERROR("The server sent a range other than the one asked for (from " << m_offset << ")");
      return refuse();
    }
    if (m_offset == 0) return true;
    MWARNING("We did not get the requested range, downloading from start");
    // A 200 carries the file from its first byte, while the stream is in append mode behind the
    // old bytes. Reopening with trunc drops them; a failed reopen shows up as a bad stream at the
    // next write.
    m_file.close();
    m_file.open(m_control->path, std::ios::binary | std::ios::out | std::ios::trunc);
    return true;
  }

 private:
  // Records that this side cut the body short. The status may still be 200 or 206, so
  // finish_download needs the flag to tell a cut-off body from a whole one.
  bool refuse() {
    m_refused = true;
    return false;
  }

  download_async_handle m_control;
  std::ofstream& m_file;
  std::int64_t m_length = -1;
  std::uint64_t m_total = 0;
  const std::uint64_t m_offset;
  bool m_refused = false;
};

void report(const download_async_handle& control, bool success) LATTIS_REQUIRES(control->lock) {
  control->result(control->path, control->url, success);
}

// Opens the file, to append to what an earlier run left or anew; the offset
// to resume from.
std::uint64_t open_download_file(const download_control& control, std::ofstream& file) {
  std::uint64_t offset = 0;
  boost::system::error_code size_error;
  // The error_code overload reports a missing file without throwing; missing and empty files both
  // take the fresh start below.
  const std::uintmax_t existing = boost::filesystem::file_size(control.path, size_error);
  if (!size_error && existing != 0) {
    MINFO("Resuming downloading " << control.url << " to " << control.path << " from " << existing);
    offset = existing;
    file.open(control.path, std::ios::binary | std::ios::out | std::ios::app);
  } else {
    MINFO("Downloading " << control.url << " to " << control.path);
    file.open(control.path, std::ios::binary | std::ios::out | std::ios::trunc);
  }
  return offset;
}

// False after logging a URL that does not parse or names no host.
bool parse_download_url(const std::string& text, lattis::net_utils::http::url_content& url) {
  if (!lattis::net_utils::parse_url(text, url)) {
    MERROR("Failed to parse URL " << text);
    return false;
  }
  if (url.host.empty()) {
    MERROR("Failed to determine address from URL " << text);
    return false;
  }
  return true;
}

bool connect_download_client(download_client& client, const lattis::net_utils::http::url_content& url) {
  const bool tls = url.scheme == "https";
  // A zero port falls back to a default, 443 for https and 80 for anything else, while an explicit
  // 8443 stays 8443.
  const std::uint64_t port = url.port != 0 ? url.port : (tls ? 443 : 80);
  MDEBUG("Connecting to " << url.host << ":" << port);
  client.set_server(url.host, std::to_string(port), std::nullopt,
                    http::ssl_options_for(tls ? lattis::net_utils::ssl_support_t::enabled
                                              : lattis::net_utils::ssl_support_t::disabled));
  return client.connect(DOWNLOAD_TIMEOUT);
}

// The GET of the file, from `offset` on when resuming; false when no answer
// came.
bool request_download(download_client& client, const lattis::net_utils::http::url_content& url,
                      std::uint64_t offset, const http::http_response_info*& reply) {
  const std::string target = url.request_uri.empty() ? "/" : url.request_uri;
  MDEBUG("GETting " << target);
  http::fields_list fields;
  if (offset != 0) {
    // Open-ended, to ask for everything that follows: with 500 bytes on disk the value is
    // "bytes=500-". Byte positions start at 0, so byte 500 is the first one not yet held.
    const std::string range = "bytes=" + std::to_string(offset) + "-";
    MDEBUG("Asking for range: " << range);
    fields.emplace_back("Range", range);
  }
  return client.invoke(target, "GET", {}, DOWNLOAD_TIMEOUT, &reply, fields);
}

void log_download_reply(const http::http_response_info& reply) {
  MDEBUG("response code: " << reply.m_status_code);
  MDEBUG("response length: " << lattis::escape_for_log(reply.m_header_info.m_content_length));
  for (const auto& field : reply.m_header_info.m_other_fields)
    MDEBUG("additional field: " << lattis::escape_for_log(field.first) << ": "
                                << lattis::escape_for_log(field.second));
}

// The result of a download the server answered with `code`: a success only
// when the whole body was taken.
void finish_download(const download_async_handle& control, const download_client& client, std::ofstream& file,
                     int code) LATTIS_REQUIRES(control->lock) {
  if ((code == 200 || code == 206) && !client.refused()) {
    // The last bytes reach the file only now.
    file.close();
    if (file.fail()) {
      log_write_failure(control->path, errno);
      return report(control, false);
    }
    MDEBUG("Download complete");
    control->success = true;
    return report(control, true);
  }
  if (code == 200 || code == 206) return report(control, false);
  MERROR("Status code " << code);
  report(control, false);
}

// Runs with the record's lock held except while the client connects, asks
// and disconnects.
void run_download(const download_async_handle& control) {
  lattis::scoped_lock lock(control->lock);
  std::ofstream file;
  const std::uint64_t offset = open_download_file(*control, file);
  if (!file.good()) {
    MERROR("Failed to open file " << control->path);
    return report(control, false);
  }
  lattis::net_utils::http::url_content url;
  if (!parse_download_url(control->url, url)) return report(control, false);
  // The hooks lock the record during the request, and download_cancel needs it to set `stop`;
  // holding it across the network calls would block both.
  lock.unlock();

  // Made without the record's lock: the client's own lock comes first
  // whenever both are held (its hooks take the record's lock inside it).
  download_client client(control, file, offset);
  if (!connect_download_client(client, url)) {
    lock.lock();
    MERROR("Failed to connect to " << control->url);
    return report(control, false);
  }
  const http::http_response_info* reply = nullptr;
  if (!request_download(client, url, offset, reply)) {
    client.disconnect();
    lock.lock();
    MERROR("Failed to connect to " << control->url);
    return report(control, false);
  }
  lock.lock();
  // A cancel that came after the last piece but before this point still reports failure, even
  // though the whole body may have been written.
  if (control->stop) {
    MDEBUG("Download cancelled");
    lock.unlock();
    client.disconnect();
    lock.lock();
    return report(control, false);
  }
  if (!reply) {
    MERROR("Failed invoking GET command to " << control->url << ", no status info returned");
    return report(control, false);
  }
  log_download_reply(*reply);
  const int code = reply->m_status_code;
  lock.unlock();
  client.disconnect();
  lock.lock();
  finish_download(control, client, file, code);
}

void download_thread(download_async_handle control) {
  // Linux holds thread names to 15 characters plus the terminating zero, and pthread_setname_np
  // refuses longer ones, hence the cut.
  const std::string name = "DL" + std::to_string(g_thread_number.fetch_add(1));
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
  try {
    run_download(control);
  } catch (const std::exception& e) {
    MERROR("Exception in download thread: " << e.what());
    // Unwinding out of run_download has released its lock, so it can be taken afresh. The
    // exception is stopped here because one that leaves a thread's function terminates the
    // process.
    const lattis::scoped_lock lock(control->lock);
    report(control, control->success);
  }
  const lattis::scoped_lock lock(control->lock);
  // Set after the result has been reported, so once download_finished returns true the result
  // callback is over.
  control->finished = true;
}

bool null_handle(const download_async_handle& handle) {
  if (handle) return false;
  MERROR("NULL async download handle");
  return true;
}

}  // namespace

void set_download_space_for_tests(download_space_function space) { g_space_for_tests.store(space); }

download_async_handle download_async(const std::string& path, const std::string& url,
                                     download_result_callback result, download_progress_callback progress) {
  auto control = std::make_shared<download_control>(path, url, std::move(result), std::move(progress));
  // Held until this function returns: the new thread blocks on it in run_download, so no callback
  // can run before `thread` is assigned.
  const lattis::scoped_lock lock(control->lock);
  try {
    start_threads("the download thread", [&] {
      control->lock.assert_held();  // run here, by start_threads
      control->thread = std::thread(download_thread, control);
    });
  } catch (const thread_start_error& e) {
    log_thread_start_error(e);
    return nullptr;
  }
  return control;
}

bool download(const std::string& path, const std::string& url, download_progress_callback progress) {
  bool success = false;
  // The lambda writes to a local of this function, which works because download_wait joins the
  // thread before `success` is read or goes away. If the thread cannot start, the handle is null,
  // the wait returns at once and `success` stays false.
  const download_async_handle handle = download_async(
      path, url, [&success](const std::string&, const std::string&, bool ok) { success = ok; }, std::move(progress));
  download_wait(handle);
  return success;
}

// True means the handle was not null, not that the download succeeded. The thread is moved out
// under the lock but joined without it, since the download thread needs the lock to finish. A
// second caller finds nothing to join and returns at once, even if the first is still waiting.
bool download_wait(const download_async_handle& handle) {
  if (null_handle(handle)) return false;
  std::thread running;
  {
    const lattis::scoped_lock lock(handle->lock);
    running = std::move(handle->thread);
  }
  if (running.joinable()) running.join();
  return true;
}

bool download_finished(const download_async_handle& handle) {
  if (null_handle(handle)) return false;
  const lattis::scoped_lock lock(handle->lock);
  return handle->finished;
}

bool download_error(const download_async_handle& handle) {
  if (null_handle(handle)) return false;
  const lattis::scoped_lock lock(handle->lock);
  return !handle->success;
}

// Sets the flag, then joins as download_wait does, so the thread has ended on return unless
// another caller had already taken it. Bytes already written stay on disk. Once the download has
// finished, the flag is left alone and the result stands.
bool download_cancel(const download_async_handle& handle) {
  if (null_handle(handle)) return false;
  std::thread running;
  {
    const lattis::scoped_lock lock(handle->lock);
    if (!handle->finished) handle->stop = true;
    running = std::move(handle->thread);
  }
  if (running.joinable()) running.join();
  return true;
}

}  // namespace tools
