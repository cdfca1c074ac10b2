// Merge mining over JSON-RPC: the nonce, depth word and root of each
// commitment against a model built from the slot, depth-word and tree-hash
// rules alone, the tag the changed template carries, the refusals, and the
// tighter limits of restricted callers.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "net/jsonrpc_structs.h"
#include "serialization/keyvalue_struct_io.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_extra.h"
#include "nodara_basic/tx_extra_utils.h"
#include "rpc_server_test_support.h"
#include "support/hex_text.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

using rpc_test::call;
using test_support::hex;

namespace {

using add_aux_pow = nodara::COMMAND_RPC_ADD_AUX_POW;

// Keeps both possible halves of a reply side by side: cases read result after a success and error
// after a refusal. The raw body stays with them so that a failed expectation can print what the
// server really sent.
struct aux_pow_answer {
  add_aux_pow::response_t result;
  lattis::json_rpc::error error;
  std::string body;
};

// Pastes the texts in without escaping or checking them. That lets a case send malformed hex such
// as "zz" exactly as written, but the arguments must not contain quotes. An empty chain list gives
// "aux_pow":[].
std::string params_of(const std::string& blob, const std::vector<std::pair<std::string, std::string>>& chains) {
  std::string params = R"({"blocktemplate_blob":")" + blob + R"(","aux_pow":[)";
  for (std::size_t i = 0; i < chains.size(); ++i)
    params += std::string(i ? "," : "") + R"({"id":")" + chains[i].first + R"(","hash":")" + chains[i].second + "\"}";
  return params + "]}";
}

// A remote caller on loopback (a restricted server counts it as restricted).
aux_pow_answer ask_add_aux_pow(nodara::core_rpc_server& server, const std::string& params) {
  aux_pow_answer out;
  // The params text is spliced in as a JSON value, so it has to be a complete object already.
  out.body = call(server, "/json_rpc", R"({"jsonrpc":"2.0","id":1,"method":"add_aux_pow","params":)" + params + "}")
                 .m_body;
  lattis::json_rpc::response<add_aux_pow::response_t, lattis::json_rpc::error> parsed;
  EXPECT_TRUE(lattis::serialization::load_struct_from_json(parsed, out.body)) << out.body;
  out.result = parsed.result;
  out.error = parsed.error;
  return out;
}

// Gives n pairs of id and hash, each 64 hex digits made from 32 draws of the generator. The
// generator is taken by reference, so a second call continues the stream instead of repeating the
// first call's chains.
std::vector<std::pair<std::string, std::string>> random_chains(std::mt19937_64& rng, std::size_t n) {
  std::vector<std::pair<std::string, std::string>> chains;
  auto text = [&rng] {
    std::string bytes(32, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    return hex(bytes);
  };
  for (std::size_t i = 0; i < n; ++i) chains.emplace_back(text(), text());
  return chains;
}

// The model's line for these chains under the nonce limit.
std::string aux_pow_model_line(const std::vector<std::pair<std::string, std::string>>& chains, std::uint32_t limit) {
  // Ids are joined by commas, then hashes, then the limit, with one space between the three
  // fields. Two chains under limit 65536 read as "id1,id2 hash1,hash2 65536", and the two lists
  // must stay in the same order.
  std::string ids, hashes;
  for (const auto& [id, hash] : chains) {
    ids += (ids.empty() ? "" : ",") + id;
    hashes += (hashes.empty() ? "" : ",") + hash;
  }
  return ids + " " + hashes + " " + std::to_string(limit);
}

// Decodes the hex, parses the block and walks the extra field of its miner transaction. It returns
// each merge mining tag found, not just the first, so that a caller can notice an old tag left
// beside the new one.
std::vector<nodara::tx_extra_merge_mining_tag> tags_of(const std::string& blob_hex) {
  std::string blob;
  EXPECT_TRUE(lattis::hex::decode_to_string(blob, blob_hex));
  nodara::block b;
  EXPECT_TRUE(nodara::parse_and_validate_block_from_blob(nodara::to_blobdata_ref(blob), b));
  std::vector<nodara::tx_extra_field> fields;
  EXPECT_TRUE(nodara::parse_tx_extra(b.miner_tx.extra, fields));
  std::vector<nodara::tx_extra_merge_mining_tag> tags;
  for (const auto& f : fields)
    if (const auto* tag = std::get_if<nodara::tx_extra_merge_mining_tag>(&f)) tags.push_back(*tag);
  return tags;
}

// The node is declared before the two servers because members are constructed in declaration order
// and both servers are built on it. They share one chain and differ in the restricted flag.
struct aux_node {
  aux_node() : plain(node, false), restricted(node, true) {
    // A constructor cannot use the ASSERT macros, so a server that did not start is reported by
    // throwing, which makes the running test fail.
    if (!plain.inited || !restricted.inited) throw std::runtime_error("the RPC servers did not start");
    nodara::block b = node.fixture.block_at(2);
    template_hex = hex(nodara::block_to_blob(b));
    // The same block whose miner transaction already carries a tag.
    crypto::hash old_root{};
    // The old tag has a root with a nonzero byte and depth 3, while the tag expected later has
    // depth 0. If the old one survived in an answer, the comparisons would show it.
    old_root.data[0] = 0x55;
    nodara::add_mm_merkle_root_to_tx_extra(b.miner_tx.extra, old_root, 3);
    // The extra field was edited in place, so values cached for the transaction and the block's
    // stored hash no longer match it and are dropped before the block is used.
    b.miner_tx.invalidate_caches();
    b.set_hash_valid(false);
    tagged_template_hex = hex(nodara::block_to_blob(b));
  }
  rpc_test::chain_node node;
  rpc_test::rpc_server plain;
  rpc_test::rpc_server restricted;
  std::string template_hex;
  std::string tagged_template_hex;
};

}  // namespace

