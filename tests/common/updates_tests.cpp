/*
 * Checks how an update is chosen from text records of four colon-separated fields (software, build
 * tag, version, hash) and how its download address is built. The UpdateRecords tests hand records
 * straight to select_update, while the UpdateCheck tests run check_updates against scripted DNS
 * answers, so that the vote among hosts comes in as well. Outputs that start as "old" show whether
 * a refused update left them alone, and the captured log shows why it was refused. The host list
 * outlives a single test, so the test that changes it must put it back.
 */
#include "common/updates.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/dns_fake_answers.h"
#include "support/log_capture.h"

using test_support::log_capture;
using test_support::scripted_resolver;
using test_support::secure_txt;

namespace {

// Both pass as hashes, being 64 hexadecimal digits, and H1 sorts before H2, which matters where
// two records carry the same version.
const std::string H1(64, 'a');
const std::string H2(64, 'b');

struct Case {
  const char* name;
  std::vector<std::string> records;  // the agreed set, in ascending order
  bool found;
  std::string version;
  std::string hash;
  std::string log_line;      // must be logged ("" for none)
  bool silent = false;       // nothing at warning level may be logged
};

}  // namespace

TEST(UpdateRecords, NewestMatchingVersionWins) {
  // Version parts are compared as numbers: 1.10 beats 1.9 because 10 is greater than 9, although
  // as text "1.10" sorts first. Between equal versions the later record wins, and a malformed
  // record is skipped without ending the search. A doubled colon adds an empty fifth field and so
  // fails the field count.
  const Case cases[] = {
      {"one record", {"kavreld:linux-x64:1.2.3:" + H1}, true, "1.2.3", H1, "Found new version 1.2.3 with hash " + H1},
      {"newer later", {"kavreld:linux-x64:1.2.3:" + H1, "kavreld:linux-x64:1.2.4:" + H2}, true, "1.2.4", H2, ""},
      {"older later is ignored", {"kavreld:linux-x64:1.10:" + H1, "kavreld:linux-x64:1.9:" + H2}, true, "1.10", H1, ""},
      {"equal versions, other hash: later wins", {"kavreld:linux-x64:2.0:" + H1, "kavreld:linux-x64:2.0:" + H2}, true,
       "2.0", H2, "Two matches found for kavreld version 2.0 on linux-x64"},
      {"equal versions, same hash", {"kavreld:linux-x64:2.0:" + H1, "kavreld:linux-x64:2.0:" + H1}, true, "2.0", H1, "",
       true},
      {"one more field is newer", {"kavreld:linux-x64:1.0.0:" + H2, "kavreld:linux-x64:1.0:" + H1}, true, "1.0.0", H2,
       ""},
      {"other software ignored silently", {"kavrel-gui:linux-x64:9.0:" + H2, "kavreld:linux-x64:1.0:" + H1}, true, "1.0",
       H1, "", true},
      {"other build tag ignored silently", {"kavreld:linux-x64:1.0:" + H1, "kavreld:win-x64:9.0:" + H2}, true, "1.0", H1,
       "", true},
      {"nothing for this software", {"kavrel-gui:linux-x64:9.0:" + H2}, false, "", "", "", true},
      {"five fields", {"kavreld:linux-x64:1.0:" + H1 + ":extra"}, false, "", "",
       "Updates record does not have 4 fields: kavreld:linux-x64:1.0:" + H1 + ":extra"},
      {"three fields", {"kavreld:linux-x64:1.0"}, false, "", "",
       "Updates record does not have 4 fields: kavreld:linux-x64:1.0"},
      {"doubled separator", {"kavreld::linux-x64:1.0:" + H1}, false, "", "", "does not have 4 fields"},
      {"malformed skipped, good kept", {"garbage", "kavreld:linux-x64:1.0:" + H1}, true, "1.0", H1,
       "Updates record does not have 4 fields: garbage"},
      {"bad hash skipped, good kept", {"kavreld:linux-x64:1.0:" + H1, "kavreld:linux-x64:2.0:abc123"}, true, "1.0", H1,
       "Invalid hash: abc123"},
      {"bad version skipped, good kept", {"kavreld:linux-x64:1.0/../../evil:" + H2, "kavreld:linux-x64:1.0:" + H1}, true,
       "1.0", H1, "Invalid version: 1.0/../../evil"},
      {"control bytes are logged escaped", {"kavreld:linux-x64\nFAKE LINE"}, false, "", "",
       "Updates record does not have 4 fields: kavreld:linux-x64\\x0aFAKE LINE"},
  };
  for (const Case& c : cases) {
    // A fresh capture for each row keeps a line logged by an earlier row from satisfying this one.
    log_capture log;
    std::string version = "old", hash = "old";
    EXPECT_EQ(tools::select_update(c.records, "kavreld", "linux-x64", version, hash), c.found) << c.name;
    EXPECT_EQ(version, c.found ? c.version : "old") << c.name;
    EXPECT_EQ(hash, c.found ? c.hash : "old") << c.name;
    if (!c.log_line.empty()) {
      EXPECT_TRUE(log.contains(c.log_line)) << c.name << "\n" << log.text();
    }
    if (c.silent) {
      EXPECT_EQ(log.text().find("\tW "), std::string::npos) << c.name << "\n" << log.text();
    }
  }
}

