// The miners' and pools' handlers on a fake chain: generation, templates and
// their reserved bytes, submission, the miner's control and status, and the
// small rules they rest on.
#include <gtest/gtest.h>

#include <boost/thread/exceptions.hpp>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "crypto/rx_slow_hash_test_seam.h"
#include "hex.h"
#include "net/jsonrpc_structs.h"
#include "serialization/keyvalue_struct_io.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_extra_utils.h"
#include "nodara_core/main_seed.h"
#include "nodara_core/pow_hash.h"
#include "rpc/mining_rules.h"
#include "rpc_server_test_support.h"
#include "string_tools.h"

using lattis::string_tools::pod_to_hex;
using rpc_test::call;
using rpc_test::chain_node;
using rpc_test::ipv4;
using rpc_test::rpc_server;

namespace {

// An incoming connection from the loopback address, for the tests that call a handler directly and
// so have no real connection to pass.
lattis::net_utils::connection_context_base remote_context() {
  lattis::net_utils::connection_context_base context;
  context.m_remote_address = ipv4("127.0.0.1", 40000);
  context.m_is_income = true;
  return context;
}

// With both indices 0 this is the main address; one nonzero index is enough to set the subaddress
// flag, so (0, 1) encodes as a subaddress.
std::string address_text(chain_node& node, std::uint32_t major = 0, std::uint32_t minor = 0) {
  const bool sub = major != 0 || minor != 0;
  return nodara::get_account_address_as_str(nodara::FAKECHAIN, sub, node.fixture.account(0).address(major, minor));
}

// The reply of one JSON-RPC call: its result, or its error.
template <typename Result>
struct reply {
  Result result{};
  lattis::json_rpc::error error;
  bool failed = false;
};

// Sends the call as text through /json_rpc, so that parsing, the method table and the restricted
// mode are tested along with the handler. The params are pasted in unescaped and must already be a
// valid JSON object or array.
template <typename Result>
reply<Result> json_rpc_reply(nodara::core_rpc_server& server, const std::string& method, const std::string& params) {
  const auto response =
      call(server, "/json_rpc", R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}");
  // A refused call still answers with HTTP 200; the refusal is in the body, so this check says
  // nothing about success.
  EXPECT_EQ(response.m_status_code, 200);
  lattis::json_rpc::response<Result, lattis::json_rpc::error> parsed;
  EXPECT_TRUE(lattis::serialization::load_struct_from_json(parsed, response.m_body)) << response.m_body;
  reply<Result> out;
  out.result = parsed.result;
  out.error = parsed.error;
  // The parsed structure has an error member whether or not the reply carried one, so the body is
  // searched for the quoted key. A result used with this helper must not contain that quoted word
  // itself.
  out.failed = response.m_body.find("\"error\"") != std::string::npos;
  return out;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed lookup
// the block is returned as it stands, and the caller's comparisons run on it.
nodara::block mined_block_of(const std::string& hash_text, nodara::core& core) {
  crypto::hash hash{};
  EXPECT_TRUE(lattis::string_tools::hex_to_pod(hash_text, hash));
  nodara::block b;
  EXPECT_TRUE(core.get_block_by_hash(hash, b)) << hash_text;
  return b;
}

// Seed epochs of 2 blocks with a lag of 1 while it lives, so that a short
// chain spans several; the main seed is not announced to the hashing code,
// which the chain's cheap proof of work does not use.
struct short_seed_epochs {
  // The order counts: the variables are set first and the hashing state is reset after them, so
  // that what is worked out from then on uses the short epochs. The environment belongs to the
  // whole process, so this reaches every chain alive at the time.
  short_seed_epochs() {
    ::setenv("SEEDHASH_EPOCH_BLOCKS", "2", 1);
    ::setenv("SEEDHASH_EPOCH_LAG", "1", 1);
    rx_reset_state_for_tests();
    nodara::set_main_seed_hook_for_tests([](const crypto::hash&) {});
  }
  // Undoes the constructor's work, again with the reset after the variables have changed. A chain
  // built under the short epochs should be gone by then, so declare this object before the node.
  ~short_seed_epochs() {
    nodara::set_main_seed_hook_for_tests(nullptr);
    ::unsetenv("SEEDHASH_EPOCH_BLOCKS");
    ::unsetenv("SEEDHASH_EPOCH_LAG");
    rx_reset_state_for_tests();
  }
  // A copy's destructor would restore the long epochs while the first object is still counted on.
  short_seed_epochs(const short_seed_epochs&) = delete;
  short_seed_epochs& operator=(const short_seed_epochs&) = delete;
};

}  // namespace

TEST(RpcMiningRules, ThreadLimitIsFourPerHardwareThread) {
  EXPECT_EQ(nodara::mining_thread_limit(8), 32u);
  EXPECT_EQ(nodara::mining_thread_limit(1), 4u);
  // std::thread::hardware_concurrency returns 0 when it cannot tell the count. Four times that
  // would allow no thread at all, so the rule falls back to a fixed limit.
  EXPECT_EQ(nodara::mining_thread_limit(0), 257u);
  // Four times 2^30 wraps to 0 in 32 bits and reads as an unknown count.
  EXPECT_EQ(nodara::mining_thread_limit(1u << 30), 257u);
}

TEST(RpcMiningRules, PowAlgorithmAndTargetByEveryVersion) {
  // The counter is wider than the version on purpose: a std::uint8_t would wrap from 255 to 0 and
  // the loop would not end.
  for (unsigned v = 0; v <= 255; ++v) {
    const auto version = static_cast<std::uint8_t>(v);
    const std::string name = nodara::pow_algorithm_name(version);
    // Each bound is the last version of its band: 0 to 6, 7 alone, 8 and 9, 10 and 11, then
    // everything from 12 up.
    if (v <= 6)
      EXPECT_EQ(name, "Cryptonight") << v;
    else if (v == 7)
      EXPECT_EQ(name, "CNv1 (Cryptonight variant 1)");
    else if (v <= 9)
      EXPECT_EQ(name, "CNv2 (Cryptonight variant 2)") << v;
    else if (v <= 11)
      EXPECT_EQ(name, "CNv4 (Cryptonight variant 4)") << v;
    else
      EXPECT_EQ(name, "RandomX") << v;
    // The target changes at version 2, apart from the algorithm's bands: versions 0 and 1 give 60
    // seconds, and 2 already gives 120 though its algorithm is still the first.
    EXPECT_EQ(nodara::block_target_seconds(version), v < 2 ? 60u : 120u) << v;
  }
}

TEST(RpcMiningHandlers, GenerateBlocksGrowsTheChainOneOnAnother) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  // This height is a count of blocks, so the top block sits at start - 1 and the next one will sit
  // at start.
  const std::uint64_t start = node.core().get_current_blockchain_height();

