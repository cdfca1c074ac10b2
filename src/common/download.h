// Downloads one file over HTTP or HTTPS on a thread of its own, resuming a
// partly downloaded file with a range request, reporting progress, and
// letting the owner wait for, query or cancel the transfer.
//
// The file is written where the caller says; a partly written file stays
// after a failure so the next run resumes from its size. A resumed run
// appends only when the server grants the range asked for (a 206 whose
// Content-Range starts at the file's size); a 200 starts the file afresh,
// and any other answer leaves the file as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tools {

struct download_control;
using download_async_handle = std::shared_ptr<download_control>;

// (path, URL, success); called once, on the download thread.
using download_result_callback = std::function<void(const std::string&, const std::string&, bool)>;
// (path, URL, bytes received in this run, expected length or -1); false stops.
using download_progress_callback =
    std::function<bool(const std::string&, const std::string&, std::size_t, std::ptrdiff_t)>;

// Blocks until done; true when the whole file was received.
bool download(const std::string& path, const std::string& url, download_progress_callback progress = {});
download_async_handle download_async(const std::string& path, const std::string& url,
                                     download_result_callback result, download_progress_callback progress = {});
bool download_wait(const download_async_handle& handle);
bool download_finished(const download_async_handle& handle);
// True until the download has succeeded (so also while it runs).
bool download_error(const download_async_handle& handle);
bool download_cancel(const download_async_handle& handle);

// Test seam: the bytes available on the volume holding `path`; nullptr
// restores the file system's answer.
using download_space_function = std::uintmax_t (*)(const std::string& path);
void set_download_space_for_tests(download_space_function space);

}  // namespace tools
