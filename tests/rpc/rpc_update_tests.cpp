// The software update call: update records come through the DNS seam, the
// archive from a scripted file server on 127.0.0.1 (the download sites are
// a setting), and a download only ever leaves the archive with the published
// digest at its target.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "common/move_no_replace.h"
#include "common/updates.h"
#include "common/version.h"
#include "serialization/keyvalue_struct_io.h"
#include "rpc_server_test_support.h"
#include "support/dns_fake_answers.h"
#include "support/python_server.h"
#include "support/scratch_files.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

using rpc_test::call;

namespace {

// What the scripted file server serves (its "download" scenario).
std::string served_file() {
  std::string bytes;
  for (int i = 0; i < 2000; ++i) bytes += static_cast<char>(i % 251);
  return bytes;
}

using test_support::read_file;
using test_support::write_file;

// SHA-256 by openssl, not by the node's code.
std::string openssl_sha256(const std::string& path) {
  const std::string out = test_support::run_child({"/usr/bin/openssl", "dgst", "-sha256", "-r", path}).output;
  return out.substr(0, 64);
}

// Every update host publishes `records`; the download sites point at `base`
// for as long as the scope lives.
class update_world {
 public:
  update_world(const std::vector<std::string>& records, const std::string& base)
      : m_resolver(table(records)),
        m_user_base(site_of(true)),
        m_auto_base(site_of(false)) {
    tools::set_update_download_bases(base + "user/", base);
  }
  ~update_world() { tools::set_update_download_bases(m_user_base, m_auto_base); }

 private:
  static std::map<std::string, tools::dns_raw_answer> table(const std::vector<std::string>& records) {
    std::map<std::string, tools::dns_raw_answer> answers;
    if (records.empty()) return answers;  // no host answers
    for (const std::string& host : tools::update_hosts()) answers[host] = test_support::secure_txt(records);
    return answers;
  }
  static std::string site_of(bool user) {
    const std::string url = tools::get_update_url("s", "", "t", "1", user);
    return url.substr(0, url.size() - std::string("s-t-v1.tar.bz2").size());
  }
  test_support::scripted_resolver m_resolver;
  std::string m_user_base;
  std::string m_auto_base;
};

nodara::COMMAND_RPC_UPDATE::response_t update(nodara::core_rpc_server& server, const std::string& body) {
  const auto response = call(server, "/update", body);
  EXPECT_EQ(response.m_status_code, 200);
  nodara::COMMAND_RPC_UPDATE::response_t res;
  EXPECT_TRUE(lattis::serialization::load_struct_from_json(res, response.m_body)) << response.m_body;
  return res;
}

std::string download_body(const std::string& path) { return R"({"command":"download","path":")" + path + "\"}"; }

// A server, a scratch folder, and the update record that publishes the
// served archive's digest.
struct download_setting {
  download_setting() : server(node, false) {
    write_file(dir / "reference", file);
    digest = openssl_sha256(dir / "reference");
    record = "kavrel:source:9.0:" + digest;
  }
  rpc_test::chain_node node;
  rpc_test::rpc_server server;
  test_support::temp_dir dir;
  const std::string file = served_file();
  std::string digest;
  std::string record;
};

}  // namespace

