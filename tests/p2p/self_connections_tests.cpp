// The record that lets a node that dialled itself say so: the answering
// end's notes, taken back by the dialling end's connection, and the
// addresses said once, both bounded.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "p2p/self_connections.h"
#include "p2p_test_addresses.h"

namespace {

using lattis::net_utils::network_address;
using nodetool::self_connections;

network_address at(std::uint16_t port) { return p2p_test::ipv4("127.0.0.1", port); }

// The node's listening address, dialled from `port`.
self_connections::ends dial_from(std::uint16_t port) { return {at(port), p2p_test::ipv4("127.0.0.5", 18080)}; }

TEST(SelfConnections, ANoteIsTakenBackOnceAndOnlyByItsConnection) {
  self_connections record;
  record.note_refused(dial_from(40001));
  record.note_refused(dial_from(40002));
  EXPECT_FALSE(record.take_refused(dial_from(40003))) << "another connection's answer";
  // The local end matches the first note and only the dialled end differs, so a match needs both
  // ends of the connection.
  EXPECT_FALSE(record.take_refused({at(40001), p2p_test::ipv4("127.0.0.6", 18080)}))
      << "the same local address, dialling another peer";
  EXPECT_FALSE(record.take_refused({p2p_test::ipv4("127.0.0.2", 40001), dial_from(40001).to}))
      << "another host, the same port";
  EXPECT_FALSE(record.take_refused({network_address(), dial_from(40001).to}))
      << "a connection whose socket named no address";
  // The later note goes first and the earlier one is still there afterwards: taking one leaves the
  // other, and the four misses above used up neither.
  EXPECT_TRUE(record.take_refused(dial_from(40002)));
  EXPECT_FALSE(record.take_refused(dial_from(40002))) << "taken already";
  EXPECT_TRUE(record.take_refused(dial_from(40001)));
}

TEST(SelfConnections, NotesNobodyTookLeaveOldestFirst) {
  self_connections record;
  // The bound is inclusive, so this makes MAX_NOTES + 1 notes, one more than the record keeps, and
  // exactly one has to go.
  for (std::uint16_t i = 0; i <= self_connections::MAX_NOTES; ++i) record.note_refused(dial_from(41000 + i));
  EXPECT_FALSE(record.take_refused(dial_from(41000))) << "the oldest left for the newest";
  for (std::uint16_t i = 1; i <= self_connections::MAX_NOTES; ++i) EXPECT_TRUE(record.take_refused(dial_from(41000 + i)));
}

TEST(SelfConnections, EachAddressIsReportedOnceWhileThereIsRoom) {
  self_connections record;
  EXPECT_TRUE(record.first_report(at(18080)));
  EXPECT_TRUE(record.first_report(at(18081))) << "another port of the host is another address";
  EXPECT_FALSE(record.first_report(at(18080)));
  EXPECT_FALSE(record.first_report(at(18081)));
  // Two addresses are remembered already, so counting from 2 brings the total to exactly MAX_SAID,
  // the last being port 18080 + MAX_SAID - 1.
  for (std::uint16_t i = 2; i < self_connections::MAX_SAID; ++i) EXPECT_TRUE(record.first_report(at(18080 + i)));
  // Port 19000 is new only while MAX_SAID is at most 920; with a larger bound the loop would have
  // reported it, and this would pass as a repeat.
  EXPECT_FALSE(record.first_report(at(19000))) << "past the bound: not remembered, so not reported";
  // Unlike the notes, a full record does not drop its oldest address for a newer one.
  EXPECT_FALSE(record.first_report(at(18080)));
}

}  // namespace
