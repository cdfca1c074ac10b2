// Peers named by host name: the look-up goes through the resolver seam,
// which answers here from a table (both families, failures, a resolver that
// never answers), and the node's options take what it finds.
#include "p2p/peer_address_resolve.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>

#include "common/thread_start.h"
#include "net/host_resolver.h"
#include "node_test_support.h"
#include "support/log_capture.h"

namespace {

using boost::asio::ip::tcp;
using lattis::net_utils::zone;

// The seam's answers: per host, the endpoints of each family; "hang.test"
// blocks until released; any other host does not exist.
struct fake_dns {
  // Called once per family, so one look-up of a name leaves two records in `s_asked`. It runs on
  // the look-up's thread while the test reads the same members, hence the lock around them.
  static std::vector<tcp::endpoint> resolve(tcp::resolver&, const std::string& host, const std::string& port,
                                            const tcp& family, boost::system::error_code& error) {
    {
      // Recorded before any answer, so a look-up that hangs shows up too. The block ends the lock
      // here because the mutex isn't recursive and the "hang.test" branch takes it again.
      std::lock_guard<std::mutex> lock(s_lock);
      s_asked.push_back(host + "/" + port + (family == tcp::v6() ? "/6" : "/4"));
    }
    if (host == "hang.test") {
      std::unique_lock<std::mutex> lock(s_lock);
      // Waiting gives up the lock, which lets release() take it. The flag stays set, so the IPv6
      // question that follows a released IPv4 one passes straight through.
      s_release.wait(lock, [] { return s_released; });
    }
    const auto port_number = static_cast<std::uint16_t>(std::stoul(port));
    std::vector<tcp::endpoint> out;
    const auto add = [&](const char* text) { out.emplace_back(boost::asio::ip::make_address(text), port_number); };
    if (host == "two.test") {
      if (family == tcp::v4()) {
        add("203.0.113.1");
        add("203.0.113.2");
      } else {
        add("2001:db8::1");
        add("2001:db8::2");
      }
    } else if (host == "v6only.test") {
      // One family fails and the other answers; the tests expect such a name to resolve to its
      // IPv6 address alone.
      if (family == tcp::v6())
        add("2001:db8::9");
      else
        error = boost::asio::error::no_data;
    } else if (host == "empty.test") {
      // answers, with nothing
    } else {
      // "hang.test" ends here as well once it is released, since no branch above names it.
      error = boost::asio::error::host_not_found;
    }
    return out;
  }

  static std::mutex s_lock;  // guards the members below
  static std::condition_variable s_release;
  static bool s_released;
  static std::vector<std::string> s_asked;
};
std::mutex fake_dns::s_lock;
std::condition_variable fake_dns::s_release;
bool fake_dns::s_released = false;
std::vector<std::string> fake_dns::s_asked;

class HostNames : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> lock(fake_dns::s_lock);
    // The members are static and outlive each test, so they are reset before the resolver that
    // uses them is put in place.
    fake_dns::s_released = false;
    fake_dns::s_asked.clear();
    lattis::net_utils::set_host_resolver_for_tests(fake_dns::resolve);
  }
  void TearDown() override {
    // Lets a look-up still blocked in "hang.test" finish; without this its thread would wait on
    // the static condition for good.
    release();
    lattis::net_utils::set_host_resolver_for_tests(nullptr);
  }
  static void release() {
    std::lock_guard<std::mutex> lock(fake_dns::s_lock);
    // Set under the mutex the waiter holds while checking the flag, so the wake-up can't fall
    // between its check and its sleep.
    fake_dns::s_released = true;
    fake_dns::s_release.notify_all();
  }
  // Returns a copy, so the caller can look through it while a look-up thread appends.
  static std::vector<std::string> asked() {
    std::lock_guard<std::mutex> lock(fake_dns::s_lock);
    return fake_dns::s_asked;
  }
  // Puts a space after every address, the last one included, so expected texts end in a space and
  // an empty list gives an empty text.
  static std::string texts(const std::vector<lattis::net_utils::network_address>& addresses) {
    std::string out;
    for (const auto& a : addresses) out += a.str() + " ";
    return out;
  }
};

