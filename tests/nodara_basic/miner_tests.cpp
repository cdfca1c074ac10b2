#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/program_options/parsers.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <regex>
#include <set>
#include <thread>
#include <utility>

#include "support/scratch_files.h"
#include "file_io_utils.h"
#include "nodara_basic/miner_test_support.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "ringct/rctOps.h"
#include "support/log_capture.h"
#include "support/parsed_options.h"
#include "support/read_snapshot_held.h"
#include "support/wait_for.h"

namespace {

namespace po = boost::program_options;
using miner_test::cheap_pow;
using miner_test::counting_pow;
using miner_test::endless_fill;
using miner_test::fake_clock;
using miner_test::fake_handler;
using miner_test::gated_pow;
using miner_test::refusing_thread_starter;

nodara::account_public_address random_payout_address() {
  return {rct::rct2pk(rct::pkGen()), rct::rct2pk(rct::pkGen())};
}

po::variables_map parse_options(const std::vector<std::string>& args) {
  po::options_description desc;
  nodara::miner::init_options(desc);
  return test_support::parse_options(desc, args);
}

// A miner with a fake handler; `pow` replaces the free-running cheap hash.
struct miner_fixture {
  explicit miner_fixture(nodara::miner::get_block_hash_t pow = cheap_pow) : m(&handler, std::move(pow)) {
    handler.miner = &m;
  }
  fake_handler handler;
  nodara::miner m;
};

// A miner whose hashes come by quota, on a clock the test moves.
struct gated_fixture {
  gated_fixture() {
    miner = &f.m;
  }
  // One idle tick, and the autodetection step it handed to its thread.
  void tick() {
    f.m.run_idle_tasks();
    f.m.join_autodetection_step_for_tests();
  }
  std::unique_ptr<fake_clock> clock = std::make_unique<fake_clock>();
  nodara::miner* miner = nullptr;
  gated_pow pow{miner};
  miner_fixture f{pow.function()};
};

// A miner on RandomX templates whose first worker fills the dataset until a
// stop ends the fill or the test lets it end, on a clock the test moves.
struct filling_fixture {
  filling_fixture() {
    f.handler.major_version = 12;
    f.m.set_randomx_thread_setup_for_tests(fill.function());
  }
  ~filling_fixture() {
    fill.release();
    if (tick.joinable()) tick.join();
  }

  // Starts autodetecting and, once the worker fills and the first window
  // ended, runs an idle tick on a thread of its own, as the node's: true
  // when its step restarts the workers, the restart waiting for the fill.
  bool restart_during_the_fill() {
    if (!f.m.start(random_payout_address(), 0) || !fill.wait_started(1)) return false;
    clock->advance(std::chrono::seconds(10));
    tick = std::thread([this] {
      f.m.run_idle_tasks();
      ticked = true;
    });
    return test_support::wait_for(
        [&] { return log.contains("Mining autodetection: 1 threads") && f.m.workers_halted_for_tests(); });
  }