// The hash is what the download's SHA-256 digest is checked against: exactly
// 64 hexadecimal digits, read by the one hex codec, which takes either case.
TEST(UpdateRecords, HashIsASha256Digest) {
  const std::string digits = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789ABCDEF";
  // The rows for 63, 65 and 128 digits are cut from this string or added to it, so a miscounted
  // literal would quietly test other lengths.
  ASSERT_EQ(digits.size(), 64u);
  struct HashCase {
    const char* name;
    std::string hash;
    bool accepted;
  };
  const HashCase cases[] = {
      {"64 lower-case digits", std::string(64, 'f'), true},
      {"64 upper-case digits", std::string(64, 'F'), true},
      {"64 digits of mixed case", digits, true},
      {"63 digits", digits.substr(0, 63), false},
      {"65 digits", digits + "0", false},
      {"empty", "", false},
      {"short letters and digits", "abc123", false},
      {"64 characters, one not hex", digits.substr(0, 63) + "g", false},
      {"64 characters, one a space", " " + digits.substr(1), false},
      {"64 characters, one a control byte", digits.substr(0, 63) + "\n", false},
      {"128 digits", digits + digits, false},
  };
  for (const HashCase& c : cases) {
    log_capture log;
    std::string version = "old", hash = "old";
    // With an empty hash the record ends in a colon. It still has four fields, the last one empty,
    // so the refusal is logged as an invalid hash and not as a wrong field count.
    EXPECT_EQ(tools::select_update({"kavreld:linux-x64:1.0:" + c.hash}, "kavreld", "linux-x64", version, hash),
              c.accepted)
        << c.name;
    EXPECT_EQ(hash, c.accepted ? c.hash : "old") << c.name;
    EXPECT_EQ(log.contains("Invalid hash: "), !c.accepted) << c.name << "\n" << log.text();
  }
}

TEST(UpdateRecords, VersionText) {
  struct VersionCase {
    std::string version;
    bool accepted;
  };
  // The version ends up in the download address, where "/", "?", "#" and "%" have a meaning of
  // their own; dots, "-" and "_" are accepted.
  const VersionCase cases[] = {
      {"1.2.3", true},
      {"0.18.3.1-rc_2", true},
      {"1.999999999", true},    // nine digits fit an int
      {"1.9999999999", false},  // ten may not
      {"", false},
      {"1.0/../../evil", false},
      {"1.0?x=1", false},
      {"1.0#top", false},
      {"1.0 beta", false},
      {"1.0%2F", false},
      {"1.0\x01", false},
  };
  for (const VersionCase& c : cases) {
    log_capture log;
    std::string version = "old", hash = "old";
    EXPECT_EQ(tools::select_update({"kavreld:linux-x64:" + c.version + ":" + H1}, "kavreld", "linux-x64", version, hash),
              c.accepted)
        << c.version;
    EXPECT_EQ(version, c.accepted ? c.version : "old") << c.version;
    EXPECT_EQ(log.contains("Invalid version: "), !c.accepted) << c.version << "\n" << log.text();
  }
}

TEST(UpdateRecords, LongRecordIsLoggedBounded) {
  log_capture log;
  std::string version, hash;
  // The record has no colon, so it is a single field of 60000 characters. The log can stay under
  // 1000 characters only if the record is shortened before it is logged.
  EXPECT_FALSE(tools::select_update({std::string(60000, 'x')}, "kavreld", "linux-x64", version, hash));
  EXPECT_TRUE(log.contains("\tW Updates record does not have 4 fields: xxx")) << log.text().substr(0, 200);
  EXPECT_LT(log.text().size(), 1000u);
}