TEST_F(HostNames, AppendNetAddress) {
  struct row {
    const char* text;
    bool ok;
    std::string added;
    // The IPv4 question as recorded, host/port/4; the IPv6 one is derived from it.
    std::string asked_v4;
    const char* log_line;
  };
  const std::vector<row> rows = {
      {"two.test", true, "203.0.113.1:18080 203.0.113.2:18080 [2001:db8::1]:18080 [2001:db8::2]:18080 ", "two.test/18080/4",
       "Resolving node address: host=two.test, port=18080"},
      {"two.test:28080", true, "203.0.113.1:28080 203.0.113.2:28080 [2001:db8::1]:28080 [2001:db8::2]:28080 ",
       "two.test/28080/4", "Added node: [2001:db8::2]:28080"},
      {"v6only.test:1", true, "[2001:db8::9]:1 ", "v6only.test/1/4", nullptr},
      {"missing.test", false, "", "missing.test/18080/4", "Failed to resolve host name 'missing.test': "},
      {"empty.test", false, "", "empty.test/18080/4", "Failed to resolve host name 'empty.test': "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    test_support::log_capture log;
    // Starts with one address to show that results go behind what is there and that a failed
    // look-up leaves the list as it was.
    std::vector<lattis::net_utils::network_address> addresses{p2p_test::ipv4("1.1.1.1", 5)};
    EXPECT_EQ(nodetool::append_net_address(addresses, r.text, 18080), r.ok);
    EXPECT_EQ(texts(addresses), "1.1.1.1:5 " + r.added);
    // Swaps the last character, so "two.test/28080/4" becomes "two.test/28080/6": IPv6 is asked
    // last, even after IPv4 failed. Records pile up over the rows, so only the newest is compared.
    EXPECT_EQ(asked().back(), r.asked_v4.substr(0, r.asked_v4.size() - 1) + "6");
    if (r.log_line) {
      EXPECT_TRUE(log.contains(r.log_line)) << log.text();
    }
  }
}

TEST_F(HostNames, ALookUpThatHangsIsGivenUp) {
  test_support::log_capture log;
  std::vector<lattis::net_utils::network_address> addresses;
  // The fake blocks on the IPv4 question, so only the 50 ms limit can end this call.
  EXPECT_FALSE(nodetool::append_net_address(addresses, "hang.test", 18080, std::chrono::milliseconds(50)));
  EXPECT_TRUE(addresses.empty());
  EXPECT_TRUE(log.contains("Failed to resolve host name 'hang.test': no answer within 50 ms"));
  release();  // the abandoned look-up ends on its own thread
  // The second record is the IPv6 question, the last thing that thread writes to `s_asked`.
  // Waiting for it keeps a late record out of the next test's list.
  EXPECT_TRUE(p2p_test::wait_for([] { return asked().size() == 2; }));
}

// A look-up whose thread the system refuses fails the address, named where
// the operator sees it.
TEST_F(HostNames, ALookUpWhoseThreadCannotStartFails) {
  test_support::log_capture log;
  std::vector<lattis::net_utils::network_address> addresses;
  // The name picks which thread start fails, and the same words appear in the expected log line.
  tools::fail_thread_starts_for_test("a host name look-up thread");
  EXPECT_FALSE(nodetool::append_net_address(addresses, "two.test", 18080));
  tools::fail_thread_starts_for_test("");
  EXPECT_TRUE(addresses.empty());
  EXPECT_TRUE(log.contains("Couldn't start a host name look-up thread: Resource temporarily unavailable; the process's thread or memory limit was likely reached")) << log.text();
}

TEST_F(HostNames, PeerOptions) {
  test_support::temp_dir dir;
  struct row {
    const char* what;
    std::vector<std::string> args;
    bool ok;
    const char* log_line;
    std::string white;  // the public white list after start-up
    std::string seeds;  // the public seed nodes after start-up
  };
  const std::vector<row> rows = {
      {"add-peer by name",
       {"--add-peer", "two.test:3000"},
       true,
       nullptr,
       "203.0.113.1:3000 203.0.113.2:3000 [2001:db8::1]:3000 [2001:db8::2]:3000 ",
       ""},
      {"add-peer that does not resolve",
       {"--add-peer", "missing.test"},
       false,
       "Failed to parse or resolve address from string: missing.test",
       "",
       ""},
      {"add-peer with a bad port is not looked up", {"--add-peer", "two.test:99999"}, false, "Bad address", "", ""},
      {"seed-node by name",
       {"--seed-node", "two.test"},
       true,
       nullptr,
       "",
       "203.0.113.1:18080 203.0.113.2:18080 [2001:db8::1]:18080 [2001:db8::2]:18080 "},
      {"priority node, second value missing",
       {"--add-priority-node", "1.2.3.4", "--add-priority-node", "missing.test"},
       false,
       "Failed to parse or resolve address from string: missing.test",
       "",
       ""},
      {"exclusive node by name", {"--add-exclusive-node", "v6only.test:7"}, true, nullptr, "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    test_support::log_capture log;
    p2p_test::test_payload_handler payload;
    // Declared after `payload`, which it is built on, so the node is destroyed first.
    nodetool::node_server node(payload);
    std::vector<std::string> args{"--data-dir", dir.path(), "--offline"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    // The node is set up but never run: the lists checked below are what init() alone leaves
    // behind.
    EXPECT_EQ(node.init(p2p_test::parse(args)), r.ok);
    if (r.log_line) {
      EXPECT_TRUE(log.contains(r.log_line)) << log.text();
    }
    // After a refused start only the result and the log line count; the row's lists are not
    // compared.
    if (!r.ok) continue;
    auto& pub = node.zone_of(zone::public_);
    std::vector<nodetool::peerlist_entry> gray, white;
    // Gray comes first and white second, both of the same type, so swapping them would compile and
    // check the wrong list.
    pub.m_peerlist.get_peerlist(gray, white);
    std::vector<lattis::net_utils::network_address> white_addresses;
    for (const auto& e : white) white_addresses.push_back(e.adr);
    EXPECT_EQ(texts(white_addresses), r.white);
    {
      // The seed list is read in place, not copied, so the shared lock is held until the
      // comparison is done.
      const lattis::scoped_shared_lock seeds(pub.m_seed_nodes_lock);
      EXPECT_EQ(texts(pub.m_seed_nodes), r.seeds);
    }
    // Options that name public hosts must not open an anonymity zone.
    EXPECT_EQ(node.has_zone(zone::tor) || node.has_zone(zone::i2p), false);
  }
}

}  // namespace