  const auto none = json_rpc_reply<nodara::COMMAND_RPC_GENERATEBLOCKS::response_t>(
      server.server, "generateblocks", R"({"amount_of_blocks":0,"wallet_address":")" + address_text(node) + "\"}");
  ASSERT_FALSE(none.failed);
  EXPECT_EQ(none.result.status, "OK");
  // With nothing generated the reply carries the chain's height as it was, not the height of a
  // block.
  EXPECT_EQ(none.result.height, start);
  EXPECT_TRUE(none.result.blocks.empty());

  const auto three = json_rpc_reply<nodara::COMMAND_RPC_GENERATEBLOCKS::response_t>(
      server.server, "generateblocks", R"({"amount_of_blocks":3,"wallet_address":")" + address_text(node) + "\"}");
  ASSERT_FALSE(three.failed) << three.error.message;
  EXPECT_EQ(three.result.status, "OK");
  ASSERT_EQ(three.result.blocks.size(), 3u);
  EXPECT_EQ(node.core().get_current_blockchain_height(), start + 3);
  // Here the reply's height is that of the last block made. If start were 10, the blocks would sit
  // at 10, 11 and 12, the reply would say 12 and the chain's height would be 13.
  EXPECT_EQ(three.result.height, start + 2);
  // The walk begins at the old top, so the first new block is checked against the chain that was
  // there before, and each later one against the block just read.
  crypto::hash parent = node.core().get_block_id_by_height(start - 1);
  for (std::size_t i = 0; i < 3; ++i) {
    const nodara::block b = mined_block_of(three.result.blocks[i], node.core());
    EXPECT_EQ(b.prev_id, parent) << i;
    // The hashes must also come in ascending order of height: entry i is the main chain's block at
    // start + i.
    EXPECT_EQ(pod_to_hex(node.core().get_block_id_by_height(start + i)), three.result.blocks[i]);
    parent = nodara::get_block_hash(b);
  }

  // A restricted server does not know the method.
  rpc_server restricted(node, true);
  ASSERT_TRUE(restricted.inited);
  const auto refused = json_rpc_reply<nodara::COMMAND_RPC_GENERATEBLOCKS::response_t>(
      restricted.server, "generateblocks", R"({"amount_of_blocks":1,"wallet_address":")" + address_text(node) + "\"}");
  EXPECT_TRUE(refused.failed);
  // The JSON-RPC code for a method not found: the call is turned away by its name, before its
  // amount or address could matter.
  EXPECT_EQ(refused.error.code, -32601);
}

