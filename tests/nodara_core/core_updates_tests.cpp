/*
 * Runs an update checker through its modes while the test itself answers for the world outside:
 * the version lookup, the download address, the folder and the downloader. The answers come from
 * the fields of one fixture and are read at call time, so a test changes a field and simply checks
 * again. A started download is recorded with its callbacks, which the test then calls on its own
 * thread to play progress and outcome. Results are judged by the captured log, the recorded
 * downloads and the files in a scratch folder.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <mutex>
#include <vector>

#include "support/scratch_files.h"
#include "common/sha256sum.h"
#include "file_io_utils.h"
#include "hex.h"
#include "nodara_core/core_updates.h"
#include "support/log_capture.h"

namespace {

using nodara::update_checker;
using nodara::update_downloader;

// Records the downloads started; the test plays the download thread by
// calling the callbacks.
class recording_downloader final : public update_downloader {
 public:
  struct started {
    std::string path, url;
    result_callback result;
    progress_callback progress;
  };
  handle start(const std::string& path, const std::string& url, result_callback result,
               progress_callback progress) override {
    downloads.push_back({path, url, std::move(result), std::move(progress)});
    // The entry is pushed first, so the handle points to the download's number counted from 1: the
    // first start gives 1, the second 2.
    return std::make_shared<int>(static_cast<int>(downloads.size()));
  }
  // Cancelling is noted and nothing else happens: the result callback is not called, so a test
  // sees just what the checker asked for.
  void cancel(const handle& download) override { cancelled.push_back(download); }

  std::vector<started> downloads;
  std::vector<handle> cancelled;
};

std::string sha256_hex(const std::string& bytes) {
  crypto::hash digest;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and would not
  // compile in a function that returns a string.
  EXPECT_TRUE(tools::sha256sum_buffer(bytes.data(), bytes.size(), digest));
  return lattis::hex::encode_string(digest.data, sizeof(digest.data));
}

const std::string RELEASE = "the release archive";

// The lambdas made by services() hold a pointer to this fixture, so it must stay where it was
// built: copying or moving it would leave the checker reading the old object.
struct update_fixture {
  test_support::temp_dir folder;
  std::shared_ptr<recording_downloader> downloader = std::make_shared<recording_downloader>();
  std::string announced_version = "1.2.3";
  std::string announced_hash = sha256_hex(RELEASE);
  bool lookup_ok = true;
  int lookups = 0;
  // The part after the last slash becomes the local file name, which is why target() ends in the
  // same text.
  std::string download_url = "https://updates.example/source/kavrel-source-v1.2.3.tar.bz2";
  // Stays the last member: services() copies the downloader pointer while the checker is being
  // built, so that member must already exist. Being last, the checker is also destroyed first,
  // before the folder and fields its services use.
  update_checker checker{services()};

  update_checker::services services() {
    update_checker::services s;
    s.lookup = [this](const std::string& software, const std::string& buildtag, std::string& version,
                      std::string& hash) {
      // Counted before lookup_ok is looked at, so a failing lookup counts as well.
      ++lookups;
      EXPECT_EQ(software, "kavrel");
      EXPECT_EQ(buildtag, "source");
      // A failed lookup leaves version and hash as the caller passed them.
      if (!lookup_ok) return false;
      version = announced_version;
      hash = announced_hash;
      return true;
    };
    s.update_url = [this](const std::string&, const std::string& subdir, const std::string&,
                          const std::string& version, bool user) {
      EXPECT_EQ(subdir, "source");
      // Two addresses are told apart by the user flag: the one shown to people in the log, and the
      // one the file is fetched from.
      return user ? "https://downloads.example/kavrel-" + version : download_url;
    };
    s.executable_folder = [this] { return folder.path(); };
    s.downloader = downloader;
    // One patch level below the announced 1.2.3, so by default an update is there to find.
    // Announcing 1.2.2 makes the two equal, which counts as not newer.
    s.own_version = "1.2.2";
    return s;
  }
  // Matches the default download_url only; a test that sets another address has to build its own
  // expected path.
  std::string target() const { return folder / "kavrel-source-v1.2.3.tar.bz2"; }
};

TEST(CoreUpdates, NothingIsAskedWhenDisabledOrOffline) {
  update_fixture f;
  EXPECT_TRUE(f.checker.check_updates());  // disabled is the starting mode
  // With a mode that would look for updates, the offline flag alone must account for the lookup
  // count staying at zero.
  f.checker.set_mode(update_checker::mode::download);
  f.checker.set_offline(true);
  EXPECT_TRUE(f.checker.check_updates());
  EXPECT_EQ(f.lookups, 0);
}

TEST(CoreUpdates, NotifyModeAnnouncesWithoutDownloading) {
  update_fixture f;
  f.checker.set_mode(update_checker::mode::notify);
  test_support::log_capture log;
  EXPECT_TRUE(f.checker.check_updates());
  EXPECT_TRUE(f.checker.newer_version_announced());
  EXPECT_TRUE(log.contains("Checking for a new kavrel version for source")) << log.text();
  EXPECT_TRUE(log.contains("Version 1.2.3 of kavrel for source is available: https://downloads.example/kavrel-1.2.3, "
                           "SHA256 hash " + f.announced_hash))
      << log.text();
  EXPECT_TRUE(f.downloader->downloads.empty());

  // An announced version that is not newer clears the announcement.
  f.announced_version = "1.2.2";
  EXPECT_TRUE(f.checker.check_updates());
  EXPECT_FALSE(f.checker.newer_version_announced());

  f.lookup_ok = false;
  // False reports that the lookup itself failed. Finding nothing newer, as just above, is still a
  // successful check.
  EXPECT_FALSE(f.checker.check_updates());
}

TEST(CoreUpdates, DownloadGoesNextToTheExecutable) {
  struct mode_case {
    update_checker::mode mode;
    bool not_implemented_logged;
  };
  for (const auto& c : {mode_case{update_checker::mode::download, false}, mode_case{update_checker::mode::update, true}}) {
    SCOPED_TRACE(int(c.mode));
    update_fixture f;
    f.checker.set_mode(c.mode);
    // Written before the check, because the resume message depends on a temporary file already
    // being there. Its name is the final name plus .tmp.
    test_support::write_file(f.target() + ".tmp", "the rel");  // a partial download
    test_support::log_capture log;
    EXPECT_TRUE(f.checker.check_updates());
    ASSERT_EQ(f.downloader->downloads.size(), 1u);
    EXPECT_EQ(f.downloader->downloads[0].path, f.target() + ".tmp");
    EXPECT_EQ(f.downloader->downloads[0].url, f.download_url);
    EXPECT_TRUE(log.contains("We have part of the file already, resuming download")) << log.text();
    // Compares two booleans, so the message must appear in update mode and must be absent in
    // download mode.
    EXPECT_EQ(log.contains("Download/update not implemented yet"), c.not_implemented_logged);

    // A second check while it runs starts nothing and, in update mode, says no more.
    log.clear();
    EXPECT_TRUE(f.checker.check_updates());
    EXPECT_EQ(f.downloader->downloads.size(), 1u);
    EXPECT_TRUE(log.contains("Already downloading update")) << log.text();
    EXPECT_FALSE(log.contains("Download/update not implemented yet"));

    // Stopping cancels the running download.
    f.checker.stop();
    // The handle from start() comes back through cancel() once, although two checks were made,
    // since the second started no download.
    EXPECT_EQ(f.downloader->cancelled.size(), 1u);
  }
}

TEST(CoreUpdates, AFileWithTheRightHashIsNotDownloadedAgain) {
  update_fixture f;
  f.checker.set_mode(update_checker::mode::download);
  test_support::write_file(f.target(), RELEASE);
  // The published hash in capitals names the same digest.
  for (auto& c : f.announced_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  test_support::log_capture log;
  EXPECT_TRUE(f.checker.check_updates());
  EXPECT_TRUE(f.downloader->downloads.empty());
  EXPECT_TRUE(log.contains("We already have \"" + f.target() + "\" with expected hash")) << log.text();
}

TEST(CoreUpdates, DownloadOutcomes) {
  // A good file is renamed to its final name, one with the wrong hash is removed, and a failed
  // transfer keeps its temporary file, which a later check can resume.
  struct outcome_case {
    const char* name;
    bool success;
    std::string contents;
    bool target_made, temporary_left;
    const char* logged;
  };
  const outcome_case cases[] = {
      {"good", true, RELEASE, true, false, "New version downloaded to "},
      {"wrong_hash", true, "something else", false, false, " does not match the expected hash"},
      {"failed", false, "the rel", false, true, "Failed to download https://updates.example/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    update_fixture f;
    f.checker.set_mode(update_checker::mode::download);
    ASSERT_TRUE(f.checker.check_updates());
    ASSERT_EQ(f.downloader->downloads.size(), 1u);
    // This reference points into the vector and holds only while no further download is recorded,
    // since growth may move the elements.
    const auto& d = f.downloader->downloads[0];
    // The contents must be on disk before the result callback runs, because the checker examines
    // the file from there.
    test_support::write_file(d.path, c.contents);
    test_support::log_capture log;
    d.result(d.path, d.url, c.success);
    EXPECT_TRUE(log.contains(c.logged)) << log.text();
    EXPECT_EQ(lattis::file_io::file_exists(f.target()), c.target_made);
    EXPECT_EQ(lattis::file_io::file_exists(d.path), c.temporary_left);
    if (c.target_made) {
      EXPECT_EQ(test_support::read_file(f.target()), RELEASE);
    }

    // The download has ended: the next check may start another one.
    f.checker.stop();
    // Stopping serves as a probe: a checker that still held the finished download would cancel it
    // here, as it does for a running one.
    EXPECT_TRUE(f.downloader->cancelled.empty());
  }
}

TEST(CoreUpdates, ProgressIsLoggedOncePerTenMebibytes) {
  update_fixture f;
  f.checker.set_mode(update_checker::mode::download);
  ASSERT_TRUE(f.checker.check_updates());
  const auto& d = f.downloader->downloads.at(0);
  test_support::log_capture log;
  // 10 * 1024 * 1024 bytes. The calls below go one byte under and then exactly onto the first and
  // second multiples, 10485760 and 20971520.
  const std::uint64_t step = 10485760;
  EXPECT_TRUE(d.progress(d.path, d.url, step - 1, 0));
  EXPECT_FALSE(log.contains("Downloaded "));
  EXPECT_TRUE(d.progress(d.path, d.url, step, 0));
  // A total of 0 means the size is not known and is logged as a word.
  EXPECT_TRUE(log.contains("Downloaded 10485760/unknown")) << log.text();
  EXPECT_TRUE(d.progress(d.path, d.url, 2 * step - 1, 50000000));
  EXPECT_FALSE(log.contains("Downloaded 20971519"));
  EXPECT_TRUE(d.progress(d.path, d.url, 2 * step, 50000000));
  EXPECT_TRUE(log.contains("Downloaded 20971520/50000000")) << log.text();
}

// The file name and hash come from DNS records: a name that could leave the
// executable's folder, or a hash that is no digest, stops the download.
TEST(CoreUpdates, UnsafeDownloadsAreRefused) {
  struct refusal_case {
    const char* name;
    std::string url;
    std::string hash;  // empty: the release's own
    bool downloads;
    // Expected name without .tmp; left empty and not looked at where the download is refused.
    std::string file;
  };
  const std::string good_hash = sha256_hex(RELEASE);
  // The name is what follows the last slash. An address without a slash falls back to a name made
  // from the software and version, while one ending in a slash is refused. The last row uses a
  // space because an empty hash here selects the good one. The short hash has 62 digits instead of
  // 64.
  const refusal_case cases[] = {
      {"plain", "https://u.example/a/kavrel.tar.bz2", "", true, "kavrel.tar.bz2"},
      {"no_slash_takes_the_update_name", "kavrel.tar.bz2", "", true, "kavrel-update-1.2.3"},
      {"ends_in_a_slash", "https://u.example/a/", "", false, ""},
      {"dot_dot", "https://u.example/a/..", "", false, ""},
      {"dot", "https://u.example/a/.", "", false, ""},
      {"backslash", "https://u.example/a\\..\\..\\x", "", false, ""},
      {"control_byte", "https://u.example/a/x\ny", "", false, ""},
      {"too_long", "https://u.example/" + std::string(256, 'a'), "", false, ""},
      {"hash_too_short", "https://u.example/a/kavrel.tar.bz2", good_hash.substr(2), false, ""},
      {"hash_not_hex", "https://u.example/a/kavrel.tar.bz2", std::string(64, 'g'), false, ""},
      {"hash_empty_text", "https://u.example/a/kavrel.tar.bz2", " ", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    update_fixture f;
    f.checker.set_mode(update_checker::mode::download);
    f.download_url = c.url;
    if (!c.hash.empty()) f.announced_hash = c.hash;
    test_support::log_capture log;
    // A refusal does not make the check fail: the lookup worked, so the result is still true and
    // the log carries the reason.
    EXPECT_TRUE(f.checker.check_updates());
    ASSERT_EQ(f.downloader->downloads.size(), c.downloads ? 1u : 0u);
    if (c.downloads) {
      EXPECT_EQ(f.downloader->downloads[0].path, f.folder / (c.file + ".tmp"));
    } else {
      EXPECT_TRUE(log.contains("Refusing to download the update: ")) << log.text();
      // Looks for a real line break followed by y, which the control_byte name contains.
      // Unescaped, it would let an address begin a log line of its own.
      EXPECT_FALSE(log.contains("\n" "y"));  // the name reaches the log escaped
    }
  }
}

TEST(CoreUpdates, WithoutADownloadServiceTheDownloadModesOnlyNotify) {
  update_fixture f;
  update_checker::services s = f.services();
  // Resets the pointer in this copy alone; the fixture keeps its downloader, and its own checker
  // stays in the starting mode.
  s.downloader.reset();
  update_checker checker(s);
  checker.set_mode(update_checker::mode::download);
  test_support::log_capture log;
  EXPECT_TRUE(checker.check_updates());
  EXPECT_TRUE(checker.newer_version_announced());
  EXPECT_TRUE(log.contains("Update downloads are not available in this build")) << log.text();
}

TEST(CoreUpdates, ModeFromTheOption) {
  // In refused rows the mode is a mere placeholder, since it is compared only after acceptance.
  struct mode_case {
    const char* value;
    bool allow_dns;
    bool accepted;
    update_checker::mode mode;
  };
  const mode_case cases[] = {
      {"disabled", true, true, update_checker::mode::disabled},
      {"notify", true, true, update_checker::mode::notify},
      {"download", true, true, update_checker::mode::download},
      {"update", true, true, update_checker::mode::update},
      {"Notify", true, false, {}},
      {"", true, false, {}},
      // Without DNS nothing can be asked: every word disables, and a wrong
      // one is refused all the same.
      {"download", false, true, update_checker::mode::disabled},
      {"nonsense", false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value) + (c.allow_dns ? " with DNS" : " without DNS"));
    // Starts as notify, so rows expecting disabled, download or update pass only if the call
    // writes its result.
    update_checker::mode m = update_checker::mode::notify;
    ASSERT_EQ(update_checker::mode_from_option(c.value, c.allow_dns, m), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(m, c.mode);
    }
  }
}

}  // namespace
