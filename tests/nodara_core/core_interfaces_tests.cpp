#include <gtest/gtest.h>

#include "nodara_core/core_interfaces.h"

namespace {

// Until a protocol handler is set, the core talks to the stub: the node then
// counts as not synchronised, and nothing it asks to relay leaves it.
TEST(CoreInterfaces, TheStubRelaysNothing) {
  nodara::nodara_protocol_stub stub;
  nodara::i_nodara_protocol& protocol = stub;
  EXPECT_FALSE(protocol.is_synchronized());
  nodara::NOTIFY_NEW_WISPEN_BLOCK::request_t block;
  nodara::nodara_connection_context no_connection;
  EXPECT_FALSE(protocol.relay_block(block, no_connection));
  EXPECT_EQ(protocol.relay_transactions({"a transaction"}, boost::uuids::uuid{}, lattis::net_utils::zone::public_,
                                        nodara::relay_method::fluff),
            lattis::net_utils::zone::invalid);
}

}  // namespace