TEST(RpcMiningHandlers, GenerateBlocksRefusedOffTheTestChain) {
  for (const char* network : {"--testnet", "--stagenet"}) {
    SCOPED_TRACE(network);
    core_test::core_harness h;
    ASSERT_TRUE(h.start({network, "--offline", "--check-updates", "disabled"}));
    rpc_test::node_double p2p;
    // The server's init is not called here: the handler is called in process and needs no
    // listening port.
    nodara::core_rpc_server server(*h.core, p2p);
    const std::uint64_t height = h.core->get_current_blockchain_height();

    nodara::COMMAND_RPC_GENERATEBLOCKS::request req;
    req.amount_of_blocks = 1;
    nodara::COMMAND_RPC_GENERATEBLOCKS::response res;
    lattis::json_rpc::error error;
    EXPECT_FALSE(server.on_generateblocks(req, res, error, nullptr));
    EXPECT_EQ(error.code, -13);
    EXPECT_EQ(error.message, "Regtest required when generating blocks");
    // The refusal shows in the return value and in the error only; the response's own status still
    // reads OK, so a caller must not judge by it.
    EXPECT_EQ(res.status, "OK");
    EXPECT_TRUE(res.blocks.empty());
    EXPECT_EQ(h.core->get_current_blockchain_height(), height);

    // Not even a request for no blocks passes the network test.
    req.amount_of_blocks = 0;
    // A fresh error object, so that the code left by the first call cannot pass for the second
    // one's.
    lattis::json_rpc::error none_error;
    EXPECT_FALSE(server.on_generateblocks(req, res, none_error, nullptr));
    EXPECT_EQ(none_error.code, -13);
  }
}

// Builds blocks on older parents and submits each to a restricted server, which compares the seed
// height of the block with that of the chain's next block. The unrestricted server makes the
// templates and serves as the contrast.
TEST(RpcMiningHandlers, RestrictedSubmitTakesOnlyBlocksOfTheCurrentSeedEpoch) {
  // Declared before the node and the servers, so it is destroyed after them and the short epochs
  // hold for their whole life.
  const short_seed_epochs epochs;
  chain_node node(8);
  rpc_server server(node, false);
  rpc_server restricted(node, true);
  ASSERT_TRUE(server.inited && restricted.inited);
  // The genesis block and the eight asked for make nine, so the top is at height 8 and its
  // successor will be at 9.
  const std::uint64_t height = node.core().get_current_blockchain_height();
  ASSERT_EQ(height, 9u);
  // Epochs of two blocks, one block late: the top's successor hashes under
  // the seed at height 6, as does a block at height 8.
  ASSERT_EQ(rx_seedheight(height), 6u);
  const auto context = remote_context();
  // Makes the params of a submission: a JSON array with one hex blob, taken from a template whose
  // prev_block names the parent at the given height instead of the top. Parent 6, for example,
  // yields a block for height 7.
  const auto block_on = [&](std::uint64_t parent_height) {
    nodara::COMMAND_RPC_GETBLOCKTEMPLATE::request req;
    req.wallet_address = address_text(node);
    req.prev_block = pod_to_hex(node.core().get_block_id_by_height(parent_height));
    nodara::COMMAND_RPC_GETBLOCKTEMPLATE::response tmpl;
    lattis::json_rpc::error error;
    EXPECT_TRUE(server.server.on_getblocktemplate(req, tmpl, error, &context)) << error.message;
    EXPECT_EQ(tmpl.height, parent_height + 1);
    return R"([")" + tmpl.blocktemplate_blob + "\"]";
  };

  struct row {
    const char* name;
    std::uint64_t parent_height;
  };
  // Parents 1 and 6 give blocks at heights 2 and 7. The second is the nearest miss: one block
  // higher, at 8, the seed is already the current one.
  for (const row& r : {row{"genesis epoch", 1}, row{"the epoch just before", 6}}) {
    SCOPED_TRACE(r.name);
    // Guards the premise of the row: if the block shared the current seed, the refusal expected
    // below would prove nothing about epochs.
    ASSERT_NE(rx_seedheight(r.parent_height + 1), rx_seedheight(height));
    const std::string params = block_on(r.parent_height);
    const auto refused = json_rpc_reply<nodara::COMMAND_RPC_SUBMITBLOCK::response_t>(restricted.server, "submit_block", params);
    EXPECT_TRUE(refused.failed);
    EXPECT_EQ(refused.error.code, -7);
    EXPECT_EQ(refused.error.message, "Block is too old for restricted RPC");
    // The unrestricted server leaves the judgement to the core.
    const auto open = json_rpc_reply<nodara::COMMAND_RPC_SUBMITBLOCK::response_t>(server.server, "submit_block", params);
    // Only the epoch message is ruled out; the core's own verdict on so old a block is left open.
    EXPECT_NE(open.error.message, "Block is too old for restricted RPC");
  }

  // A side block in the current epoch passes the epoch test.
  ASSERT_EQ(rx_seedheight(8), rx_seedheight(height));
  // Parent 7 gives a block at height 8, beside the present top and under the same seed, so the
  // restricted server must let it past the epoch test.
  const auto side = json_rpc_reply<nodara::COMMAND_RPC_SUBMITBLOCK::response_t>(restricted.server, "submit_block", block_on(7));
  EXPECT_NE(side.error.message, "Block is too old for restricted RPC");
  // A rival for height 8 cannot lengthen a chain that already has a block there, so the height
  // stays at 9 whatever the core made of it.
  EXPECT_EQ(node.core().get_current_blockchain_height(), height);
}