TEST(UpdateCheck, ReadsTheMajorityOfTheUpdateHosts) {
  const std::vector<std::string> hosts = tools::update_hosts();
  // Has to stop the test on failure: the loop below indexes up to seven hosts, and the rows'
  // majorities are worked out for that number.
  ASSERT_EQ(hosts.size(), 7u);
  // The ascending order of the agreed set, not the answer's order, decides
  // between equal versions: "...:2.0:bbbb" sorts after "...:2.0:aaaa".
  const auto published = secure_txt({"kavreld:linux-x64:2.0:" + H2, "kavreld:linux-x64:1.9:" + H1,
                                     "kavreld:linux-x64:2.0:" + H1, "kavreld:win-x64:3.0:" + H1});
  struct Case {
    const char* name;
    std::size_t publishing;  // hosts with a valid answer; the others fail
    bool found;
  };
  // Four is the smallest majority of seven (4 * 2 > 7). Three falls short (3 * 2 < 7) even though
  // those three agree and no host contradicts them, because failed hosts still count in the total.
  const Case cases[] = {{"all seven", 7, true}, {"four of seven", 4, true}, {"three of seven", 3, false}};
  for (const Case& c : cases) {
    std::map<std::string, tools::dns_raw_answer> table;
    for (std::size_t i = 0; i < c.publishing; ++i)
      table[hosts[i]] = published;
    // check_updates is not handed the resolver, which takes effect by existing, so it must be made
    // before the call and outlive it.
    scripted_resolver resolver(table);
    std::string version = "old", hash = "old";
    EXPECT_EQ(tools::check_updates("kavreld", "linux-x64", version, hash), c.found) << c.name;
    EXPECT_EQ(version, c.found ? "2.0" : "old") << c.name;
    EXPECT_EQ(hash, c.found ? H2 : "old") << c.name;
  }
}

// All hosts agree here, so the false result comes from a set with no records in it and not from a
// missing majority.
TEST(UpdateCheck, AgreedEmptySetFindsNothing) {
  std::map<std::string, tools::dns_raw_answer> table;
  for (const std::string& host : tools::update_hosts())
    table[host] = secure_txt({});
  scripted_resolver resolver(table);
  std::string version = "old", hash = "old";
  EXPECT_FALSE(tools::check_updates("kavreld", "linux-x64", version, hash));
  EXPECT_EQ(version, "old");
}

// The two base addresses are not spelled out: each is what remains after cutting the tail and the
// four characters of "cli/" from a built address. The last argument chooses between them. In the
// final check the "/", "?" and "#" of the version become %2F, %3F and %23, while its dots stay.
TEST(UpdateUrl, BuildsTheDownloadAddress) {
  const std::string user = tools::get_update_url("kavreld", "cli", "linux-x64", "1.2.3", true);
  const std::string automatic = tools::get_update_url("kavreld", "cli", "linux-x64", "1.2.3", false);
  const std::string bare = tools::get_update_url("kavreld", "", "linux-x64", "1.2.3", true);
  const std::string tail = "kavreld-linux-x64-v1.2.3.tar.bz2";
  // Keeps the unsigned subtraction for user_base from wrapping round.
  ASSERT_GT(user.size(), tail.size() + 4);
  const std::string user_base = user.substr(0, user.size() - tail.size() - 4);
  const std::string auto_base = automatic.substr(0, automatic.size() - tail.size() - 4);
  EXPECT_EQ(user, user_base + "cli/" + tail);
  EXPECT_EQ(automatic, auto_base + "cli/" + tail);
  EXPECT_NE(user_base, auto_base);
  EXPECT_EQ(user_base.back(), '/');
  EXPECT_EQ(auto_base.back(), '/');
  EXPECT_EQ(user_base.find("https://"), 0u);
  // No doubled "/" without a sub-directory.
  EXPECT_EQ(bare, user_base + tail);
  // Nothing taken from a record can leave the file name.
  EXPECT_EQ(tools::get_update_url("kavreld", "", "linux-x64", "1/../../x?y#z", true),
            user_base + "kavreld-linux-x64-v1%2F..%2F..%2Fx%3Fy%23z.tar.bz2");
}

// The host list is a setting: a check asks exactly the hosts set, and the
// majority is counted over them.
TEST(UpdateCheck, AsksTheHostsSet) {
  // Kept so that the list can be put back; the majority test above expects seven hosts.
  const std::vector<std::string> built_in = tools::update_hosts();
  const std::vector<std::string> hosts = {"u1.kavrel.test", "u2.kavrel.test", "u3.kavrel.test"};
  tools::set_update_hosts(hosts);
  std::map<std::string, tools::dns_raw_answer> table;
  // The second host gets no entry in the table, so its lookup fails and the other two carry the
  // majority alone.
  for (const std::string& host : {hosts[0], hosts[2]})  // 2 of 3 agree
    table[host] = secure_txt({"kavreld:linux-x64:4.0:" + H1});
  for (const std::string& host : built_in)  // the built-in hosts would outvote them
    table[host] = secure_txt({"kavreld:linux-x64:9.0:" + H2});
  std::string version, hash;
  bool found = false;
  {
    scripted_resolver resolver(table);
    found = tools::check_updates("kavreld", "linux-x64", version, hash);
  }
  // Comes before the checks, so the list is restored whatever they report.
  tools::set_update_hosts(built_in);
  EXPECT_TRUE(found);
  EXPECT_EQ(version, "4.0");
  EXPECT_EQ(hash, H1);
  EXPECT_EQ(tools::update_hosts(), built_in);
}
