// Address texts: what the writer produces and the parser accepts, checked against an
// independent model of the format (tests/models/address_oracle.py), the refusals with
// the log line each one promises, the old hexadecimal form, the look-up through DNS,
// and the network constants the texts are made from.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/hex_text.h"
#include "common/base58.h"
#include "support/dns_fake_answers.h"
#include "hex.h"
#include "nodara_basic/network_config.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "ringct/rctOps.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

namespace {

using nodara::account_public_address;
using nodara::address_parse_info;

using test_support::string_from_hex;

crypto::public_key key_from_hex(const std::string& text) { return test_support::from_hex<crypto::public_key>(text); }

// The copy takes eight bytes whatever the length of the text, so callers must pass at least 16 hex
// digits.
crypto::hash8 pid_from_hex(const std::string& text) {
  const std::string bytes = string_from_hex(text);
  crypto::hash8 pid;
  std::memcpy(pid.data, bytes.data(), 8);
  return pid;
}

// Both keys come from the ringct generator, so they are points that pass the address key check.
// Tests that need a refusal start from such an address and spoil one part of it.
account_public_address random_address() {
  return {rct::rct2pk(rct::pkGen()), rct::rct2pk(rct::pkGen())};
}

// The spend key goes first and the view key second, 64 bytes in all. The order matters, because
// this payload is compared with decoded texts and is also encoded directly under chosen prefixes.
std::string payload_of(const account_public_address& a) {
  return std::string(reinterpret_cast<const char*>(a.spend_public_key.data), 32) +
         std::string(reinterpret_cast<const char*>(a.view_public_key.data), 32);
}

// The old form: version byte, the keys, the sum of the 65 bytes before (plus a delta).
std::string legacy_text(unsigned char version, const account_public_address& a, int checksum_delta = 0) {
  // One version byte, 64 key bytes and one sum byte make 66 bytes, so the finished text has 132
  // hex digits. The refusal test cuts or extends it to 131 and 133.
  std::string raw = std::string(1, static_cast<char>(version)) + payload_of(a);
  unsigned char sum = 0;
  // The sum is kept modulo 256 by the cast back to one byte. A delta of 1 therefore always gives a
  // wrong checksum, even when the sum is 255 and wraps to 0.
  for (char c : raw) sum = static_cast<unsigned char>(sum + static_cast<unsigned char>(c));
  raw.push_back(static_cast<char>(sum + checksum_delta));
  return lattis::hex::encode_string(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

// A point of order 8: adding it leaves a key on the curve but outside the subgroup.
const rct::key ORDER_8_POINT = [] {
  rct::key k;
  const std::string bytes = string_from_hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05");
  std::memcpy(k.bytes, bytes.data(), 32);
  return k;
}();

TEST(NetworkConfig, PrefixesOfEachNetwork) {
  struct expected_prefixes {
    nodara::network_type nettype;
    std::uint64_t standard, integrated, subaddress;
  };
  // The prefixes must differ between the three real networks, because the parser tells network and
  // kind apart by this number alone. The fake chain repeats the main network's 18, 19 and 42.
  for (const expected_prefixes& e : {expected_prefixes{nodara::MAINNET, 18, 19, 42},
                                     expected_prefixes{nodara::TESTNET, 53, 54, 63},
                                     expected_prefixes{nodara::STAGENET, 24, 25, 36},
                                     expected_prefixes{nodara::FAKECHAIN, 18, 19, 42}}) {
    const nodara::config_t& config = nodara::get_config(e.nettype);
    EXPECT_EQ(config.address_prefix, e.standard) << int(e.nettype);
    EXPECT_EQ(config.integrated_address_prefix, e.integrated) << int(e.nettype);
    EXPECT_EQ(config.subaddress_prefix, e.subaddress) << int(e.nettype);
  }
  // Compares addresses, not contents: an equal copy of the record would fail here.
  EXPECT_EQ(&nodara::get_config(nodara::FAKECHAIN), &nodara::get_config(nodara::MAINNET))
      << "the fake chain is the main network's record itself";
}

TEST(NetworkConfig, PortsAndIdentifierOfEachNetwork) {
  struct expected_ports {
    nodara::network_type nettype;
    std::uint16_t p2p, rpc, zmq_rpc;
  };
  for (const expected_ports& e : {expected_ports{nodara::MAINNET, 18080, 18081, 18082},
                                  expected_ports{nodara::TESTNET, 28080, 28081, 28082},
                                  expected_ports{nodara::STAGENET, 38080, 38081, 38082},
                                  expected_ports{nodara::FAKECHAIN, 18080, 18081, 18082}}) {
    const nodara::config_t& config = nodara::get_config(e.nettype);
    EXPECT_EQ(config.p2p_default_port, e.p2p) << int(e.nettype);
    EXPECT_EQ(config.rpc_default_port, e.rpc) << int(e.nettype);
    EXPECT_EQ(config.zmq_rpc_default_port, e.zmq_rpc) << int(e.nettype);
  }
  // Three distinct identifiers, none of them all zero (the value of an
  // identifier never set); the fake chain speaks as the main network.
  const boost::uuids::uuid& main_id = nodara::get_config(nodara::MAINNET).network_id;
  const boost::uuids::uuid& test_id = nodara::get_config(nodara::TESTNET).network_id;
  const boost::uuids::uuid& stage_id = nodara::get_config(nodara::STAGENET).network_id;
  EXPECT_NE(main_id, test_id);
  EXPECT_NE(main_id, stage_id);
  EXPECT_NE(test_id, stage_id);
  for (const boost::uuids::uuid* id : {&main_id, &test_id, &stage_id}) EXPECT_FALSE(id->is_nil());
  EXPECT_EQ(nodara::get_config(nodara::FAKECHAIN).network_id, main_id);
}

TEST(NetworkConfig, UnknownNetworkTypesThrow) {
  for (int value : {4, 5, 128, 254, 255}) {
    const auto nettype = static_cast<nodara::network_type>(value);
    try {
      // A normal return falls through to ADD_FAILURE, so a missing exception is reported with the
      // number that caused it. Catching by hand instead of with EXPECT_THROW allows the message to
      // be compared as well.
      nodara::get_config(nettype);
      ADD_FAILURE() << value;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid network type");
    }
    address_parse_info info;
    EXPECT_THROW(nodara::get_account_address_as_str(nettype, false, random_address()), std::runtime_error);
    // The parser must throw here as well, although "x" is no address: an unknown network is an
    // error of the caller and must not be reported as a plain false.
    EXPECT_THROW(nodara::get_account_address_from_str(info, nettype, "x"), std::runtime_error);
  }
}

// Every prefix is one varint byte, so the text lengths are fixed (the DNS reader
// relies on 95 and 106) and the first character names network and kind.
TEST(AddressText, LengthsAndLeadingCharacters) {
  // The first character depends on the prefix and the first 7 bytes of the spend
  // key; for the testnet standard prefix it is '9' or 'A'.
  struct expected_start {
    nodara::network_type nettype;
    std::string standard, integrated, subaddress;
  };
  for (const expected_start& e : {expected_start{nodara::MAINNET, "4", "4", "8"},
                                  expected_start{nodara::TESTNET, "9A", "A", "B"},
                                  expected_start{nodara::STAGENET, "5", "5", "7"}}) {
    // The leading character can vary with the spend key, so one address would prove little; forty
    // random ones are tried on each network.
    for (int i = 0; i < 40; ++i) {
      const account_public_address a = random_address();
      const std::string standard = nodara::get_account_address_as_str(e.nettype, false, a);
      const std::string sub = nodara::get_account_address_as_str(e.nettype, true, a);
      const std::string integrated = nodara::get_account_integrated_address_as_str(e.nettype, a, crypto::hash8{});
      // Base58 here turns each 8-byte block into 11 characters and a 5-byte rest into 7. Prefix,
      // 64 key bytes and 4 checksum bytes are 69 = 8 * 8 + 5, giving 88 + 7 = 95; eight payment id
      // bytes add one block, giving 106.
      ASSERT_EQ(standard.size(), 95u);
      ASSERT_EQ(sub.size(), 95u);
      ASSERT_EQ(integrated.size(), 106u);
      // The expected string is a set of allowed characters: with "9A" either '9' or 'A' is found
      // and passes.
      EXPECT_NE(e.standard.find(standard[0]), std::string::npos) << standard;
      EXPECT_NE(e.integrated.find(integrated[0]), std::string::npos) << integrated;
      EXPECT_NE(e.subaddress.find(sub[0]), std::string::npos) << sub;
    }
  }
}

// The standard and subaddress texts of one address carry the same payload under
// different prefixes; the integrated text carries the payment id bytes unchanged.
TEST(AddressText, PayloadsUnderEachPrefix) {
  const account_public_address a = random_address();
  const crypto::hash8 pid = pid_from_hex("0123456789abcdef");
  const nodara::config_t& config = nodara::get_config(nodara::STAGENET);
  struct decoded_text {
    std::string text;
    std::uint64_t prefix;
    std::string payload;
  };
  for (const decoded_text& d :
       {decoded_text{nodara::get_account_address_as_str(nodara::STAGENET, false, a), config.address_prefix,
                     payload_of(a)},
        decoded_text{nodara::get_account_address_as_str(nodara::STAGENET, true, a), config.subaddress_prefix,
                     payload_of(a)},
        decoded_text{nodara::get_account_integrated_address_as_str(nodara::STAGENET, a, pid),
                     config.integrated_address_prefix, payload_of(a) + string_from_hex("0123456789abcdef")}}) {
    std::uint64_t prefix = 0;
    std::string payload;
    // Decoding with the base58 layer alone leaves the address parser out, so a mistake shared by
    // writer and parser cannot hide here as it could in a round trip.
    ASSERT_TRUE(tools::base58::decode_addr(d.text, prefix, payload));
    EXPECT_EQ(prefix, d.prefix);
    EXPECT_EQ(payload, d.payload);
  }
}

// The model writes the same texts for the same keys and agrees with the parser on
// every text it makes: right ones, near misses, other networks' texts, wrong keys,
// wrong payload lengths, unknown prefixes, the old hexadecimal form and noise.
TEST(AddressText, MatchesIndependentModel) {
  const std::uint64_t seed = test_support::test_seed("AddressText.MatchesIndependentModel");
  const std::vector<std::string> lines =
      test_support::run_python_script("address_oracle.py", {"addresses", std::to_string(seed)});
  std::size_t written = 0, accepted = 0, refused = 0;
  // Each line starts with its type and a network number. An "addr" line goes on with kind, spend
  // key, view key, payment id and the text expected from the writer; a "parse" line with a text,
  // the result and, only for "ok", the kind, keys and payment id.
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string what, text_hex;
    int net = 0;
    in >> what >> net;
    // The number is cast straight to the enum, so the script has to use the same numeric values
    // for the networks as the C++ code.
    const auto nettype = static_cast<nodara::network_type>(net);
    if (what == "addr") {
      std::string kind, spend, view, pid;
      in >> kind >> spend >> view >> pid >> text_hex;
      const account_public_address a{key_from_hex(spend), key_from_hex(view)};
      const std::string text = string_from_hex(text_hex);
      // Only the integrated kind uses the payment id, but the column must be present for every
      // kind, because the stream reads by position.
      const std::string mine = kind == "integrated"
                                   ? nodara::get_account_integrated_address_as_str(nettype, a, pid_from_hex(pid))
                                   : nodara::get_account_address_as_str(nettype, kind == "subaddress", a);
      ASSERT_EQ(mine, text) << line;
      ++written;
    } else {
      ASSERT_EQ(what, "parse") << line;
      std::string result;
      in >> text_hex >> result;
      // Texts travel as hex so that spaces, NUL or control bytes in them cannot break the
      // splitting into columns. An empty text would leave no column at all, so "-" stands for it.
      const std::string text = text_hex == "-" ? std::string() : string_from_hex(text_hex);
      address_parse_info info;
      const bool ok = nodara::get_account_address_from_str(info, nettype, text);
      ASSERT_EQ(ok, result == "ok") << line;
      // A refused line has no further columns, so it must leave the loop body here; reading on
      // would put the stream in the failed state.
      if (!ok) {
        ++refused;
        continue;
      }
      std::string kind, spend, view, pid;
      in >> kind >> spend >> view >> pid;
      EXPECT_EQ(info.address.spend_public_key, key_from_hex(spend)) << line;
      EXPECT_EQ(info.address.view_public_key, key_from_hex(view)) << line;
      EXPECT_EQ(info.is_subaddress, kind == "subaddress") << line;
      EXPECT_EQ(info.has_payment_id, kind == "integrated") << line;
      if (info.has_payment_id) {
        EXPECT_EQ(info.payment_id, pid_from_hex(pid)) << line;
      }
      ++accepted;
    }
    // Catches a line with too few columns, which would otherwise leave empty strings in the last
    // fields.
    ASSERT_FALSE(in.fail()) << line;
  }
  // The model must have exercised both sides.
  EXPECT_GT(written, 0u);
  EXPECT_GT(accepted, 0u);
  EXPECT_GT(refused, 0u);
}

TEST(AddressText, RoundTripsOnEveryNetworkAndKind) {
  for (nodara::network_type nettype : {nodara::MAINNET, nodara::TESTNET, nodara::STAGENET, nodara::FAKECHAIN}) {
    for (int i = 0; i < 8; ++i) {
      const account_public_address a = random_address();
      crypto::hash8 pid;
      // Any eight random bytes serve as payment id; they are taken from the front of a random
      // scalar.
      std::memcpy(pid.data, rct::skGen().bytes, 8);
      // Kind 0 is standard, 1 is subaddress and 2 is integrated. The two flags are checked for
      // each kind, so a standard text must clear both, while the payment id is compared only where
      // the text carries one.
      for (int kind = 0; kind < 3; ++kind) {
        const std::string text = kind == 2 ? nodara::get_account_integrated_address_as_str(nettype, a, pid)
                                           : nodara::get_account_address_as_str(nettype, kind == 1, a);
        address_parse_info info;
        ASSERT_TRUE(nodara::get_account_address_from_str(info, nettype, text)) << text;
        EXPECT_EQ(info.address, a);
        EXPECT_EQ(info.is_subaddress, kind == 1);
        EXPECT_EQ(info.has_payment_id, kind == 2);
        if (kind == 2) {
          EXPECT_EQ(info.payment_id, pid);
        }
      }
    }
  }
}

// Each refusal with the log line it promises (or none).
TEST(AddressText, RefusalsAndTheirLogLines) {
  const account_public_address a = random_address();
  const std::string good = nodara::get_account_address_as_str(nodara::MAINNET, false, a);
  const std::string payload = payload_of(a);
  std::string bad_checksum = good;
  // The replacement always differs from the character it replaces and stays inside the base58
  // alphabet, so the text is not refused merely for a foreign character.
  bad_checksum.back() = bad_checksum.back() == 'z' ? 'y' : 'z';
  const std::string legacy = legacy_text(0, a);
  std::string legacy_not_hex = legacy;
  // The length stays at 132, so the text is still taken for the old form and fails at the hex
  // decoding, the one refusal in the table that logs nothing.
  legacy_not_hex[7] = 'g';

  account_public_address identity_spend = a;
  // The writer encodes keys without checking them, which is what allows texts with bad keys to be
  // made here and handed to the parser.
  std::memcpy(identity_spend.spend_public_key.data, rct::identityKey.bytes, 32);
  account_public_address torsion_view = a;
  // The sum is still a valid point, so a check that only decompresses the key would accept it;
  // only the subgroup check refuses it.
  torsion_view.view_public_key = rct::rct2pk(rct::addKeys(rct::pk2rct(a.view_public_key), ORDER_8_POINT));
  account_public_address not_a_point = a;
  // y = 2 has no x on the curve.
  std::memset(not_a_point.spend_public_key.data, 0, 32);
  // Keys are stored little-endian, so a 2 in byte 0 and zeros elsewhere encode y = 2.
  not_a_point.spend_public_key.data[0] = 2;
  // Confirms the premise first: if this key were valid after all, the row built from it would test
  // nothing.
  ASSERT_FALSE(rct::isInMainSubgroup(rct::pk2rct(not_a_point.spend_public_key)));

  const std::string invalid_format = "Invalid address format";
  const std::string cannot_parse = "Account public address keys can't be parsed";
  const std::string bad_keys = "Failed to validate address keys";
  struct refusal {
    const char* name;
    std::string text;
    std::string log;  // empty: no line at all
  };
  const std::vector<refusal> refusals = {
      {"empty", "", invalid_format},
      {"checksum", bad_checksum, invalid_format},
      {"testnet text on mainnet", nodara::get_account_address_as_str(nodara::TESTNET, false, a),
       "Wrong address prefix: 53, expected 18 or 19 or 42"},
      {"stagenet subaddress on mainnet", nodara::get_account_address_as_str(nodara::STAGENET, true, a),
       "Wrong address prefix: 36, expected 18 or 19 or 42"},
      {"unknown prefix", tools::base58::encode_addr(7, payload), "Wrong address prefix: 7, expected 18 or 19 or 42"},
      {"huge prefix", tools::base58::encode_addr(~0ull, payload), "Wrong address prefix: 18446744073709551615"},
      {"integrated prefix, 64 bytes", tools::base58::encode_addr(19, payload), cannot_parse},
      {"standard prefix, 72 bytes", tools::base58::encode_addr(18, payload + std::string(8, '\0')), cannot_parse},
      {"standard prefix, 63 bytes", tools::base58::encode_addr(18, payload.substr(0, 63)), cannot_parse},
      {"subaddress prefix, 65 bytes", tools::base58::encode_addr(42, payload + "x"), cannot_parse},
      {"tag alone", tools::base58::encode_addr(18, ""), cannot_parse},
      {"zero", "0" + good.substr(1), invalid_format},
      {"capital O", good.substr(0, 40) + "O" + good.substr(41), invalid_format},
      {"capital I", good.substr(0, 40) + "I" + good.substr(41), invalid_format},
      {"small l", good.substr(0, 40) + "l" + good.substr(41), invalid_format},
      {"space", good.substr(0, 94) + " ", invalid_format},
      {"leading space", " " + good, invalid_format},
      {"NUL inside", good.substr(0, 50) + std::string(1, '\0') + good.substr(51), invalid_format},
      {"high byte", good.substr(0, 50) + "\xff" + good.substr(51), invalid_format},
      {"one short", good.substr(0, 94), invalid_format},
      {"one long", good + "1", invalid_format},
      {"legacy version 1", legacy_text(1, a), "Unknown version of public address: \\x01, expected 0"},
      {"legacy version 'A'", legacy_text('A', a), "Unknown version of public address: A, expected 0"},
      {"legacy checksum", legacy_text(0, a, 1), "Wrong public address checksum"},
      {"legacy not hex", legacy_not_hex, ""},
      {"131 hex digits", legacy.substr(0, 131), invalid_format},
      {"133 hex digits", legacy + "0", invalid_format},
      {"identity spend key", nodara::get_account_address_as_str(nodara::MAINNET, false, identity_spend), bad_keys},
      {"identity spend key, legacy", legacy_text(0, identity_spend), bad_keys},
      {"identity spend key, integrated",
       nodara::get_account_integrated_address_as_str(nodara::MAINNET, identity_spend, crypto::hash8{}), bad_keys},
      {"torsion in view key", nodara::get_account_address_as_str(nodara::MAINNET, true, torsion_view), bad_keys},
      {"torsion in view key, legacy", legacy_text(0, torsion_view), bad_keys},
      {"spend key not a point", nodara::get_account_address_as_str(nodara::MAINNET, false, not_a_point), bad_keys},
  };
  for (const refusal& r : refusals) {
    // A fresh capture for each row, so a line logged for an earlier text cannot satisfy this one.
    test_support::log_capture log;
    address_parse_info info;
    EXPECT_FALSE(nodara::get_account_address_from_str(info, nodara::MAINNET, r.text)) << r.name;
    // An empty expectation is compared for equality, because contains("") would be true for any
    // log.
    if (r.log.empty())
      EXPECT_EQ(log.text(), "") << r.name;
    else
      EXPECT_TRUE(log.contains(r.log)) << r.name << ": " << log.text();
    // The "high byte" row holds a raw 0xff; it must never reach the log unescaped.
    EXPECT_EQ(log.text().find('\xff'), std::string::npos) << r.name;
  }
}

TEST(AddressText, LegacyFormInEitherCase) {
  const account_public_address a = random_address();
  std::string upper = legacy_text(0, a);
  // The cast to unsigned char is required: toupper is undefined for negative values other than
  // EOF, and char may be signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& text : {legacy_text(0, a), upper}) {
    address_parse_info info;
    // Both flags start out true, so the checks below show that the parser clears them for the old
    // form instead of leaving them alone.
    info.is_subaddress = info.has_payment_id = true;
    // The old form carries a version byte and no network prefix, so the same text that the mainnet
    // tests use is accepted for testnet.
    ASSERT_TRUE(nodara::get_account_address_from_str(info, nodara::TESTNET, text)) << text;
    EXPECT_EQ(info.address, a);
    EXPECT_FALSE(info.is_subaddress);
    EXPECT_FALSE(info.has_payment_id);
  }
}

// A refused text leaves what was not yet written: nothing for a text that does not
// decode, the kind for a bad payload, the keys too for keys that fail the check.
TEST(AddressText, RefusalKeepsFieldsNotYetWritten) {
  const account_public_address a = random_address();
  const account_public_address b = random_address();
  // The starting values are chosen to differ from what the later cases write: another address, and
  // flags opposite to those of an integrated text. Any write is therefore visible.
  address_parse_info sentinel;
  sentinel.address = b;
  sentinel.is_subaddress = true;
  sentinel.has_payment_id = false;
  sentinel.payment_id = pid_from_hex("1111111111111111");

  address_parse_info info = sentinel;
  EXPECT_FALSE(nodara::get_account_address_from_str(info, nodara::MAINNET, "not an address"));
  EXPECT_EQ(info.address, b);
  EXPECT_TRUE(info.is_subaddress);

  info = sentinel;
  // Prefix 19 is known, so the kind is written before the five-byte payload is found too short.
  // The flags turn to integrated, while address and payment id keep their old values.
  EXPECT_FALSE(nodara::get_account_address_from_str(info, nodara::MAINNET, tools::base58::encode_addr(19, "short")));
  EXPECT_EQ(info.address, b);
  EXPECT_FALSE(info.is_subaddress);
  EXPECT_TRUE(info.has_payment_id);
  EXPECT_EQ(info.payment_id, pid_from_hex("1111111111111111"));

  account_public_address identity_view = a;
  std::memcpy(identity_view.view_public_key.data, rct::identityKey.bytes, 32);
  info = sentinel;
  // The payload has the right length, so the keys are copied out before they are checked. Callers
  // must not use the address after a false return, since it can hold the refused keys.
  EXPECT_FALSE(nodara::get_account_address_from_str(
      info, nodara::MAINNET, nodara::get_account_address_as_str(nodara::MAINNET, false, identity_view)));
  EXPECT_EQ(info.address, identity_view);
  EXPECT_FALSE(info.is_subaddress);
}

TEST(AddressKeys, CheckAloneMatchesTheParser) {
  const account_public_address a = random_address();
  EXPECT_TRUE(nodara::check_address_keys(a));
  account_public_address with_torsion = a;
  // Here the spend key gets the extra point and below the view key becomes the identity; the
  // refusal table spoils them the other way round, so each key is covered for both faults.
  with_torsion.spend_public_key = rct::rct2pk(rct::addKeys(rct::pk2rct(a.spend_public_key), ORDER_8_POINT));
  EXPECT_FALSE(nodara::check_address_keys(with_torsion));
  account_public_address identity = a;
  std::memcpy(identity.view_public_key.data, rct::identityKey.bytes, 32);
  EXPECT_FALSE(nodara::check_address_keys(identity));
  EXPECT_FALSE(nodara::check_address_keys(account_public_address{}));  // y = 0: order 4
}

// A text that is no address is looked up as a name published in DNS; the answer is
// parsed like any text and the confirmation callback may refuse it.
TEST(AddressText, FromDnsWhenNotAnAddress) {
  const account_public_address a = random_address();
  const std::string mainnet_text = nodara::get_account_address_as_str(nodara::MAINNET, false, a);
  const std::string testnet_text = nodara::get_account_address_as_str(nodara::TESTNET, false, a);
  test_support::scripted_resolver resolver({
      {"donate.example.org", test_support::secure_txt({"oa1:kvl recipient_address=" + mainnet_text + ";"})},
      {"other.example.org", test_support::secure_txt({"oa1:kvl recipient_address=" + testnet_text + ";"})},
  });
  std::vector<std::string> offered;
  bool offered_dnssec = false;
  // Notes what it was offered, by reference, so the test can inspect it afterwards, and accepts
  // the first entry. front() needs a non-empty list, so this callback relies on being called only
  // when something was found.
  const auto take_first = [&](const std::string&, const std::vector<std::string>& found, bool dnssec) {
    offered = found;
    offered_dnssec = dnssec;
    return found.front();
  };
  // Returning an empty string is how a callback turns down the addresses offered.
  const auto refuse = [](const std::string&, const std::vector<std::string>&, bool) { return std::string(); };

  address_parse_info info;
  ASSERT_TRUE(nodara::get_account_address_from_str_or_dns(info, nodara::MAINNET, "donate@example.org", take_first));
  EXPECT_EQ(info.address, a);
  EXPECT_EQ(offered, std::vector<std::string>{mainnet_text});
  EXPECT_TRUE(offered_dnssec);

  // Emptied first, because the previous look-up filled it; if it stays empty, the callback was not
  // called for the direct text.
  offered.clear();
  ASSERT_TRUE(nodara::get_account_address_from_str_or_dns(info, nodara::MAINNET, mainnet_text, take_first));
  EXPECT_TRUE(offered.empty()) << "an address text needs no look-up";

  // Three ways to fail after the text is not an address: the callback declines, the name has no
  // record, and the record found carries the testnet prefix 53 while mainnet is asked for.
  EXPECT_FALSE(nodara::get_account_address_from_str_or_dns(info, nodara::MAINNET, "donate@example.org", refuse));
  EXPECT_FALSE(nodara::get_account_address_from_str_or_dns(info, nodara::MAINNET, "nobody@example.org", take_first));
  EXPECT_FALSE(nodara::get_account_address_from_str_or_dns(info, nodara::MAINNET, "other@example.org", take_first))
      << "the published text is another network's";
}

// Refused texts reach the log escaped and cut.
TEST(ParseHash256, AcceptsExactly64HexDigits) {
  const std::string lower = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& text : {lower, upper}) {
    crypto::hash h{};
    ASSERT_TRUE(parse_hash256(text, h)) << text;
    // The encoder writes lower-case digits, so both spellings must come back as the lower-case
    // text; this also shows the byte order is kept.
    EXPECT_EQ(lattis::hex::encode_string(reinterpret_cast<const unsigned char*>(h.data), 32), lower);
  }
  const std::string long_text(5000, 'a');
  // The lengths cover one byte too few, one too many, an odd number of digits and none. The rows
  // with "g", a space or a leading line break are exactly 64 characters long, so only the digit
  // check can refuse them.
  for (const std::string& text : {lower.substr(0, 62), lower + "00", lower.substr(0, 63), std::string(),
                                  lower.substr(0, 63) + "g", lower.substr(0, 63) + " ", long_text,
                                  "\n" + lower.substr(1)}) {
    test_support::log_capture log;
    crypto::hash h{};
    // A recognisable fill instead of zeros, so a parser that clears or partly writes the hash
    // before failing would be noticed in the first byte.
    std::memset(h.data, 0x5a, 32);
    EXPECT_FALSE(parse_hash256(text, h)) << text;
    EXPECT_EQ(h.data[0], 0x5a) << "untouched";
    EXPECT_TRUE(log.contains("invalid hash format: ")) << log.text();
    // Matters for the 5000-character text, which would exceed the limit if logged whole.
    EXPECT_LT(log.text().size(), 1000u) << "the text is cut";
    // Can match only if the line break was logged as it is; an escaped one puts other characters
    // before the digits. A raw break would let the text start a log line of its own.
    EXPECT_EQ(log.text().find("\n" + lower.substr(1)), std::string::npos) << "no raw line break from the text";
  }
}

}  // namespace