TEST(RpcMiningHandlers, TemplateRefusalsCarryTheirCodes) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  const std::string address = address_text(node);
  const std::string top = pod_to_hex(node.core().get_tail_id());
  struct row {
    const char* name;
    std::string params;
    std::int64_t code;  // 0: accepted
    std::string message;
  };
  // The sizes sit on both sides of their limits: 255 and 256 bytes, and 510 and 511 hex
  // characters, 510 being 255 bytes. The nonce of 511 characters is odd as well as too long, yet
  // expects -3, so the size is tested before the hex. The two bad prev_block texts are one
  // character short of and one past the 64 of a hash.
  const std::vector<row> rows = {
      {"reserve 255", R"({"reserve_size":255,"wallet_address":")" + address + "\"}", 0, ""},
      {"reserve 256", R"({"reserve_size":256,"wallet_address":")" + address + "\"}", -3,
       "Too big reserved size, maximum 255"},
      {"nonce 510", R"({"extra_nonce":")" + std::string(510, 'a') + R"(","wallet_address":")" + address + "\"}", 0,
       ""},
      {"nonce 511", R"({"extra_nonce":")" + std::string(511, 'a') + R"(","wallet_address":")" + address + "\"}", -3,
       "Too big extra_nonce size, maximum 510 hex chars"},
      {"both", R"({"reserve_size":1,"extra_nonce":"00","wallet_address":")" + address + "\"}", -1,
       "Cannot specify both a reserve_size and an extra_nonce"},
      {"odd hex", R"({"extra_nonce":"abc","wallet_address":")" + address + "\"}", -1,
       "Parameter extra_nonce should be a hex string"},
      {"not hex", R"({"extra_nonce":"zz","wallet_address":")" + address + "\"}", -1,
       "Parameter extra_nonce should be a hex string"},
      {"no address", R"({"reserve_size":1})", -4, "Failed to parse wallet address"},
      {"bad address", R"({"wallet_address":")" + address.substr(1) + "\"}", -4, "Failed to parse wallet address"},
      {"subaddress", R"({"wallet_address":")" + address_text(node, 0, 1) + "\"}", -12,
       "Mining to subaddress is not supported yet"},
      {"prev 63", R"({"wallet_address":")" + address + R"(","prev_block":")" + top.substr(1) + "\"}", -5,
       "Invalid prev_block"},
      {"prev 65", R"({"wallet_address":")" + address + R"(","prev_block":")" + top + "0\"}", -5,
       "Invalid prev_block"},
      {"prev top", R"({"wallet_address":")" + address + R"(","prev_block":")" + top + "\"}", 0, ""},
  };
  // The rows share one server and submit nothing, so the top read above remains the chain's top
  // for the last row. The checks are EXPECTs so that one bad row does not hide the others.
  for (const row& r : rows) {
    const auto answer =
        json_rpc_reply<nodara::COMMAND_RPC_GETBLOCKTEMPLATE::response_t>(server.server, "get_block_template", r.params);
    if (r.code == 0) {
      EXPECT_FALSE(answer.failed) << r.name << ": " << answer.error.message;
      EXPECT_EQ(answer.result.status, "OK") << r.name;
    } else {
      EXPECT_TRUE(answer.failed) << r.name;
      EXPECT_EQ(answer.error.code, r.code) << r.name;
      EXPECT_EQ(answer.error.message, r.message) << r.name;
    }
  }
  // Comes last because the flag is not put back. The request is a valid one, so only the node's
  // state can explain the refusal.
  node.p2p.synchronized = false;
  const auto busy = json_rpc_reply<nodara::COMMAND_RPC_GETBLOCKTEMPLATE::response_t>(
      server.server, "get_block_template", R"({"wallet_address":")" + address + "\"}");
  EXPECT_EQ(busy.error.code, -9);
  EXPECT_EQ(busy.error.message, "Core is busy");
}