TEST(RpcUpdate, CheckAnswersFromTheRecords) {
  rpc_test::chain_node node;
  rpc_test::rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  const std::string digest(64, 'c');
  struct row {
    const char* name;
    std::vector<std::string> records;
    std::string body;
    std::string status;
    bool update;
    std::string version;
  };
  const row rows[] = {
      {"unknown command, case matters", {"kavrel:source:9.0:" + digest}, R"({"command":"Check"})",
       "unknown command: 'Check'", false, ""},
      {"no records", {}, R"({"command":"check"})", "Error checking for updates", false, ""},
      {"same version as ours", {std::string("kavrel:source:") + tools::KAVREL_VERSION + ":" + digest}, R"({"command":"check"})",
       "OK", false, ""},
      {"another build's release", {"kavrel:linux-x64:9.0:" + digest}, R"({"command":"check"})",
       "Error checking for updates", false, ""},
      {"newer", {"kavrel:source:9.0:" + digest}, R"({"command":"check"})", "OK", true, "9.0"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    update_world world(r.records, "http://127.0.0.1:1/");
    const auto res = update(server.server, r.body);
    EXPECT_EQ(res.status, r.status);
    EXPECT_EQ(res.update, r.update);
    EXPECT_EQ(res.version, r.version);
    EXPECT_TRUE(res.path.empty());
    if (r.update) {
      EXPECT_EQ(res.hash, digest);
      EXPECT_EQ(res.auto_uri, "http://127.0.0.1:1/source/kavrel-source-v9.0.tar.bz2");
      EXPECT_EQ(res.user_uri, "http://127.0.0.1:1/user/source/kavrel-source-v9.0.tar.bz2");
    } else {
      EXPECT_TRUE(res.hash.empty());
      EXPECT_TRUE(res.auto_uri.empty());
    }
  }

  rpc_test::rpc_server restricted(node, true);
  ASSERT_TRUE(restricted.inited);
  EXPECT_EQ(call(restricted.server, "/update", R"({"command":"check"})").m_status_code, 404);
}

TEST(RpcUpdate, DownloadKeepsOnlyTheArchiveWithThePublishedDigestAndNeverReplacesAFile) {
  download_setting setting;
  ASSERT_TRUE(setting.server.inited);
  auto& server = setting.server;
  const test_support::temp_dir& dir = setting.dir;
  const std::string& file = setting.file;
  ASSERT_EQ(setting.digest.size(), 64u);
  const std::string& record = setting.record;

  // A fresh download lands at the caller's path, as given.
  const std::string target = dir / "archive";
  {
    test_support::python_server files("http_scripted_server.py download range");
    update_world world({record}, "http://127.0.0.1:" + files.port() + "/");
    const auto res = update(server.server, download_body(target));
    EXPECT_EQ(res.status, "OK");
    EXPECT_EQ(res.path, target);
    EXPECT_TRUE(res.update);
  }
  EXPECT_EQ(read_file(target), file);
  EXPECT_FALSE(boost::filesystem::exists(target + ".part"));

  // Present with the right digest: no transfer at all (nothing listens on
  // port 1), and "update" reports what the node cannot do yet.
  {
    update_world world({record}, "http://127.0.0.1:1/");
    EXPECT_EQ(update(server.server, download_body(target)).status, "OK");
    const auto res = update(server.server, R"({"command":"update","path":")" + target + "\"}");
    EXPECT_EQ(res.status, "'update' not implemented yet");
    EXPECT_EQ(res.path, target);
  }

  // Any other file at the target is never replaced (it could be the chain
  // store): the call is refused and the file, or the link, stays as it was.
  const std::string stale = dir / "stale";
  write_file(stale, std::string(2500, 'x'));
  const std::string dangling = dir / "dangling";
  boost::filesystem::create_symlink(dir / "nowhere", dangling);
  for (const std::string& taken : {stale, dangling}) {
    test_support::python_server files("http_scripted_server.py download range");
    update_world world({record}, "http://127.0.0.1:" + files.port() + "/");
    const auto res = update(server.server, download_body(taken));
    EXPECT_EQ(res.status, "Failed: a file already exists at the target path") << taken;
    EXPECT_TRUE(res.path.empty()) << taken;
    EXPECT_FALSE(boost::filesystem::exists(taken + ".part")) << taken;
    // Refused before any transfer: the server never heard a request.
    for (const std::string& line : files.stop()) EXPECT_NE(line.rfind("REQUEST", 0), 0u) << taken << ": " << line;
  }
  EXPECT_EQ(read_file(stale), std::string(2500, 'x'));
  EXPECT_TRUE(boost::filesystem::is_symlink(dangling));
  EXPECT_FALSE(boost::filesystem::exists(dir / "nowhere"));

  // A digest that does not match: no path, nothing left behind, and the
  // next attempt starts afresh.
  const std::string wrong = dir / "wrong";
  {
    test_support::python_server files("http_scripted_server.py download range");
    update_world world({"kavrel:source:9.0:" + std::string(64, 'd')}, "http://127.0.0.1:" + files.port() + "/");
    const auto res = update(server.server, download_body(wrong));
    EXPECT_EQ(res.status, "");
    EXPECT_TRUE(res.path.empty());
    EXPECT_TRUE(res.update);
    EXPECT_EQ(res.hash, std::string(64, 'd'));
  }
  EXPECT_FALSE(boost::filesystem::exists(wrong));
  EXPECT_FALSE(boost::filesystem::exists(wrong + ".part"));

  // A failed transfer leaves the target absent.
  {
    update_world world({record}, "http://127.0.0.1:1/");
    const auto res = update(server.server, download_body(dir / "unreachable"));
    EXPECT_EQ(res.status, "");
    EXPECT_FALSE(boost::filesystem::exists(dir / "unreachable"));
  }
}

// A file that appears at the target while the archive downloads is never
// replaced, and the call says so as it does for one found there before.
TEST(RpcUpdate, FileAppearingDuringTheDownloadIsRefusedAsOneFoundBefore) {
  download_setting setting;
  ASSERT_TRUE(setting.server.inited);
  const std::string target = setting.dir / "archive";
  // The server sends the second half of the archive once the target exists.
  test_support::scoped_env gate("DOWNLOAD_GATE", target.c_str());
  test_support::python_server files("http_scripted_server.py download gated");
  update_world world({setting.record}, "http://127.0.0.1:" + files.port() + "/");

  nodara::COMMAND_RPC_UPDATE::response_t res;
  std::thread call([&] { res = update(setting.server.server, download_body(target)); });
  // The part is opened once the target was found free.
  const bool under_way = test_support::wait_for([&] { return boost::filesystem::exists(target + ".part"); });
  write_file(target, "appeared");
  call.join();
  ASSERT_TRUE(under_way);
  EXPECT_EQ(res.status, "Failed: a file already exists at the target path");
  EXPECT_TRUE(res.path.empty());
  EXPECT_EQ(read_file(target), "appeared");
  EXPECT_FALSE(boost::filesystem::exists(target + ".part"));
}

