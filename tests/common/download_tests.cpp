/*
 * Runs the file downloader against a scripted local HTTP server and checks three things together:
 * the return value, the bytes left on disk and the text logged. Each mode string picks one server
 * behaviour, and a fixture pairs that server with a scratch directory, so a test downloads first
 * and then reads back the file and the requests the server saw. Failures that need no server
 * reply, such as a bad address, an unopenable path, an empty handle or a refused thread, use plain
 * paths instead. The last test drives the asynchronous calls while a transfer is running.
 */
#include "common/download.h"
#include "common/thread_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/python_server.h"
#include "support/scratch_files.h"
#include "support/temp_dir.h"
#include "support/tmpfs_mount.h"

namespace {

// What the scripted file server serves.
std::string served_file() {
  std::string bytes;
  // The period of 251 does not divide the 1000-byte resume offset: byte 1000 is 1000 % 251 = 247,
  // not 0. A tail appended from the wrong place therefore changes the contents instead of matching
  // by luck.
  for (int i = 0; i < 2000; ++i) bytes += static_cast<char>(i % 251);
  return bytes;
}

using test_support::read_file;
using test_support::write_file;

struct download_fixture {
  explicit download_fixture(const std::string& mode) : server("http_scripted_server.py download " + mode) {}
  std::string url() const { return "http://127.0.0.1:" + server.port() + "/kavrel.tar.bz2"; }
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const std::string& line : server.finish())
      if (line.rfind("REQUEST ", 0) == 0) out.push_back(line.substr(8));
    return out;
  }
  // Returns the text after "range=" of the single request, or "-" where no range was asked for.
  // Any other number of requests yields a text such as "requests: 2", which matches no expected
  // range and shows the count in the failure message.
  std::string range_asked() {
    const auto lines = requests();
    if (lines.size() != 1) return "requests: " + std::to_string(lines.size());
    return lines[0].substr(lines[0].find("range=") + 6);
  }

  test_support::python_server server;
  test_support::temp_dir dir;
  // Initialised from dir, so it must stay declared after it.
  std::string path = dir / "file.part";
};

// Stands in for the free-space query: 1000 bytes, half of the 2000 the server offers.
std::uintmax_t tiny_volume(const std::string&) { return 1000; }

}  // namespace

TEST(Download, ResumeRules) {
  const std::string file = served_file();
  struct Case {
    std::string name;
    std::string mode;
    std::string existing;  // "" with `create`: an empty file
    bool create;
    bool success;
    // The range the server must have been asked for. It follows the size of the existing file, so
    // 1000 bytes give "bytes=1000-", even when the server then ignores it.
    std::string range;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"fresh", "range", "", false, true, "-", file},
      {"empty file counts as absent", "range", "", true, true, "-", file},
      {"206 from the offset appends", "range", file.substr(0, 1000), true, true, "bytes=1000-", file},
      {"field name in any case", "lower-name", file.substr(0, 1000), true, true, "bytes=1000-", file},
      {"200 starts afresh", "ignore", std::string(1000, 'x'), true, true, "bytes=1000-", file},
      {"206 from elsewhere fails", "bad-range", std::string(1000, 'x'), true, false, "bytes=1000-",
       std::string(1000, 'x')},
      {"404 leaves the file", "not-found", std::string(10, 'x'), true, false, "bytes=10-", std::string(10, 'x')},
      {"until the server closes", "no-length", "", false, true, "-", file},
  };
  for (const Case& c : cases) {
    // A new server and directory for each case keep the request count at one and leave no file
    // from the case before.
    download_fixture f(c.mode);
    if (c.create) write_file(f.path, c.existing);
    EXPECT_EQ(tools::download(f.path, f.url()), c.success) << c.name;
    EXPECT_EQ(read_file(f.path), c.result) << c.name;
    EXPECT_EQ(f.range_asked(), c.range) << c.name;
  }
}

TEST(Download, ProgressAndLengths) {
  download_fixture f("no-length");
  std::vector<std::ptrdiff_t> lengths;
  std::size_t last = 0;
  EXPECT_TRUE(tools::download(f.path, f.url(), [&](const std::string&, const std::string&, std::size_t got,
                                                   std::ptrdiff_t length) {
    lengths.push_back(length);
    last = got;
    return true;
  }));
  ASSERT_FALSE(lengths.empty());
  // A length of -1 tells the callback that the server announced none.
  EXPECT_EQ(lengths.front(), -1);
  EXPECT_EQ(last, 2000u);

  download_fixture stop("range");
  test_support::log_capture log;
  // A progress callback that returns false stops the transfer, and the download counts as failed.
  EXPECT_FALSE(tools::download(stop.path, stop.url(),
                               [](const std::string&, const std::string&, std::size_t, std::ptrdiff_t) { return false; }));
}