TEST(RpcMiningHandlers, ReservedBytesSitPastTheMinerKey) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  const auto context = remote_context();
  // 127 and 128 lie on either side of the point where a varint grows from one byte to two, which
  // moves the reserved bytes by one.
  for (const std::uint64_t reserve : {0, 1, 8, 127, 128, 255}) {
    nodara::COMMAND_RPC_GETBLOCKTEMPLATE::request req;
    req.reserve_size = reserve;
    req.wallet_address = address_text(node);
    nodara::COMMAND_RPC_GETBLOCKTEMPLATE::response res;
    lattis::json_rpc::error error;
    ASSERT_TRUE(server.server.on_getblocktemplate(req, res, error, &context)) << error.message;
    std::string blob;
    ASSERT_TRUE(lattis::hex::decode_to_string(blob, res.blocktemplate_blob));
    nodara::block b;
    ASSERT_TRUE(nodara::parse_and_validate_block_from_blob(nodara::to_blobdata_ref(blob), b));
    EXPECT_EQ(res.height, node.core().get_current_blockchain_height());
    EXPECT_EQ(res.prev_hash, pod_to_hex(node.core().get_tail_id()));
    // Recomputed from the parsed block, so the two blobs in the reply are shown to describe the
    // same block.
    EXPECT_EQ(res.blockhashing_blob,
              lattis::hex::encode_string(nodara::get_block_hashing_blob(b).data(),
                                         nodara::get_block_hashing_blob(b).size()));
    // Without a reserve there is no place to point at: the offset is 0, and the search below does
    // not apply.
    if (reserve == 0) {
      EXPECT_EQ(res.reserved_offset, 0u);
      continue;
    }
    // The public key lies in the transaction's extra as 32 raw bytes, so finding those bytes in
    // the blob gives a position that does not depend on the handler's own arithmetic.
    const crypto::public_key key = nodara::get_tx_pub_key_from_extra(b.miner_tx);
    const std::string key_bytes(reinterpret_cast<const char*>(&key), sizeof(key));
    const std::size_t key_at = blob.find(key_bytes);
    ASSERT_NE(key_at, std::string::npos);
    // Past the key: the extra-nonce tag 0x02, the reserve's length as a
    // varint (0xff 0x01 for 255), then the zeros.
    std::string length(1, static_cast<char>(reserve < 128 ? reserve : (reserve & 0x7f) | 0x80));
    // From 128 to 255 the part above the low seven bits is exactly 1, hence the fixed second byte.
    // A reserve of 128 gives 0x80 0x01.
    if (reserve >= 128) length += '\x01';
    EXPECT_EQ(blob.substr(key_at + 32, 1 + length.size()), "\x02" + length) << reserve;
    // 32 bytes of key, one of tag, then the length: a reserve of 8 starts at key_at + 34, one of
    // 128 at key_at + 35.
    EXPECT_EQ(res.reserved_offset, key_at + 33 + length.size()) << reserve;
    // Needed before the comparison, since substr quietly returns fewer bytes when the range runs
    // past the end.
    ASSERT_LE(res.reserved_offset + reserve, blob.size());
    EXPECT_EQ(blob.substr(res.reserved_offset, reserve), std::string(reserve, '\0')) << reserve;
  }
}

TEST(RpcMiningHandlers, SeedFieldsFollowTheMajorVersion) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  const auto context = remote_context();
  nodara::COMMAND_RPC_GETBLOCKTEMPLATE::request req;
  req.wallet_address = address_text(node);
  nodara::COMMAND_RPC_GETBLOCKTEMPLATE::response res;
  lattis::json_rpc::error error;
  ASSERT_TRUE(server.server.on_getblocktemplate(req, res, error, &context)) << error.message;
  // The fixture's chain is at version 16 from height 1: seeded hashing.
  std::uint64_t seed_height = 0;
  std::uint64_t next_seed_height = 0;
  // Worked out from the height in the reply and not from a second look at the chain, so both sides
  // speak of the same block.
  rx_seedheights(res.height, &seed_height, &next_seed_height);
  EXPECT_EQ(res.seed_height, seed_height);
  EXPECT_EQ(res.seed_hash, pod_to_hex(node.core().get_block_id_by_height(seed_height)));
  // A young chain's next seed is the same block: no next seed hash.
  EXPECT_EQ(next_seed_height, seed_height);
  EXPECT_EQ(res.next_seed_hash, "");
}