// Where the file system has no hard links, or refuses the rename that
// cannot replace, the archive still takes its name; where it has neither,
// the call says it could not, and nothing is left behind.
TEST(RpcUpdate, ArchiveTakesItsNameWhereEitherMoveWorks) {
  download_setting setting;
  ASSERT_TRUE(setting.server.inited);
  const tools::move_file_calls system = tools::system_move_file_calls();
  const auto failing = [](int error) {
    return [error](const char*, const char*) {
      errno = error;
      return -1;
    };
  };
  const struct {
    const char* name;
    tools::move_file_calls calls;
    const char* status;
  } rows[] = {
      {"no hard links", {system.rename_no_replace, failing(EPERM)}, "OK"},
      {"the rename's flag refused", {failing(EINVAL), system.link}, "OK"},
      {"no such rename", {failing(ENOSYS), system.link}, "OK"},
      {"neither", {failing(EINVAL), failing(EPERM)}, "Failed: the download could not be moved to the target path"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string target = setting.dir / row.name;
    tools::set_move_file_calls_for_test(row.calls);
    test_support::python_server files("http_scripted_server.py download range");
    update_world world({setting.record}, "http://127.0.0.1:" + files.port() + "/");
    const auto res = update(setting.server.server, download_body(target));
    tools::set_move_file_calls_for_test(system);
    EXPECT_EQ(res.status, row.status);
    const bool placed = res.status == "OK";
    EXPECT_EQ(res.path, placed ? target : "");
    EXPECT_EQ(boost::filesystem::exists(target), placed);
    if (placed) {
      EXPECT_EQ(read_file(target), setting.file);
    }
    EXPECT_FALSE(boost::filesystem::exists(target + ".part"));
  }
}

TEST(RpcUpdate, OfflineNodeAnswersBeforeLookingAtTheCommand) {
  rpc_test::chain_node node(3, {"--offline"});
  rpc_test::rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  test_support::temp_dir dir;
  const std::string target = dir / "archive";
  // A newer release is published: an offline node does not ask for it.
  update_world world({"kavrel:source:9.0:" + std::string(64, 'c')}, "http://127.0.0.1:1/");
  for (const std::string& body : {std::string(R"({"command":"check"})"), download_body(target),
                                  std::string(R"({"command":"Check"})"), std::string(R"({"command":""})")}) {
    SCOPED_TRACE(body);
    const auto res = update(server.server, body);
    EXPECT_EQ(res.status, "Daemon is running offline");
    EXPECT_FALSE(res.update);
    EXPECT_TRUE(res.version.empty());
    EXPECT_TRUE(res.auto_uri.empty());
    EXPECT_TRUE(res.hash.empty());
    EXPECT_TRUE(res.path.empty());
  }
  EXPECT_FALSE(boost::filesystem::exists(target));
  EXPECT_FALSE(boost::filesystem::exists(target + ".part"));
}

// get_info's update_available is what the core's last update check found in
// the records: set by a newer release, cleared by one that is not newer, kept
// when the records cannot be had; a restricted server never shows it.
TEST(RpcUpdate, GetInfoShowsWhatTheLastUpdateCheckFound) {
  rpc_test::chain_node node;
  // Started again with DNS allowed, so the update check runs in its default mode.
  node.h.restart_object();
  node.h.allow_dns = true;
  ASSERT_TRUE(node.h.start({}, &node.fixture.options()));
  rpc_test::rpc_server server(node, false);
  rpc_test::rpc_server restricted(node, true);
  ASSERT_TRUE(server.inited && restricted.inited);
  ASSERT_EQ(node.core().get_check_updates_mode(), nodara::update_checker::mode::notify);
  const auto update_available = [](nodara::core_rpc_server& on) {
    const auto response = call(on, "/getinfo", "{}");
    nodara::COMMAND_RPC_GET_INFO::response_t info;
    EXPECT_TRUE(lattis::serialization::load_struct_from_json(info, response.m_body)) << response.m_body;
    EXPECT_EQ(info.status, "OK");
    return info.update_available;
  };
  EXPECT_FALSE(update_available(server.server));

  const std::string digest(64, 'c');
  const std::string newer = "kavrel:source:99.0.0.0:" + digest;
  const std::string ours = std::string("kavrel:source:") + tools::KAVREL_VERSION + ":" + digest;
  struct row {
    const char* name;
    std::vector<std::string> records;
    bool check_result;
    bool available;
  } rows[] = {
      {"a newer release", {newer}, true, true},
      {"no records: the last finding stays", {}, false, true},
      {"our own release", {ours}, true, false},
      {"a newer release again", {newer}, true, true},
      {"an older release", {"kavrel:source:0.0.0.1:" + digest}, true, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    update_world world(r.records, "http://127.0.0.1:1/");
    EXPECT_EQ(node.core().check_updates(), r.check_result);
    EXPECT_EQ(update_available(server.server), r.available);
    EXPECT_FALSE(update_available(restricted.server));
  }
}