TEST(Download, NotEnoughSpace) {
  download_fixture f("range");
  tools::set_download_space_for_tests(&tiny_volume);
  test_support::log_capture log;
  EXPECT_FALSE(tools::download(f.path, f.url()));
  // The override outlives this test unless it is reset. The check above is an EXPECT, which
  // carries on after a failure, so this line is still reached.
  tools::set_download_space_for_tests(nullptr);
  EXPECT_TRUE(log.contains("Not enough space to download 2 kB to \"" + f.path + "\" (1 kB available)")) << log.text();
  EXPECT_EQ(read_file(f.path), "");
}

// A disk that fills under a download: the bytes it could not take make the
// download fail, never succeed with a shorter file, and the log says why.
// Without a length no space is asked for first. A short file waits in the
// file stream's buffer, so the full disk shows only when it is closed; a
// longer one is written at once.
TEST(Download, AFullDiskFailsTheDownload) {
  for (const char* mode : {"short-no-length", "no-length"}) {
    SCOPED_TRACE(mode);
    download_fixture f(mode);
    // Mounted over the fixture's directory, so f.path lies on the small volume. Being declared
    // after f, the mount is destroyed before the directory beneath it.
    test_support::tmpfs_mount small(f.dir.path(), "16k");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    small.fill("filler");
    test_support::log_capture log;
    EXPECT_FALSE(tools::download(f.path, f.url()));
    EXPECT_TRUE(log.contains("Failed to write \"" + f.path + "\": No space left on device")) << log.text();
    EXPECT_FALSE(log.contains("Download complete")) << log.text();
    EXPECT_EQ(read_file(f.path), "");
  }
}

TEST(Download, BadAddressesAndHandles) {
  test_support::temp_dir dir;
  test_support::log_capture log;
  EXPECT_FALSE(tools::download(dir / "a", "http://127.0.0.1:99999/x"));
  EXPECT_TRUE(log.contains("Failed to parse URL http://127.0.0.1:99999/x"));
  EXPECT_FALSE(tools::download(dir / "missing-folder/a", "http://127.0.0.1:1/x"));
  EXPECT_TRUE(log.contains("Failed to open file "));
  // An empty handle makes all four calls return false, download_error included, so false from that
  // call alone does not prove success.
  const tools::download_async_handle none;
  EXPECT_FALSE(tools::download_wait(none));
  EXPECT_FALSE(tools::download_finished(none));
  EXPECT_FALSE(tools::download_error(none));
  EXPECT_FALSE(tools::download_cancel(none));
  EXPECT_TRUE(log.contains("NULL async download handle"));
}

// A download whose thread the system refuses fails at once, named where the
// operator sees it.
TEST(Download, ADownloadWhoseThreadCannotStartFails) {
  test_support::temp_dir dir;
  test_support::log_capture log;
  tools::fail_thread_starts_for_test("the download thread");
  EXPECT_EQ(tools::download_async(dir / "a", "http://127.0.0.1:1/x", {}, {}), nullptr);
  EXPECT_FALSE(tools::download(dir / "a", "http://127.0.0.1:1/x"));
  tools::fail_thread_starts_for_test("");
  // Two messages, one from each call: the blocking download needs the thread as well.
  EXPECT_EQ(log.count("Couldn't start the download thread: Resource temporarily unavailable; the process's thread or memory limit was likely reached"), 2u) << log.text();
}

TEST(DownloadConcurrency, CancelAndWaitAgainstARunningTransfer) {
  download_fixture f("slow");
  std::promise<void> first_piece;
  std::atomic<bool> told{false};
  std::promise<bool> result;
  // The callbacks hold references to locals of this test, so the transfer has to end before they
  // go out of scope.
  const auto handle = tools::download_async(
      f.path, f.url(), [&result](const std::string&, const std::string&, bool ok) { result.set_value(ok); },
      [&](const std::string&, const std::string&, std::size_t, std::ptrdiff_t) {
        // Progress can be reported many times, but a second set_value on a promise throws; the
        // exchange lets only the first report through.
        if (!told.exchange(true)) first_piece.set_value();
        return true;
      });
  EXPECT_TRUE(tools::download_error(handle));  // no success yet
  // Makes sure the cancel meets a transfer that has already delivered data, not one still
  // starting.
  first_piece.get_future().wait();
  EXPECT_TRUE(tools::download_cancel(handle));
  EXPECT_TRUE(tools::download_finished(handle));
  EXPECT_TRUE(tools::download_error(handle));
  EXPECT_FALSE(result.get_future().get());
  EXPECT_LT(read_file(f.path).size(), 2000u);
  // Cancelling or waiting for a finished download returns at once.
  EXPECT_TRUE(tools::download_cancel(handle));
  // True although the download was cancelled: the result speaks of the wait, not of the transfer.
  EXPECT_TRUE(tools::download_wait(handle));
}