// Compares each field with the chain's storage read directly. Nothing adds a block between the
// reply and these reads, so both see the same top.
TEST(RpcMiningHandlers, MinerDataDescribesTheNextBlock) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  const auto data = json_rpc_reply<nodara::COMMAND_RPC_GETMINERDATA::response_t>(server.server, "get_miner_data", "{}");
  ASSERT_FALSE(data.failed) << data.error.message;
  nodara::Blockchain& chain = node.core().get_blockchain_storage();
  EXPECT_EQ(data.result.status, "OK");
  EXPECT_EQ(data.result.major_version, 16);
  // The chain's height, being a count, is also the height the next block will take; prev_id is
  // accordingly the present top.
  EXPECT_EQ(data.result.height, chain.get_current_blockchain_height());
  EXPECT_EQ(data.result.prev_id, pod_to_hex(chain.get_tail_id()));
  EXPECT_EQ(data.result.seed_hash, pod_to_hex(chain.get_block_id_by_height(rx_seedheight(data.result.height))));
  EXPECT_EQ(data.result.difficulty, nodara::hex(chain.get_difficulty_for_next_block()));
  EXPECT_EQ(data.result.difficulty.substr(0, 2), "0x");
  // The coins are read at the top, one below the reply's height, because the block at that height
  // does not exist yet.
  EXPECT_EQ(data.result.already_generated_coins,
            chain.get_db().get_block_already_generated_coins(chain.get_current_blockchain_height() - 1));
  // The test sends no transaction to the pool, so there is nothing to offer.
  EXPECT_TRUE(data.result.tx_backlog.empty());
}

// One template serves the whole test: doubled, cut short and altered for the refusals, then
// submitted whole. The good submission comes after the bad ones because it moves the top the
// template was built on.
TEST(RpcMiningHandlers, SubmitBlockAcceptsATemplateAndRefusesBadBlobs) {
  chain_node node;
  rpc_server server(node, false);
  rpc_server restricted(node, true);
  ASSERT_TRUE(server.inited && restricted.inited);
  const auto context = remote_context();
  nodara::COMMAND_RPC_GETBLOCKTEMPLATE::request req;
  req.wallet_address = address_text(node);
  nodara::COMMAND_RPC_GETBLOCKTEMPLATE::response tmpl;
  lattis::json_rpc::error error;
  ASSERT_TRUE(server.server.on_getblocktemplate(req, tmpl, error, &context)) << error.message;

  struct row {
    const char* name;
    std::string params;
    std::int64_t code;
    const char* message;
  };
  // The first two rows fail on the number of params, even with good blobs; the rest have one param
  // and fail on its content. The last row drops two hex digits, which is one whole byte, so it is
  // still valid hex and fails only as a block.
  const std::vector<row> refusals = {
      {"none", "[]", -1, "Wrong param"},
      {"two", R"([")" + tmpl.blocktemplate_blob + R"(",")" + tmpl.blocktemplate_blob + "\"]", -1, "Wrong param"},
      {"not hex", R"(["zz"])", -6, "Wrong block blob"},
      {"odd hex", R"(["abc"])", -6, "Wrong block blob"},
      {"not a block", R"(["0011"])", -6, "Wrong block blob"},
      {"cut short", R"([")" + tmpl.blocktemplate_blob.substr(0, tmpl.blocktemplate_blob.size() - 2) + "\"]", -6,
       "Wrong block blob"},
  };
  for (const row& r : refusals) {
    const auto answer = json_rpc_reply<nodara::COMMAND_RPC_SUBMITBLOCK::response_t>(server.server, "submit_block", r.params);
    EXPECT_TRUE(answer.failed) << r.name;
    EXPECT_EQ(answer.error.code, r.code) << r.name;
    EXPECT_EQ(answer.error.message, r.message) << r.name;
  }

  // A block on a parent the node does not know: a restricted server names the
  // parent, an unrestricted one lets the core refuse it.
  std::string blob;
  ASSERT_TRUE(lattis::hex::decode_to_string(blob, tmpl.blocktemplate_blob));
  nodara::block orphan;
  ASSERT_TRUE(nodara::parse_and_validate_block_from_blob(nodara::to_blobdata_ref(blob), orphan));
  // One flipped bit is enough to name a parent the node does not have, while the block still
  // serializes and parses. The blob has to be made again from the changed block.
  orphan.prev_id.data[0] ^= 1;
  const nodara::blobdata orphan_blob = nodara::block_to_blob(orphan);
  const std::string orphan_params = R"([")" + lattis::hex::encode_string(orphan_blob.data(), orphan_blob.size()) + "\"]";
  const auto unknown =
      json_rpc_reply<nodara::COMMAND_RPC_SUBMITBLOCK::response_t>(restricted.server, "submit_block", orphan_params);
  EXPECT_EQ(unknown.error.code, -7);
  EXPECT_EQ(unknown.error.message, "Unknown parent block");

  const std::uint64_t height = node.core().get_current_blockchain_height();
  // The template goes in just as it was given, with no search for a nonce; the fixture's chain
  // accepts it so. It came from the other server, but both stand on the same core.
  const auto accepted = json_rpc_reply<nodara::COMMAND_RPC_SUBMITBLOCK::response_t>(
      restricted.server, "submit_block", R"([")" + tmpl.blocktemplate_blob + "\"]");
  ASSERT_FALSE(accepted.failed) << accepted.error.message;
  EXPECT_EQ(accepted.result.status, "OK");
  EXPECT_EQ(node.core().get_current_blockchain_height(), height + 1);
  EXPECT_EQ(accepted.result.block_id, pod_to_hex(node.core().get_tail_id()));

  node.p2p.synchronized = false;
  // Empty params were answered with -1 above; now they give BUSY, so the node's state is tested
  // before the params. Unlike the template call, this one reports it as a status in a normal
  // result and not as an error.
  const auto busy = json_rpc_reply<nodara::COMMAND_RPC_SUBMITBLOCK::response_t>(server.server, "submit_block", "[]");
  EXPECT_FALSE(busy.failed);
  EXPECT_EQ(busy.result.status, "BUSY");
}