  test_support::log_capture log;
  std::unique_ptr<fake_clock> clock = std::make_unique<fake_clock>();
  std::atomic<std::uint64_t> hashes{0};
  miner_fixture f{counting_pow(hashes)};
  endless_fill fill;
  std::thread tick;
  std::atomic<bool> ticked{false};
};

TEST(Miner, OptionsAndTheirHelp) {
  po::options_description desc;
  nodara::miner::init_options(desc);
  const std::pair<const char*, const char*> expected[] = {
      {"extra-messages-file", "Specify file for extra messages to include into coinbase transactions"},
      {"start-mining", "Specify wallet address to mining for"},
      {"mining-threads", "Specify mining threads count"},
      {"bg-mining-enable", "enable background mining"},
      {"bg-mining-ignore-battery", "if true, assumes plugged in when unable to query system power status"},
      {"bg-mining-min-idle-interval", "Specify min lookback interval in seconds for determining idle state"},
      {"bg-mining-idle-threshold", "Specify minimum avg idle percentage over lookback interval"},
      {"bg-mining-miner-target", "Specify maximum percentage cpu use by miner(s)"},
  };
  ASSERT_EQ(desc.options().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(desc.options()[i]->long_name(), expected[i].first);
    EXPECT_EQ(desc.options()[i]->description(), expected[i].second);
  }

  test_support::log_capture log;
  nodara::miner::init_options(desc);
  EXPECT_EQ(desc.options().size(), std::size(expected));
  EXPECT_TRUE(log.contains("Argument already exists: start-mining")) << log.text();

  // No option has a default: an empty command line gives an empty map.
  EXPECT_TRUE(parse_options({}).count("mining-threads") == 0);
}

TEST(Miner, BackgroundOptionRanges) {
  struct range_case {
    std::vector<std::string> args;
    std::uint64_t lookback;
    unsigned threshold, target;
  };
  const range_case cases[] = {
      {{}, 10, 90, 40},
      {{"--bg-mining-idle-threshold=99"}, 10, 99, 40},
      {{"--bg-mining-idle-threshold=0"}, 10, 0, 40},
      {{"--bg-mining-miner-target=100"}, 10, 90, 100},
      {{"--bg-mining-miner-target=1"}, 10, 90, 1},
      {{"--bg-mining-min-idle-interval=10"}, 10, 90, 40},
      {{"--bg-mining-min-idle-interval=3600"}, 3600, 90, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("none") : c.args[0]);
    miner_fixture f;
    test_support::log_capture log;
    ASSERT_TRUE(f.m.init(parse_options(c.args), nodara::FAKECHAIN));
    EXPECT_EQ(f.m.get_idle_lookback_seconds(), c.lookback);
    EXPECT_EQ(unsigned(f.m.get_idle_threshold_percent()), c.threshold);
    EXPECT_EQ(unsigned(f.m.get_mining_target_percent()), c.target);
    EXPECT_EQ(log.text(), "");
  }

  // A value the miner would not take is refused where the options are read,
  // not dropped without a word (nor cut to the byte the setting fills).
  const std::pair<const char*, const char*> refused[] = {
      {"--bg-mining-idle-threshold=300", "the whole numbers from 0 to 99"},  // its low byte would be 44
      {"--bg-mining-idle-threshold=100", "the whole numbers from 0 to 99"},
      {"--bg-mining-miner-target=0", "the whole numbers from 1 to 100"},
      {"--bg-mining-miner-target=257", "the whole numbers from 1 to 100"},  // low byte 1
      {"--bg-mining-min-idle-interval=9", "the whole numbers from 10 to 3600"},
      {"--bg-mining-min-idle-interval=3601", "the whole numbers from 10 to 3600"},
      {"--mining-threads=-1", "the whole numbers from 0 to 4294967295"},
  };
  for (const auto& [arg, choices] : refused) {
    const std::string text(arg);
    const std::string option = text.substr(0, text.find('='));
    try {
      parse_options({text});
      ADD_FAILURE() << text << " taken";
    } catch (const boost::program_options::error& e) {
      EXPECT_EQ(std::string(e.what()), "the argument ('" + text.substr(text.find('=') + 1) + "') for option '" +
                                           option + "' is invalid. Valid choices are " + choices);
    }
  }

  miner_fixture f;
  ASSERT_TRUE(f.m.init(parse_options({"--bg-mining-enable", "--bg-mining-ignore-battery"}), nodara::FAKECHAIN));
  EXPECT_TRUE(f.m.get_is_background_mining_enabled());
  EXPECT_TRUE(f.m.is_battery_ignored());
}

TEST(Miner, StartMiningAddress) {
  const nodara::account_public_address adr = random_payout_address();
  const std::string standard = nodara::get_account_address_as_str(nodara::FAKECHAIN, false, adr);
  const std::string sub = nodara::get_account_address_as_str(nodara::FAKECHAIN, true, adr);
  const std::string integrated =
      nodara::get_account_integrated_address_as_str(nodara::FAKECHAIN, adr, crypto::hash8{{1, 2, 3, 4, 5, 6, 7, 8}});
  const std::string other_network = nodara::get_account_address_as_str(nodara::STAGENET, false, adr);

  struct address_case {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    std::uint32_t threads;
  };
  const address_case cases[] = {
      {"standard", {"--start-mining=" + standard}, true, 1},
      {"standard_with_threads", {"--start-mining=" + standard, "--mining-threads=6"}, true, 6},
      {"integrated_drops_the_payment_id", {"--start-mining=" + integrated}, true, 1},
      {"threads_without_address_ignored", {"--mining-threads=6"}, true, 0},
      {"subaddress", {"--start-mining=" + sub}, false, 0},
      {"other_network", {"--start-mining=" + other_network}, false, 0},
      {"garbage", {"--start-mining=nonsense\x1b[2J"}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    miner_fixture f;
    test_support::log_capture log;
    ASSERT_EQ(f.m.init(parse_options(c.args), nodara::FAKECHAIN), c.ok);
    if (c.ok) {
      EXPECT_EQ(f.m.get_threads_count(), c.threads);
      if (c.threads != 0) {
        EXPECT_EQ(f.m.get_mining_address(), adr);
      }
    } else {
      EXPECT_TRUE(log.contains("has wrong format, starting daemon canceled")) << log.text();
      EXPECT_FALSE(log.contains("\x1b"));  // outside text reaches the log escaped
    }
  }
}

TEST(Miner, ExtraMessagesAndSettingsFileAtInit) {
  struct settings_case {
    const char* name;
    const char* settings;  // null: no settings file
    bool ok;
    std::uint64_t index;
    const char* logged;
  };
  const settings_case cases[] = {
      {"empty_object", "{}", true, 0, "Loaded 4 extra messages, current index 0"},
      {"index_two", R"({"current_extra_message_index": 2})", true, 2, "current index 2"},
      {"index_as_decimal_text", R"({"current_extra_message_index": "3"})", true, 3, "current index 3"},
      {"missing_file", nullptr, false, 0, "Failed to load data from "},
      {"not_json", "current_extra_message_index=2", false, 0, "Failed to load data from "},
      {"negative_index", R"({"current_extra_message_index": -1})", false, 0, "Exception on unserializing: "},
      {"index_of_wrong_kind", R"({"current_extra_message_index": [1]})", false, 0, "Exception on unserializing: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::temp_dir dir;
    test_support::write_file(dir / "messages.txt", "QQ==\nQg==\n\nQw==\n");  // A, B, C, then an empty entry
    if (c.settings) test_support::write_file(dir / "miner_conf.json", c.settings);
    miner_fixture f;
    test_support::log_capture log;
    ASSERT_EQ(f.m.init(parse_options({"--extra-messages-file=" + (dir / "messages.txt")}), nodara::FAKECHAIN), c.ok);
    EXPECT_TRUE(log.contains(c.logged)) << log.text();
    if (c.ok) {
      EXPECT_EQ(f.m.get_current_extra_message_index(), c.index);
    }
  }

  miner_fixture f;
  test_support::log_capture log;
  EXPECT_FALSE(f.m.init(parse_options({"--extra-messages-file=/nonexistent/messages.txt"}), nodara::FAKECHAIN));
  EXPECT_TRUE(log.contains("Failed to load file with extra messages: the file /nonexistent/messages.txt "
                           "(--extra-messages-file) cannot be opened: No such file or directory"))
      << log.text();
}

// The messages file and the settings file beside it are regular files, or
// refused by what they are: never waited on (a FIFO) nor read as a file of
// no messages (a device).
TEST(Miner, FilesThatAreNoRegularFilesAreRefusedByWhatTheyAre) {
  test_support::temp_dir dir;
  test_support::write_file(dir / "messages.txt", "QQ==");
  std::filesystem::create_directories(dir / "beside/miner_conf.json");
  test_support::write_file(dir / "beside/messages.txt", "QQ==");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Held open for writing, so that an open for reading would not wait.
  const int writer = ::open((dir / "fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const std::pair<std::string, std::string> rows[] = {
      {dir.path(), "Failed to load file with extra messages: the file " + dir.path() +
                       " (--extra-messages-file) is a folder, not a regular file"},
      {dir / "fifo", "Failed to load file with extra messages: the file " + (dir / "fifo") +
                         " (--extra-messages-file) is a FIFO, not a regular file"},
      {"/dev/zero", "Failed to load file with extra messages: the file /dev/zero (--extra-messages-file) is a "
                    "character device, not a regular file"},
      {dir / "beside/messages.txt",
       "the miner settings file " + (dir / "beside/miner_conf.json") + " is a folder, not a regular file"},
  };
  for (const auto& [path, logged] : rows) {
    SCOPED_TRACE(path);
    miner_fixture f;
    test_support::log_capture log;
    EXPECT_FALSE(f.m.init(parse_options({"--extra-messages-file=" + path}), nodara::FAKECHAIN));
    EXPECT_TRUE(log.contains(logged)) << log.text();
  }
  ::close(writer);
}

// A bare file name has no folder: the settings are looked for in the root
// folder, and never written anywhere.
TEST(Miner, BareMessagesFileNameLooksInTheRootFolder) {
  test_support::temp_dir dir;
  test_support::write_file(dir / "messages.txt", "QQ==");
  const std::string previous = boost::filesystem::current_path().string();
  boost::filesystem::current_path(dir.path());
  miner_fixture f;
  test_support::log_capture log;
  const bool ok = f.m.init(parse_options({"--extra-messages-file=messages.txt"}), nodara::FAKECHAIN);
  boost::filesystem::current_path(previous);
  if (lattis::file_io::file_exists("/miner_conf.json")) GTEST_SKIP() << "this machine has /miner_conf.json";
  EXPECT_FALSE(ok);
  EXPECT_TRUE(log.contains("Failed to load data from /miner_conf.json")) << log.text();
}

// With three messages, templates carry message 0, then after each found block
// that reached the main chain the next one, and none once they are used up.
// The index is kept in the settings file, replaced whole.
TEST(Miner, ExtraMessagesFollowFoundBlocks) {
  test_support::temp_dir dir;
  test_support::write_file(dir / "messages.txt", "QQ==\nQg==\nQw==");
  test_support::write_file(dir / "miner_conf.json", "{}");
  miner_fixture f;
  f.handler.difficulty = 8;
  ASSERT_TRUE(f.m.init(parse_options({"--extra-messages-file=" + (dir / "messages.txt")}), nodara::FAKECHAIN));
  ASSERT_TRUE(f.m.start(random_payout_address(), 1));
  ASSERT_TRUE(f.handler.wait_for_found(5));
  ASSERT_TRUE(f.m.stop());

  std::lock_guard<std::mutex> lock(f.handler.m_lock);
  EXPECT_TRUE(f.handler.found_hashes_met_difficulty);
  const std::vector<std::string> expected{"A", "B", "C", "", ""};
  ASSERT_GE(f.handler.extra_nonces.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(f.handler.extra_nonces[i], expected[i]) << i;
  for (std::size_t i = 0; i < f.handler.found.size(); ++i) {
    // Each found block is built on the template whose number it carries.
    const std::size_t template_number = f.handler.found[i].timestamp;
    ASSERT_LE(template_number, f.handler.extra_nonces.size());
    EXPECT_EQ(f.handler.found[i].miner_tx.extra,
              std::vector<std::uint8_t>(f.handler.extra_nonces[template_number - 1].begin(),
                                        f.handler.extra_nonces[template_number - 1].end()));
  }

  const std::uint64_t index = f.m.get_current_extra_message_index();
  EXPECT_EQ(index, f.handler.found.size());
  const std::string settings = test_support::read_file(dir / "miner_conf.json");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(settings, match, std::regex(R"re("current_extra_message_index"\s*:\s*(\d+))re")))
      << settings;
  EXPECT_EQ(std::stoull(match[1]), index);
  EXPECT_FALSE(lattis::file_io::file_exists(dir / "miner_conf.json.tmp"));
}

TEST(Miner, BlocksOffTheMainChainKeepTheMessage) {
  struct refusal_case {
    const char* name;
    bool accepted, added;
  };
  const refusal_case cases[] = {{"alternative_chain", true, false}, {"refused", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::temp_dir dir;
    test_support::write_file(dir / "messages.txt", "QQ==\nQg==");
    test_support::write_file(dir / "miner_conf.json", "{}");
    miner_fixture f;
    f.handler.difficulty = 8;
    f.handler.block_accepted = c.accepted;
    f.handler.added_to_main_chain = c.added;
    ASSERT_TRUE(f.m.init(parse_options({"--extra-messages-file=" + (dir / "messages.txt")}), nodara::FAKECHAIN));
    ASSERT_TRUE(f.m.start(random_payout_address(), 2));
    ASSERT_TRUE(f.handler.wait_for_found(3));
    ASSERT_TRUE(f.m.stop());
    EXPECT_EQ(f.m.get_current_extra_message_index(), 0u);
    EXPECT_EQ(test_support::read_file(dir / "miner_conf.json"), "{}");
  }
}

// Workers of one template step through distinct nonces: n, n + N, n + 2N...
TEST(Miner, WorkersNeverTryANonceTwice) {
  std::mutex lock;
  std::set<std::pair<std::uint64_t, std::uint32_t>> tried;
  std::atomic<bool> repeated{false};
  std::atomic<std::uint64_t> hashes{0};
  miner_fixture f([&](const nodara::block& b, std::uint64_t, const crypto::hash*, unsigned, crypto::hash& out) {
    std::memset(out.data, 0xff, sizeof(out.data));
    std::lock_guard<std::mutex> guard(lock);
    if (!tried.emplace(b.timestamp, b.nonce).second) repeated = true;
    ++hashes;
    return true;
  });
  ASSERT_TRUE(f.m.start(random_payout_address(), 4));
  EXPECT_EQ(f.m.get_threads_count(), 4u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  const auto wait_for_hashes = [&](std::uint64_t count) {
    while (hashes < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  wait_for_hashes(20000);
  f.m.request_block_template();  // a second template: a fresh base
  wait_for_hashes(hashes + 20000);
  ASSERT_TRUE(f.m.stop());
  EXPECT_FALSE(repeated);
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_GE(tried.size(), 40000u) << "the miner stalled";
}

TEST(Miner, StartAndStop) {
  miner_fixture f;
  const nodara::account_public_address adr = random_payout_address();
  {
    test_support::log_capture log;
    mlog_set_log("*:TRACE");
    EXPECT_TRUE(f.m.stop());
    EXPECT_TRUE(log.contains("Not mining - nothing to stop")) << log.text();
  }
  EXPECT_FALSE(f.m.is_mining());
  EXPECT_EQ(f.m.get_speed(), 0u);

  test_support::log_capture log;
  ASSERT_TRUE(f.m.start(adr, 3));
  EXPECT_TRUE(f.m.is_mining());
  EXPECT_TRUE(log.contains("Mining has started with 3 threads, good luck!")) << log.text();
  EXPECT_EQ(f.m.get_template_reward(), 7001u);
  EXPECT_EQ(f.m.get_mining_address(), adr);

  EXPECT_FALSE(f.m.start(random_payout_address(), 1));
  EXPECT_TRUE(log.contains("Starting miner but it's already started")) << log.text();
  EXPECT_EQ(f.m.get_mining_address(), adr);

  // After request_stop the workers end, but a start is refused until stop.
  f.m.request_stop();
  EXPECT_FALSE(f.m.is_mining());
  EXPECT_FALSE(f.m.start(adr, 1));
  EXPECT_TRUE(log.contains("Unable to start miner because there are active mining threads")) << log.text();

  ASSERT_TRUE(f.m.stop());
  EXPECT_TRUE(log.contains("Mining has been stopped, 3 finished")) << log.text();
  ASSERT_TRUE(f.m.start(adr, 1));
  EXPECT_TRUE(f.m.is_mining());
  ASSERT_TRUE(f.m.stop());
  EXPECT_FALSE(f.m.is_mining());
}

// A start asks the core for a template while it holds the workers' lock, and
// so waits for the chain lock: a thread inside a read snapshot that started
// or stopped the miner could wait for ever with a growth of the store, which
// holds the chain lock until every snapshot has ended. Such a thread is
// stopped.
TEST(Miner, ItsWorkersLockIsNotTakenFirstInsideAReadSnapshot) {
  miner_fixture f;
  const test_support::read_snapshot_held snapshot;
  EXPECT_DEATH(f.m.start(random_payout_address(), 1), test_support::SNAPSHOT_RULE_BROKEN);
  EXPECT_DEATH(f.m.stop(), test_support::SNAPSHOT_RULE_BROKEN);
}

TEST(Miner, RefusedTemplateKeepsTheWorkersWaiting) {
  miner_fixture f;
  f.handler.templates_ok = false;
  test_support::log_capture log;
  ASSERT_TRUE(f.m.start(random_payout_address(), 1));
  EXPECT_TRUE(log.contains("Failed to get_block_template(), stopping mining")) << log.text();
  EXPECT_TRUE(f.m.is_mining());
  EXPECT_FALSE(f.m.on_chain_changed());
  ASSERT_TRUE(f.m.stop());
  EXPECT_TRUE(f.m.on_chain_changed());  // not mining: nothing to refresh
}

TEST(Miner, PauseNestsAndLogsOnlyItsEdges) {
  miner_fixture f;
  {
    test_support::log_capture log;
    f.m.pause();
    f.m.resume();
    EXPECT_FALSE(log.contains("MINING PAUSED"));  // only while mining
  }
  ASSERT_TRUE(f.m.start(random_payout_address(), 1));
  test_support::log_capture log;
  f.m.pause();
  f.m.pause();
  f.m.resume();
  EXPECT_TRUE(log.contains("miner::pause: 0 -> 1")) << log.text();
  EXPECT_TRUE(log.contains("miner::pause: 1 -> 2")) << log.text();
  EXPECT_TRUE(log.contains("miner::resume: 2 -> 1")) << log.text();
  EXPECT_TRUE(log.contains("MINING PAUSED"));
  EXPECT_FALSE(log.contains("MINING RESUMED"));
  f.m.resume();
  EXPECT_TRUE(log.contains("MINING RESUMED"));
  f.m.resume();
  EXPECT_TRUE(log.contains("Unexpected miner::resume() called")) << log.text();
  // The depth went back to 0, so one pause pauses again.
  log.clear();
  f.m.pause();
  EXPECT_TRUE(log.contains("miner::pause: 0 -> 1")) << log.text();
  f.m.resume();
  ASSERT_TRUE(f.m.stop());
}

TEST(Miner, PeriodicJobsOnTheWallClock) {
  auto clock = std::make_unique<fake_clock>();
  miner_fixture f;
  ASSERT_TRUE(f.m.start(random_payout_address(), 1));
  const std::size_t at_start = f.handler.template_requests();

  f.m.run_idle_tasks();  // the first call runs every job
  EXPECT_EQ(f.handler.template_requests(), at_start + 1);
  clock->advance(std::chrono::microseconds(5000000));  // exactly the interval: not yet
  f.m.run_idle_tasks();
  EXPECT_EQ(f.handler.template_requests(), at_start + 1);
  clock->advance(std::chrono::microseconds(1));
  f.m.run_idle_tasks();
  EXPECT_EQ(f.handler.template_requests(), at_start + 2);
  // A clock set back makes every job run at once.
  clock->set_wall(lattis::wall_now() - std::chrono::microseconds(3000000));
  f.m.run_idle_tasks();
  EXPECT_EQ(f.handler.template_requests(), at_start + 3);
  ASSERT_TRUE(f.m.stop());

  clock->advance(std::chrono::microseconds(60000000));
  f.m.run_idle_tasks();  // no refresh while not mining
  EXPECT_EQ(f.handler.template_requests(), at_start + 3);
}

// The rate of a window is its hashes * 1000 / (milliseconds + 1); the printed
// mean covers the last 19 rates.
TEST(Miner, HashRateAndItsHistory) {
  gated_fixture g;
  auto& clock = g.clock;
  auto& pow = g.pow;
  auto& f = g.f;

  // The first update after construction computes no rate; while stopped the
  // updates only reset the counters.
  f.m.run_idle_tasks();
  clock->advance(std::chrono::microseconds(2000001));
  f.m.run_idle_tasks();
  EXPECT_EQ(f.m.get_speed(), 0u);

  ASSERT_TRUE(f.m.start(random_payout_address(), 1));
  ASSERT_TRUE(pow.wait_drained(1));
  const auto window = [&](std::uint64_t hashes) {
    pow.release(hashes);
    ASSERT_TRUE(pow.wait_drained(1));
    clock->advance(std::chrono::microseconds(2000001));
    f.m.run_idle_tasks();
  };

  f.m.set_hash_rate_printing(true);
  testing::internal::CaptureStdout();
  window(20010);  // 20010 * 1000 / 2001
  EXPECT_EQ(f.m.get_speed(), 10000u);
  for (int i = 2; i <= 19; ++i) window(0);
  window(0);  // the 20th rate drops the first
  const std::string printed = testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  std::istringstream in(printed);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 20u) << printed;
  EXPECT_EQ(lines[0], "hashrate: 10000.0000");
  EXPECT_EQ(lines[1], "hashrate: 5000.0000");
  EXPECT_EQ(lines[18], "hashrate: 526.3158");
  EXPECT_EQ(lines[19], "hashrate: 0.0000");
  EXPECT_EQ(f.m.get_speed(), 0u);
  ASSERT_TRUE(f.m.stop());
}

struct autodetect_case {
  const char* name;
  std::uint64_t second_window_hashes;  // the first window has 1000
  std::uint32_t threads_after;
  bool settled;
};

// Each window lasts 10 s of the steady clock. A restart ends the waiting
// workers, and each of them counts the hash it was inside of: the second
// window therefore holds one hash more than its quota.
TEST(Miner, AutodetectionAddsThreadsWhileTheyPay) {
  const autodetect_case cases[] = {
      {"gain_of_one_percent_settles_on_one", 1009, 1, true},
      {"equal_rates_settle_on_one", 999, 1, true},
      {"double_rate_adds_a_third", 1999, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gated_fixture g;
    auto& clock = g.clock;
    auto& pow = g.pow;
    auto& f = g.f;

    test_support::log_capture log;
    ASSERT_TRUE(f.m.start(random_payout_address(), 0));
    EXPECT_TRUE(log.contains("Mining has started, autodetecting optimal number of threads, good luck!"));
    EXPECT_EQ(f.m.get_threads_count(), 1u);
    ASSERT_TRUE(pow.wait_drained(1));
    f.m.run_idle_tasks();  // a window shorter than 10 s decides nothing
    EXPECT_EQ(f.m.get_threads_count(), 1u);

    pow.release(1000);
    ASSERT_TRUE(pow.wait_drained(1));
    clock->advance(std::chrono::seconds(10));
    g.tick();
    EXPECT_TRUE(log.contains("Mining autodetection: 1 threads: 100 H/s")) << log.text();
    EXPECT_EQ(f.m.get_threads_count(), 2u);
    ASSERT_TRUE(pow.wait_drained(2));

    pow.release(c.second_window_hashes);
    ASSERT_TRUE(pow.wait_drained(2));
    clock->advance(std::chrono::seconds(10));
    g.tick();
    EXPECT_EQ(f.m.get_threads_count(), c.threads_after);
    EXPECT_EQ(log.contains("Optimal number of threads seems to be 1"), c.settled) << log.text();
    ASSERT_TRUE(pow.wait_drained(static_cast<int>(c.threads_after)));

    if (c.settled) {
      // Settled: no further window is measured.
      clock->advance(std::chrono::seconds(10));
      log.clear();
      g.tick();
      EXPECT_FALSE(log.contains("Mining autodetection")) << log.text();
    }
    ASSERT_TRUE(f.m.stop());
  }
}

TEST(Miner, AutodetectionWithNoHashesKeepsAddingThreads) {
  gated_fixture g;
  auto& clock = g.clock;
  auto& pow = g.pow;
  auto& f = g.f;
  ASSERT_TRUE(f.m.start(random_payout_address(), 0));
  for (std::uint32_t threads = 2; threads <= 4; ++threads) {
    ASSERT_TRUE(pow.wait_drained(static_cast<int>(threads - 1)));
    clock->advance(std::chrono::seconds(10));
    g.tick();
    EXPECT_EQ(f.m.get_threads_count(), threads);
  }
  ASSERT_TRUE(f.m.stop());
}

// A worker's first RandomX template has it fill the dataset, a minute or
// more, and an autodetection restart waits for that fill (a restart is no
// stop). The miner mines all that while: a stop asked then stops it, ends the
// fill, and starts no worker more that could still find a block.
TEST(Miner, AStopDuringAnAutodetectionRestartStopsTheMiner) {
  const struct {
    const char* name;
    void (*stop)(nodara::miner&);
  } cases[] = {
      {"stop", [](nodara::miner& m) { ASSERT_TRUE(m.stop()); }},
      {"request_stop", [](nodara::miner& m) { m.request_stop(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    filling_fixture r;
    auto& f = r.f;
    EXPECT_TRUE(r.restart_during_the_fill()) << r.log.text();
    EXPECT_TRUE(f.m.is_mining());
    EXPECT_EQ(f.m.get_threads_count(), 2u);
    EXPECT_EQ(r.fill.ended(), 0);

    c.stop(f.m);
    const bool fill_ended = r.fill.wait_ended(1);
    r.fill.release();  // lets a restart that missed the stop end
    r.tick.join();
    f.m.join_autodetection_step_for_tests();
    EXPECT_TRUE(fill_ended);
    EXPECT_EQ(r.fill.stopped(), 1);
    EXPECT_FALSE(f.m.is_mining());
    EXPECT_TRUE(r.log.contains("Mining has been stopped, 1 finished")) << r.log.text();
    EXPECT_EQ(r.log.count("Miner thread was started"), 1u) << r.log.text();
    EXPECT_EQ(r.hashes.load(), 0u);
    ASSERT_TRUE(f.m.stop());
  }
}

// The idle tick hands the autodetection step to a thread of its own and
// returns, while the step's restart waits for a worker's dataset fill; later
// ticks go on with the periodic jobs (a template refresh among them) and
// start no second step. Once the fill ends the restart brings the new count
// of workers.
TEST(Miner, TheIdleTickDoesNotWaitForAnAutodetectionRestart) {
  filling_fixture r;
  auto& f = r.f;
  EXPECT_TRUE(r.restart_during_the_fill()) << r.log.text();
  const bool tick_returned = test_support::wait_for([&] { return r.ticked.load(); });
  EXPECT_TRUE(tick_returned) << "the idle tick waits for the fill";
  EXPECT_EQ(r.fill.ended(), 0);
  if (tick_returned) {
    const std::size_t requests = f.handler.template_requests();
    // Past the template refresh's interval, and a window after the restart began.
    r.clock->advance(std::chrono::seconds(10));
    f.m.run_idle_tasks();
    EXPECT_EQ(f.handler.template_requests(), requests + 1);
    EXPECT_EQ(r.log.count("Mining autodetection"), 1u) << r.log.text();
    EXPECT_EQ(r.fill.ended(), 0);
  }

  r.fill.release();
  r.tick.join();
  f.m.join_autodetection_step_for_tests();
  EXPECT_EQ(r.fill.stopped(), 0);
  EXPECT_TRUE(f.m.is_mining());
  EXPECT_EQ(f.m.get_threads_count(), 2u);
  EXPECT_TRUE(test_support::wait_for([&] { return r.log.count("Miner thread was started") == 3; })) << r.log.text();
  ASSERT_TRUE(f.m.stop());
}

// A step whose thread the system refuses changes nothing: mining goes on
// with the workers it has, the refusal is logged once, and a later tick runs
// the step once a thread can be had.
TEST(Miner, AnAutodetectionStepWhoseThreadCannotStartWaitsForALaterTick) {
  gated_fixture g;
  refusing_thread_starter starter;
  g.f.m.set_thread_starter_for_tests(starter.function());
  test_support::log_capture log;
  ASSERT_TRUE(g.f.m.start(random_payout_address(), 0));
  ASSERT_TRUE(g.pow.wait_drained(1));

  starter.first_refused = starter.starts.load();
  for (int tick = 0; tick < 2; ++tick) {
    g.clock->advance(std::chrono::seconds(10));
    g.tick();
  }
  EXPECT_EQ(log.count("Couldn't start the mining autodetection step's thread: the thread limit"), 1u) << log.text();
  EXPECT_TRUE(log.contains("; a later tick tries again")) << log.text();
  EXPECT_FALSE(log.contains("Mining autodetection")) << log.text();
  EXPECT_TRUE(g.f.m.is_mining());
  EXPECT_EQ(g.f.m.get_threads_count(), 1u);

  starter.first_refused = std::numeric_limits<std::uint32_t>::max();
  g.clock->advance(std::chrono::seconds(2));
  g.tick();
  EXPECT_TRUE(log.contains("Mining autodetection: 1 threads")) << log.text();
  EXPECT_EQ(g.f.m.get_threads_count(), 2u);
  ASSERT_TRUE(g.pow.wait_drained(2));
  ASSERT_TRUE(g.f.m.stop());
}

// A scripted computer for background mining: fully idle and on mains power,
// or on battery.
class idle_computer final : public nodara::system_load_source {
 public:
  std::atomic<bool> on_battery{false};
  bool get_system_times(std::uint64_t& total_time, std::uint64_t& idle_time) override {
    m_ticks += 1000;
    total_time = idle_time = m_ticks;
    return true;
  }
  bool get_process_cpu_time(std::uint64_t& process_time) override {
    process_time = 0;
    return true;
  }
  boost::logic::tribool on_battery_power() override { return on_battery.load(); }

 private:
  std::atomic<std::uint64_t> m_ticks{0};
};

TEST(Miner, BackgroundMiningWaitsForIdleAndStops) {
  struct background_case {
    const char* name;
    bool on_battery;
    bool mines;
  };
  const background_case cases[] = {{"idle_on_mains", false, true}, {"on_battery", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<std::uint64_t> hashes{0};
    miner_fixture f(counting_pow(hashes));
    auto computer = std::make_shared<idle_computer>();
    computer->on_battery = c.on_battery;
    f.m.set_system_load_for_tests(computer);
    f.m.set_background_sleep_divisor_for_tests(1000);  // checks every 10 ms instead of every 10 s

    test_support::log_capture log;
    ASSERT_TRUE(f.m.start(random_payout_address(), 2, true, false));
    EXPECT_TRUE(log.contains("Background mining controller thread started")) << log.text();
    EXPECT_TRUE(f.m.get_is_background_mining_enabled());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(c.mines ? 30 : 1);
    while (hashes == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(hashes > 0, c.mines);
    if (c.mines) {
      EXPECT_TRUE(log.contains("background mining started, good luck!")) << log.text();
    }

    // Stop wakes workers waiting for the start and ends the controller.
    ASSERT_TRUE(f.m.stop());
    EXPECT_FALSE(f.m.get_is_background_mining_enabled());
    const std::uint64_t after_stop = hashes;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(hashes.load(), after_stop);
  }
}

// A thread the start needs that the system refuses (a thread or memory
// limit): the start is refused and changes nothing, the workers that did
// start end before any of them hashed, and a later start is not refused for
// threads left behind.
TEST(Miner, AStartWhoseThreadCannotStartIsRefusedWhole) {
  const struct {
    const char* name;
    std::size_t threads;
    bool background;
    std::uint32_t first_refused;  // the starts before it run workers
    const char* line;
  } cases[] = {
      {"no_thread_starts", 3, false, 0, "Couldn't start miner thread 1 of 3: the thread limit"},
      {"the_second_of_three", 3, false, 1, "Couldn't start miner thread 2 of 3: the thread limit"},
      {"the_last_of_three", 3, false, 2, "Couldn't start miner thread 3 of 3: the thread limit"},
      {"the_one_of_autodetection", 0, false, 0, "Couldn't start miner thread 1 of 1: the thread limit"},
      {"the_background_controller", 2, true, 2,
       "Couldn't start the background mining controller thread: the thread limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<std::uint64_t> hashes{0};
    miner_fixture f(counting_pow(hashes));
    f.m.set_system_load_for_tests(std::make_shared<idle_computer>());
    f.m.set_background_sleep_divisor_for_tests(1000);
    refusing_thread_starter starter;
    starter.first_refused = c.first_refused;
    f.m.set_thread_starter_for_tests(starter.function());

    test_support::log_capture log;
    EXPECT_FALSE(f.m.start(random_payout_address(), c.threads, c.background, true));
    EXPECT_TRUE(log.contains(c.line)) << log.text();
    EXPECT_TRUE(log.contains("Mining not started: the system refused a thread it needs")) << log.text();
    EXPECT_FALSE(log.contains("Mining has started")) << log.text();
    const std::size_t workers = std::min<std::size_t>(c.first_refused, c.threads == 0 ? 1 : c.threads);
    EXPECT_EQ(log.count("Miner thread was started"), workers) << log.text();
    EXPECT_EQ(log.count("Miner thread stopped"), workers) << log.text();
    EXPECT_EQ(hashes.load(), 0u);
    EXPECT_FALSE(f.m.is_mining());
    EXPECT_EQ(f.m.get_threads_count(), 0u);
    EXPECT_EQ(f.m.get_mining_address(), nodara::account_public_address{});
    EXPECT_FALSE(f.m.get_is_background_mining_enabled());
    EXPECT_FALSE(f.m.is_battery_ignored());

    starter.first_refused = std::numeric_limits<std::uint32_t>::max();
    ASSERT_TRUE(f.m.start(random_payout_address(), c.threads, c.background, true));
    EXPECT_TRUE(f.m.is_mining());
    ASSERT_TRUE(f.m.stop());
  }
}

// An autodetection step whose new thread count cannot all start: mining goes
// on with the workers that started, and the search ends; with none started,
// the miner stops as a stop would leave it.
TEST(Miner, AutodetectionKeepsTheWorkersThatCouldStart) {
  const struct {
    const char* name;
    std::uint32_t started;  // of the two the step asks for
  } cases[] = {{"one_of_two", 1}, {"none", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gated_fixture g;
    refusing_thread_starter starter;
    g.f.m.set_thread_starter_for_tests(starter.function());
    test_support::log_capture log;
    ASSERT_TRUE(g.f.m.start(random_payout_address(), 0));
    ASSERT_TRUE(g.pow.wait_drained(1));

    // The step's own thread starts first.
    starter.first_refused = starter.starts + 1 + c.started;
    g.clock->advance(std::chrono::seconds(10));
    g.tick();
    EXPECT_TRUE(log.contains("Couldn't start miner thread " + std::to_string(c.started + 1) + " of 2")) << log.text();
    if (c.started != 0) {
      EXPECT_TRUE(g.f.m.is_mining());
      EXPECT_EQ(g.f.m.get_threads_count(), c.started);
      EXPECT_TRUE(log.contains("Mining goes on with " + std::to_string(c.started) +
                               " threads, as no more could be started"))
          << log.text();
      ASSERT_TRUE(g.pow.wait_drained(static_cast<int>(c.started)));
      // The search ended: no further window is measured.
      log.clear();
      g.clock->advance(std::chrono::seconds(10));
      g.tick();
      EXPECT_FALSE(log.contains("Mining autodetection")) << log.text();
    } else {
      EXPECT_FALSE(g.f.m.is_mining());
      EXPECT_TRUE(log.contains("Mining stopped: no miner thread could be started")) << log.text();
    }
    ASSERT_TRUE(g.f.m.stop());
    starter.first_refused = std::numeric_limits<std::uint32_t>::max();
    ASSERT_TRUE(g.f.m.start(random_payout_address(), 1));
    ASSERT_TRUE(g.f.m.stop());
  }
}

TEST(Miner, StartIfConfiguredUsesTheStoredSettings) {
  const nodara::account_public_address adr = random_payout_address();
  miner_fixture f;
  f.m.start_if_configured();  // nothing configured
  EXPECT_FALSE(f.m.is_mining());

  ASSERT_TRUE(f.m.init(parse_options({"--start-mining=" + nodara::get_account_address_as_str(nodara::FAKECHAIN, false, adr),
                                      "--mining-threads=2"}),
                       nodara::FAKECHAIN));
  f.m.start_if_configured();
  EXPECT_TRUE(f.m.is_mining());
  EXPECT_EQ(f.m.get_threads_count(), 2u);
  {
    std::lock_guard<std::mutex> lock(f.handler.m_lock);
    EXPECT_EQ(f.handler.addresses.back(), adr);
  }
  test_support::log_capture log;
  f.m.start_if_configured();  // every synchronisation report while mining is refused
  EXPECT_TRUE(log.contains("Starting miner but it's already started")) << log.text();
  ASSERT_TRUE(f.m.stop());
}

}  // namespace

namespace {

// Start and stop, pauses, template refreshes, found blocks and the periodic
// jobs from their own threads at once, as the RPC, the protocol handler, the
// idle tick and the workers do.
TEST(MinerConcurrency, ControlFromManyThreadsWhileMining) {
  auto clock = std::make_unique<fake_clock>();
  miner_fixture f;
  f.handler.difficulty = 64;
  const nodara::account_public_address adr = random_payout_address();

  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 30; ++i) {
      f.m.start(adr, 1 + i % 3);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (i % 4 == 0) f.m.request_stop();
      f.m.stop();
    }
    done = true;
  });
  threads.emplace_back([&] {
    while (!done) {
      f.m.pause();
      std::this_thread::yield();
      f.m.resume();
    }
  });
  threads.emplace_back([&] {
    while (!done) {
      clock->advance(std::chrono::seconds(3));
      f.m.run_idle_tasks();
      f.m.on_chain_changed();
    }
  });
  // Readers as RPC's: the thread count read at any moment is one a start set.
  std::atomic<std::uint32_t> most_threads_seen{0};
  std::atomic<std::uint64_t> other_reads{0};
  threads.emplace_back([&] {
    while (!done) {
      other_reads += f.m.get_speed() + f.m.is_mining();
      const std::uint32_t count = f.m.get_threads_count();
      if (count > most_threads_seen) most_threads_seen = count;
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_LE(most_threads_seen.load(), 3u);
  f.m.stop();
  EXPECT_FALSE(f.m.is_mining());
}

// Autodetection steps on their own thread beside starts, stops and stop
// requests: every worker a start or a step started has ended once the last
// stop returned and the last step was joined.
TEST(MinerConcurrency, AutodetectionStepsBesideStartsAndStops) {
  auto clock = std::make_unique<fake_clock>();
  miner_fixture f;
  f.handler.difficulty = 64;
  const nodara::account_public_address adr = random_payout_address();
  test_support::log_capture log;

  std::atomic<bool> done{false};
  std::thread control([&] {
    for (int i = 0; i < 30; ++i) {
      f.m.start(adr, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (i % 4 == 0) f.m.request_stop();
      f.m.stop();
    }
    done = true;
  });
  while (!done) {
    clock->advance(std::chrono::seconds(5));
    f.m.run_idle_tasks();
    f.m.on_chain_changed();
  }
  control.join();
  f.m.stop();
  f.m.join_autodetection_step_for_tests();
  EXPECT_FALSE(f.m.is_mining());
  EXPECT_EQ(log.count("Miner thread was started"), log.count("Miner thread stopped"));
}

}  // namespace