// Each chain list is sent twice, with the untagged and the tagged template, and both answers must
// match the same model line. A tag already in the template must therefore not influence the nonce,
// the word or the root.
TEST(RpcAuxPow, CommitmentsAgreeWithTheModel) {
  aux_node n;
  std::mt19937_64 rng = test_support::seeded_rng("RpcAuxPow.CommitmentsAgreeWithTheModel");
  // The count 1 must stay first, because the last check of this case reads model[0] as the
  // single-chain answer.
  const std::size_t counts[] = {1, 2, 3, 4, 5, 6, 8};
  std::vector<std::vector<std::pair<std::string, std::string>>> cases;
  std::vector<std::string> lines;
  for (const std::size_t count : counts) {
    cases.push_back(random_chains(rng, count));
    lines.push_back(aux_pow_model_line(cases.back(), 65536));
  }
  const std::vector<std::string> model = test_support::run_python_script_on_lines("aux_pow_model.py", lines);
  // Fatal on purpose: the loop below indexes the model's lines by case number.
  ASSERT_EQ(model.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    for (const std::string* blob : {&n.template_hex, &n.tagged_template_hex}) {
      const aux_pow_answer a = ask_add_aux_pow(n.plain.server, params_of(*blob, cases[i]));
      ASSERT_EQ(a.result.status, "OK") << a.body;
      // A model line is "nonce word root", split here at the spaces. The nonce serves as text for
      // a failure message; the word and the root are compared.
      std::istringstream words(model[i]);
      std::string nonce, word, root;
      words >> nonce >> word >> root;
      EXPECT_EQ(std::to_string(a.result.merkle_tree_depth), word) << "nonce " << nonce;
      EXPECT_EQ(a.result.merkle_root, root);
      ASSERT_EQ(a.result.aux_pow.size(), cases[i].size());
      EXPECT_EQ(a.result.aux_pow.back().id, cases[i].back().first);
      // Exactly one tag, the new one, at depth 0.
      const auto tags = tags_of(a.result.blocktemplate_blob);
      ASSERT_EQ(tags.size(), 1u);
      EXPECT_EQ(hex(tags[0].merkle_root), root);
      EXPECT_EQ(tags[0].depth, 0u);
      // The hashing blob is the changed block's.
      std::string changed_blob;
      ASSERT_TRUE(lattis::hex::decode_to_string(changed_blob, a.result.blocktemplate_blob));
      nodara::block b;
      ASSERT_TRUE(nodara::parse_and_validate_block_from_blob(nodara::to_blobdata_ref(changed_blob), b));
      // Rebuilt from the returned template rather than from the one sent, so a hashing blob taken
      // before the tag was exchanged would not match.
      EXPECT_EQ(a.result.blockhashing_blob, hex(nodara::get_block_hashing_blob(b)));
    }
  }
  // One chain: nonce 0, the root is its own hash, the word 0.
  EXPECT_EQ(model[0].substr(0, 4), "0 0 ");
}