TEST(RpcMiningHandlers, BlockHashByHeight) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  // The top is at h - 1, so h is the first height that must be refused. The two requests also use
  // the method's two spellings.
  const std::uint64_t h = node.core().get_current_blockchain_height();
  const auto top = json_rpc_reply<std::string>(server.server, "on_get_block_hash", "[" + std::to_string(h - 1) + "]");
  ASSERT_FALSE(top.failed);
  EXPECT_EQ(top.result, pod_to_hex(node.core().get_tail_id()));
  const auto above = json_rpc_reply<std::string>(server.server, "on_getblockhash", "[" + std::to_string(h) + "]");
  EXPECT_EQ(above.error.code, -2);
  EXPECT_EQ(above.error.message, "Requested block height: " + std::to_string(h) +
                                     " greater than current top block height: " + std::to_string(h - 1));
  // Exactly one height is expected: both none and two are refused, though each of the two would be
  // valid alone.
  for (const char* params : {"[]", "[0,1]"}) {
    const auto wrong = json_rpc_reply<std::string>(server.server, "on_get_block_hash", params);
    EXPECT_EQ(wrong.error.code, -1) << params;
    EXPECT_EQ(wrong.error.message, "Wrong parameters, expected height");
  }
}

TEST(RpcMiningHandlers, CalcPowHashesTheBlobAsTheChainDoes) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  const nodara::Blockchain& chain = node.core().get_blockchain_storage();
  // Calculating the hash does not need a real block: any bytes will do, so a plain filler of 76 is
  // used.
  const std::string blob(76, '\x5a');
  const std::string blob_hex = lattis::hex::encode_string(blob.data(), blob.size());
  const crypto::hash seed = node.core().get_block_id_by_height(0);
  crypto::hash expected{};
  // The expected hash comes from the chain's own function with height 1, version 16 and the
  // genesis hash as seed. The request below must carry the same three values, or the two hashes
  // could not be compared.
  nodara::get_blob_pow_hash(chain.pow_hash_function(), &chain, blob, expected, 1, 16, &seed);
  const auto seeded = json_rpc_reply<std::string>(server.server, "calc_pow",
                                            R"({"major_version":16,"height":1,"block_blob":")" + blob_hex +
                                                R"(","seed_hash":")" + pod_to_hex(seed) + "\"}");
  ASSERT_FALSE(seeded.failed) << seeded.error.message;
  EXPECT_EQ(seeded.result, pod_to_hex(expected));

  const auto bad_blob = json_rpc_reply<std::string>(server.server, "calc_pow", R"({"block_blob":"0g"})");
  EXPECT_EQ(bad_blob.error.code, -6);
  EXPECT_EQ(bad_blob.error.message, "Wrong block blob");
  // Two digits are cut, which leaves 62: still valid hex, but a byte too short for a hash.
  const auto short_seed = json_rpc_reply<std::string>(
      server.server, "calc_pow",
      R"({"major_version":16,"block_blob":")" + blob_hex + R"(","seed_hash":")" + pod_to_hex(seed).substr(2) + "\"}");
  EXPECT_EQ(short_seed.error.code, -1);
  EXPECT_EQ(short_seed.error.message, "Wrong seed hash");

  rpc_server restricted(node, true);
  ASSERT_TRUE(restricted.inited);
  // The method is missing from a restricted server, so the answer is the not-found code whatever
  // the params hold.
  EXPECT_EQ(json_rpc_reply<std::string>(restricted.server, "calc_pow", "{}").error.code, -32601);
}

