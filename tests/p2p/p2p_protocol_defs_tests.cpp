// The node's own command bodies: a body whose value has the wrong kind fails
// its load and is reported where its reader looks for it, a request among
// the other messages peers send, an answer to the node's own request among
// the peer-to-peer lines.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "log/misc_log_ex.h"
#include "nodara_protocol/defs/core_sync_data.h"
#include "p2p/p2p_protocol_defs.h"
#include "storages/portable_storage.h"
#include "support/log_capture.h"

namespace {

using lattis::serialization::portable_storage;
using handshake = nodetool::COMMAND_HANDSHAKE_T<nodara::CORE_SYNC_DATA>;
using timed_sync = nodetool::COMMAND_TIMED_SYNC_T<nodara::CORE_SYNC_DATA>;

// A document whose `section` (empty: the root) holds `key` as a string,
// which no number field reads.
portable_storage wrong_kind(const std::string& section, const std::string& key) {
  portable_storage document;
  lattis::serialization::hsection at = section.empty() ? nullptr : document.open_section(section, nullptr, true);
  document.set_value(key, std::string("x"), at);
  return document;
}

template <typename T>
bool load(portable_storage& document) {
  T loaded{};
  return loaded.load(document);
}

TEST(P2pProtocolDefs, BodiesThatFailToLoadAreReportedByTheirReader) {
  struct row {
    const char* what;
    std::function<bool(portable_storage&)> load;
    portable_storage document;
    const char* category;
  };
  row rows[] = {
      {"handshake request", load<handshake::request>, wrong_kind("node_data", "peer_id"), "nd.block_queue"},
      {"timed sync request", load<timed_sync::request>, wrong_kind("payload_data", "current_height"),
       "nd.block_queue"},
      {"handshake answer", load<handshake::response>, wrong_kind("node_data", "my_port"), "net"},
      {"timed sync answer", load<timed_sync::response>, wrong_kind("payload_data", "current_height"), "net"},
      {"ping answer", load<nodetool::COMMAND_PING::response>, wrong_kind("", "peer_id"), "net"},
      {"support flags answer", load<nodetool::COMMAND_REQUEST_SUPPORT_FLAGS::response>,
       wrong_kind("", "support_flags"), "net"},
  };
  for (row& r : rows) {
    SCOPED_TRACE(r.what);
    for (const char* category : {"nd.block_queue", "net"}) {
      test_support::log_capture log;
      // Only this category speaks, so a line shows where it was written.
      mlog_set_log((std::string("*:FATAL,") + category + ":ERROR").c_str());
      EXPECT_FALSE(r.load(r.document));
      EXPECT_EQ(log.contains("Exception on unserializing: "), std::string(category) == r.category) << category;
    }
  }
}

}  // namespace