// Each row breaks one rule and keeps the rest of its input valid, so the code and message tell
// which check answered. "zz" is not hex and "abc" has an odd number of digits; "0000" decodes to
// two bytes, but they are not a block.
TEST(RpcAuxPow, RefusalsInTheirOrder) {
  aux_node n;
  const std::string id(64, '1'), other(64, '2'), hash(64, 'a');
  struct row {
    std::string params;
    std::int64_t code;
    const char* message;
  };
  const row rows[] = {
      {params_of(n.template_hex, {}), -1, "Empty aux pow hash vector"},
      {params_of(n.template_hex, {{id.substr(1), hash}}), -1, "Invalid aux pow id"},
      {params_of(n.template_hex, {{id + "0", hash}}), -1, "Invalid aux pow id"},
      {params_of(n.template_hex, {{id, "xy" + hash.substr(2)}}), -1, "Invalid aux pow hash"},
      // The same id twice takes the same slot under every nonce.
      {params_of(n.template_hex, {{id, hash}, {id, hash}}), -5, "Failed to find a suitable nonce"},
      {params_of("zz", {{id, hash}}), -1, "Invalid blocktemplate_blob"},
      {params_of("abc", {{id, hash}}), -1, "Invalid blocktemplate_blob"},
      {params_of("0000", {{id, hash}, {other, hash}}), -6, "Wrong blocktemplate_blob"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.params.substr(0, 200));
    const aux_pow_answer a = ask_add_aux_pow(n.plain.server, r.params);
    EXPECT_EQ(a.error.code, r.code) << a.body;
    EXPECT_EQ(a.error.message, r.message);
  }
}

TEST(RpcAuxPow, RestrictedCallersNameAtMostTenChains) {
  aux_node n;
  std::mt19937_64 rng = test_support::seeded_rng("RpcAuxPow.RestrictedCallersNameAtMostTenChains");
  const auto ten = random_chains(rng, 10);
  auto eleven = ten;
  eleven.push_back(random_chains(rng, 1).front());
  // The ten chains are modelled under 16385, the limit for restricted callers, and the eleven
  // under 65536, the limit for the others. The model answers "none" when it finds no nonce below
  // the limit.
  const std::vector<std::string> model =
      test_support::run_python_script_on_lines("aux_pow_model.py", {aux_pow_model_line(ten, 16385), aux_pow_model_line(eleven, 65536)});
  ASSERT_EQ(model.size(), 2u);

  // Served or not, ten chains reach the nonce search; the model says which.
  const aux_pow_answer served = ask_add_aux_pow(n.restricted.server, params_of(n.template_hex, ten));
  if (model[0] == "none") {
    EXPECT_EQ(served.error.message, "Failed to find a suitable nonce") << served.body;
  } else {
    EXPECT_EQ(served.result.status, "OK") << served.body;
    // Cuts the middle field out of "nonce word root". For "12 34 ab" the spaces are at 2 and 5, so
    // the cut starts at 3 and takes 5 - 2 - 1 = 2 characters, "34".
    EXPECT_EQ(std::to_string(served.result.merkle_tree_depth), model[0].substr(model[0].find(' ') + 1,
                                                                               model[0].rfind(' ') - model[0].find(' ') - 1));
  }
  const aux_pow_answer refused = ask_add_aux_pow(n.restricted.server, params_of(n.template_hex, eleven));
  EXPECT_EQ(refused.error.code, -19) << refused.body;
  EXPECT_EQ(refused.error.message, "Too many aux pow hashes");

  // Eleven are looked at on an unrestricted server and from inside the
  // process on the restricted one.
  const aux_pow_answer plain = ask_add_aux_pow(n.plain.server, params_of(n.template_hex, eleven));
  EXPECT_NE(plain.error.code, -19) << plain.body;
  EXPECT_EQ(plain.result.status == "OK", model[1] != "none") << plain.body;
  add_aux_pow::request req;
  req.blocktemplate_blob = n.template_hex;
  for (const auto& [id, hash] : eleven) {
    add_aux_pow::aux_pow_t entry;
    entry.id = id;
    entry.hash = hash;
    req.aux_pow.push_back(entry);
  }
  add_aux_pow::response res;
  lattis::json_rpc::error error;
  // A null context marks a call from inside the process. The handler's return value must agree
  // with the model, whichever way the random chains fall.
  EXPECT_EQ(n.restricted.server.on_add_aux_pow(req, res, error, nullptr), model[1] != "none") << error.message;
  EXPECT_NE(error.code, -19);
}