TEST(RpcMiningHandlers, MiningControlTexts) {
  // The miner's threads hash cheaply here; the dataset they would fill is
  // not what this test is about.
  core_test::light_randomx_scope light;
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  nodara::core_rpc_server& s = server.server;
  // The handler returns true even when it refuses to start, so the outcome is read from the status
  // text alone.
  const auto start = [&](const std::string& address, std::uint64_t threads) {
    nodara::COMMAND_RPC_START_MINING::request req;
    req.miner_address = address;
    req.threads_count = threads;
    nodara::COMMAND_RPC_START_MINING::response res;
    EXPECT_TRUE(s.on_start_mining(req, res, nullptr));
    return res.status;
  };
  const auto stop = [&] {
    nodara::COMMAND_RPC_STOP_MINING::response res;
    EXPECT_TRUE(s.on_stop_mining({}, res, nullptr));
    return res.status;
  };
  const auto status = [&] {
    nodara::COMMAND_RPC_MINING_STATUS::response res;
    EXPECT_TRUE(s.on_mining_status({}, res, nullptr));
    return res;
  };
  // The limit depends on the machine, so the test takes it from the same rule and asks for one
  // thread more than it allows.
  const std::uint32_t limit = nodara::mining_thread_limit(std::thread::hardware_concurrency());

  EXPECT_EQ(start("", 1), "Failed, wrong address");
  // The same account written for another network: the keys are good, and only the network makes
  // the address wrong.
  EXPECT_EQ(start(nodara::get_account_address_as_str(nodara::TESTNET, false, node.fixture.account(0).address()), 1),
            "Failed, wrong address");
  EXPECT_EQ(start(address_text(node, 0, 1), 1), "Mining to subaddress isn't supported yet");
  EXPECT_EQ(start(address_text(node), limit + 1), "Failed, too many threads relative to CPU cores.");
  // Shows that none of the refused starts above left a miner running.
  EXPECT_EQ(stop(), "Mining never started");

  const auto idle = status();
  EXPECT_EQ(idle.status, "OK");
  EXPECT_FALSE(idle.active);
  EXPECT_EQ(idle.speed, 0u);
  EXPECT_EQ(idle.threads_count, 0u);
  EXPECT_EQ(idle.block_reward, 0u);
  EXPECT_EQ(idle.address, "");
  EXPECT_EQ(idle.pow_algorithm, "RandomX");
  EXPECT_EQ(idle.block_target, 120u);
  nodara::Blockchain& chain = node.core().get_blockchain_storage();
  // The difficulty is given three ways: the low 64 bits, the whole as hex, and the bits above the
  // low 64. The last is 0 here because the fake chain's difficulty fits in 64 bits.
  EXPECT_EQ(idle.difficulty, static_cast<std::uint64_t>(chain.get_difficulty_for_next_block()));
  EXPECT_EQ(idle.wide_difficulty, nodara::hex(chain.get_difficulty_for_next_block()));
  EXPECT_EQ(idle.difficulty_top64, 0u);

  // Switched off for this one start and on again straight after, since the starts below need a
  // synchronized node.
  node.p2p.synchronized = false;
  EXPECT_EQ(start(address_text(node), 1), "BUSY");
  node.p2p.synchronized = true;

  EXPECT_EQ(start(address_text(node), 1), "OK");
  // A second start does not replace or add to the first: the status below still counts one thread.
  EXPECT_EQ(start(address_text(node), 1), "Already mining");
  const auto busy = status();
  EXPECT_TRUE(busy.active);
  EXPECT_EQ(busy.threads_count, 1u);
  EXPECT_EQ(busy.address, address_text(node));
  // The first stop ends the mining and the second finds nothing to stop, so a repeated stop is
  // answered with a text and does no harm.
  EXPECT_EQ(stop(), "OK");
  EXPECT_EQ(stop(), "Mining never started");
  EXPECT_FALSE(status().active);

  // A miner thread the system refuses: the start's documented failure, and
  // nothing left mining.
  nodara::miner& miner = node.core().get_miner();
  // Stands in for the system refusing a thread, by throwing the exception boost throws in that
  // case. It is not taken out again, so this part has to stay at the end of the test.
  miner.set_thread_starter_for_tests([](const boost::thread::attributes&, std::function<void()>) -> boost::thread {
    throw boost::thread_resource_error(EAGAIN, "the thread limit");
  });
  // Two threads are asked for and the very first cannot be made. The exception must not leave the
  // handler, and the miner must count as idle afterwards, which the status and the stop confirm.
  EXPECT_EQ(start(address_text(node), 2), "Failed, mining not started");
  EXPECT_FALSE(status().active);
  EXPECT_EQ(stop(), "Mining never started");
}
