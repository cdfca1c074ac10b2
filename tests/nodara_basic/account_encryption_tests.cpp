// In-memory encryption of account keys: known answers written by the independent
// model (tests/models/account_model.py, slow hash and ChaCha20 of its own), the
// round trips and what a wrong key or a lost IV does, and where the key stream lives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/hex_text.h"
#include "crypto/keys_test_util.h"
#include "mlocker.h"
#include "nodara_basic/account.h"
#include "wipeable_string.h"
#include "support/test_paths.h"

namespace {

using keys_test::hex;
using keys_test::secret_from_hex;
using lattis::mlocker;

// from_hex returns the plain byte type, so the value is assigned through the key's base class.
crypto::chacha_key chacha_key_from_hex(const std::string& text) {
  crypto::chacha_key key;
  static_cast<crypto::chacha_key_bytes&>(key) = test_support::from_hex<crypto::chacha_key_bytes>(text);
  return key;
}

// The fields are split at white space, where an empty list would vanish and shift the later ones;
// a dash stands for no keys.
std::vector<crypto::secret_key> secrets_from_list(const std::string& text) {
  std::vector<crypto::secret_key> out;
  if (text == "-") return out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) out.push_back(secret_from_hex(item));
  return out;
}

std::vector<std::string> hexes(const std::vector<crypto::secret_key>& keys) {
  std::vector<std::string> out;
  for (const auto& key : keys) out.push_back(hex(key.data, 32));
  return out;
}

// One line of the data file. `plain` also carries the IV; `encrypted` holds just the expected
// secrets, so tests start from `plain`.
struct key_stream_case {
  std::string line;
  crypto::chacha_key key;
  std::uint8_t iv[8];
  nodara::account_keys plain, encrypted;
};

// A line has eight fields: key, IV, then spend key, view key and multisig list in plain, and the
// same three encrypted. A file that cannot be opened yields no cases and fails the count at the
// end.
std::vector<key_stream_case> key_stream_cases() {
  std::vector<key_stream_case> out;
  std::ifstream file(test_support::test_data_dir() + "/account_key_streams.txt");
  for (std::string line; std::getline(file, line);) {
    std::istringstream in(line);
    std::string f[8];
    for (auto& field : f) in >> field;
    key_stream_case c;
    c.line = line;
    c.key = chacha_key_from_hex(f[0]);
    const auto iv = test_support::from_hex(f[1]);
    EXPECT_EQ(iv.size(), 8u);
    std::memcpy(c.iv, iv.data(), 8);
    c.plain.spend_secret_key = secret_from_hex(f[2]);
    c.plain.view_secret_key = secret_from_hex(f[3]);
    c.plain.multisig_keys = secrets_from_list(f[4]);
    c.encrypted.spend_secret_key = secret_from_hex(f[5]);
    c.encrypted.view_secret_key = secret_from_hex(f[6]);
    c.encrypted.multisig_keys = secrets_from_list(f[7]);
    // apply_key_stream is given only the key, so the IV has to be in the account already.
    std::memcpy(c.plain.encryption_iv, c.iv, 8);
    out.push_back(std::move(c));
  }
  EXPECT_EQ(out.size(), 3u) << "cases with 0, 1 and 3 multisig keys";
  return out;
}

// Leaves out the addresses and the IV, which may rightly differ after an encryption.
void expect_same_secrets(const nodara::account_keys& a, const nodara::account_keys& b) {
  EXPECT_EQ(hex(a.spend_secret_key.data, 32), hex(b.spend_secret_key.data, 32));
  EXPECT_EQ(hex(a.view_secret_key.data, 32), hex(b.view_secret_key.data, 32));
  EXPECT_EQ(hexes(a.multisig_keys), hexes(b.multisig_keys));
}

TEST(AccountEncryption, KeyStreamMatchesTheModel) {
  for (const key_stream_case& c : key_stream_cases()) {
    SCOPED_TRACE(c.line);
    nodara::account_keys keys = c.plain;
    keys.apply_key_stream(c.key);
    expect_same_secrets(keys, c.encrypted);
    // The stream is combined by XOR, so applying it again with the same key and IV gives back the
    // plain secrets.
    keys.apply_key_stream(c.key);
    expect_same_secrets(keys, c.plain);

    // The whole stream, as one XOR of the plain and encrypted secrets.
    const std::size_t n = 64 + 32 * c.plain.multisig_keys.size();
    const lattis::wipeable_string stream = nodara::account_keys::make_key_stream(c.key, c.iv, n);
    ASSERT_EQ(stream.size(), n);
    // Lists the secrets in stream order: spend key, view key, then the multisig keys. They are
    // pointers into `c`, which outlives them.
    std::vector<const crypto::secret_key*> plain{&c.plain.spend_secret_key, &c.plain.view_secret_key};
    std::vector<const crypto::secret_key*> encrypted{&c.encrypted.spend_secret_key, &c.encrypted.view_secret_key};
    for (std::size_t i = 0; i < c.plain.multisig_keys.size(); ++i) {
      plain.push_back(&c.plain.multisig_keys[i]);
      encrypted.push_back(&c.encrypted.multisig_keys[i]);
    }
    // Byte `at` belongs to secret at / 32, position at % 32: byte 70 is byte 6 of the first
    // multisig key. With three multisig keys the stream is 64 + 96 = 160 bytes.
    for (std::size_t at = 0; at < n; ++at)
      ASSERT_EQ(static_cast<unsigned char>(stream.data()[at]),
                plain[at / 32]->data[at % 32] ^ encrypted[at / 32]->data[at % 32])
          << "stream byte " << at;

    // The view key alone takes the bytes that cover it in the whole stream.
    for (auto view_op : {&nodara::account_keys::encrypt_view_key, &nodara::account_keys::decrypt_view_key}) {
      // Both operations start from the plain account and must give the encrypted view key, since
      // with XOR encrypting and decrypting are the same step. The view key takes stream bytes 32
      // to 63; using bytes 0 to 31 would fail here.
      nodara::account_keys view_only_switch = c.plain;
      (view_only_switch.*view_op)(c.key);
      EXPECT_EQ(hex(view_only_switch.view_secret_key.data, 32), hex(c.encrypted.view_secret_key.data, 32));
      EXPECT_EQ(hex(view_only_switch.spend_secret_key.data, 32), hex(c.plain.spend_secret_key.data, 32));
      EXPECT_EQ(hexes(view_only_switch.multisig_keys), hexes(c.plain.multisig_keys));
      EXPECT_EQ(0, std::memcmp(view_only_switch.encryption_iv, c.iv, 8)) << "the IV is not renewed";
    }
  }
}

// Draws real key pairs; the public halves of the multisig keys are dropped because the account
// keeps none for them. The IV is left as the account's constructor set it.
nodara::account_keys random_keys(std::size_t multisig_count) {
  nodara::account_keys keys;
  crypto::public_key ignored;
  crypto::generate_keys(keys.account_address.spend_public_key, keys.spend_secret_key);
  crypto::generate_keys(keys.account_address.view_public_key, keys.view_secret_key);
  keys.multisig_keys.resize(multisig_count);
  for (auto& key : keys.multisig_keys) crypto::generate_keys(ignored, key);
  return keys;
}

crypto::chacha_key random_chacha_key() {
  crypto::chacha_key key;
  crypto::generate_random_bytes_thread_safe(sizeof key.data, key.data);
  return key;
}

TEST(AccountEncryption, EncryptThenDecryptRestoresEverySecret) {
  for (std::size_t multisig_count : {0u, 2u}) {
    SCOPED_TRACE(testing::Message() << multisig_count << " multisig keys");
    const nodara::account_keys plain = random_keys(multisig_count);
    const crypto::chacha_key key = random_chacha_key();
    nodara::account_keys keys = plain;
    keys.encrypt(key);
    EXPECT_NE(0, std::memcmp(keys.encryption_iv, plain.encryption_iv, 8)) << "a new IV is drawn";
    EXPECT_NE(keys.spend_secret_key, plain.spend_secret_key);
    EXPECT_NE(keys.view_secret_key, plain.view_secret_key);
    for (std::size_t i = 0; i < multisig_count; ++i) EXPECT_NE(keys.multisig_keys[i], plain.multisig_keys[i]);
    EXPECT_EQ(keys.account_address, plain.account_address) << "public keys stay in clear";

    // Works on a copy so that `keys` can still be decrypted properly below. decrypt reports
    // nothing for a wrong key; the caller just gets other values.
    nodara::account_keys wrong = keys;
    wrong.decrypt(random_chacha_key());
    EXPECT_NE(wrong.spend_secret_key, plain.spend_secret_key) << "a wrong key gives different keys";
    EXPECT_NE(wrong.view_secret_key, plain.view_secret_key);

    keys.decrypt(key);
    expect_same_secrets(keys, plain);
  }
}

// With streams S1 and S2 the secrets become plain ^ S1 ^ S2. The first decrypt removes S2, as the
// account holds the second IV, and leaves plain ^ S1. Putting the first IV back lets the second
// decrypt remove S1.
TEST(AccountEncryption, EncryptingTwiceDrawsTwoIvsSoOneDecryptDoesNotRestore) {
  const nodara::account_keys plain = random_keys(1);
  const crypto::chacha_key key = random_chacha_key();
  nodara::account_keys keys = plain;
  keys.encrypt(key);
  // Must be saved before the second encrypt overwrites it.
  std::uint8_t first_iv[8];
  std::memcpy(first_iv, keys.encryption_iv, 8);
  keys.encrypt(key);
  EXPECT_NE(0, std::memcmp(first_iv, keys.encryption_iv, 8));
  keys.decrypt(key);
  EXPECT_NE(keys.spend_secret_key, plain.spend_secret_key);
  EXPECT_NE(keys.view_secret_key, plain.view_secret_key);
  // Only the first IV, which the account no longer holds, undoes the rest.
  std::memcpy(keys.encryption_iv, first_iv, 8);
  keys.decrypt(key);
  expect_same_secrets(keys, plain);
}

// Stands in for mlock: remembers every page a lock was asked for since the test began
// (a page that already holds a locked value, such as the multisig keys, is not asked
// for again).
struct page_record {
  // Static because the hooks are plain function pointers and carry no object.
  static inline std::set<std::uintptr_t> locked_ever;
  static int lock(const void* addr, std::size_t) {
    locked_ever.insert(reinterpret_cast<std::uintptr_t>(addr));
    return 0;
  }
  // Does not erase the page from the set, because the test looks after the call, when the stream's
  // lock is already gone.
  static int unlock(const void*, std::size_t) { return 0; }
};

// Every heap buffer freed: its address, size and whether it was all zero.
struct freed_buffer {
  std::uintptr_t address;
  std::size_t capacity;
  bool zero;
};
std::vector<freed_buffer> freed;
// Called while the buffer can still be read, so it sees what the memory holds as it is given up.
// An empty buffer counts as zero.
void note_free(const char* buffer, std::size_t capacity) {
  bool zero = true;
  for (std::size_t i = 0; i < capacity; ++i) zero = zero && buffer[i] == 0;
  freed.push_back({reinterpret_cast<std::uintptr_t>(buffer), capacity, zero});
}

class AccountEncryptionSecrets : public testing::Test {
 protected:
  // The records and hooks are shared by the whole process, so leftovers are cleared before the
  // hooks go in, and TearDown takes the hooks out for the tests that follow.
  void SetUp() override {
    page_record::locked_ever.clear();
    freed.clear();
    mlocker::set_page_lock_functions_for_test(&page_record::lock, &page_record::unlock);
    lattis::wipeable_string::set_free_observer_for_test(&note_free);
  }
  void TearDown() override {
    lattis::wipeable_string::set_free_observer_for_test(nullptr);
    mlocker::set_page_lock_functions_for_test(nullptr, nullptr);
  }

  // Rounds the start down to its page and requires every page the range touches. With 4096-byte
  // pages, 200 bytes at address 8000 end at 8200 and need pages 4096 and 8192. It relies on locks
  // being requested by page start.
  static bool was_locked(std::uintptr_t address, std::size_t size) {
    const std::uintptr_t page = mlocker::get_page_size();
    for (std::uintptr_t at = address / page * page; at < address + size; at += page)
      if (!page_record::locked_ever.count(at)) return false;
    return true;
  }
};

// Without multisig keys no locked value lives on the heap, so the stream's page is
// locked for the stream alone; with them the stream may share their page.
TEST_F(AccountEncryptionSecrets, KeyStreamsAreLockedWipedAndReleased) {
  const crypto::chacha_key key = random_chacha_key();
  const struct {
    const char* name;
    void (nodara::account_keys::*op)(const crypto::chacha_key&);
    bool whole_account;
  } ops[] = {{"encrypt", &nodara::account_keys::encrypt, true},
             {"decrypt", &nodara::account_keys::decrypt, true},
             {"encrypt_view_key", &nodara::account_keys::encrypt_view_key, false},
             {"decrypt_view_key", &nodara::account_keys::decrypt_view_key, false}};
  for (std::size_t multisig_count : {0u, 3u}) {
    for (const auto& op : ops) {
      SCOPED_TRACE(testing::Message() << op.name << " with " << multisig_count << " multisig keys");
      nodara::account_keys keys = random_keys(multisig_count);
      // A view key operation still makes 64 bytes, because its part of the stream lies behind the
      // 32 bytes for the spend key. A whole account with three multisig keys needs 160.
      const std::size_t stream_bytes = op.whole_account ? 64 + 32 * multisig_count : 64;
      // Cleared after the keys are made, so that only buffers freed by the operation are counted.
      freed.clear();
      // Taken while `keys` is alive, so its own locked secrets are in both counts and a difference
      // can only come from the operation.
      const std::size_t objects = mlocker::locked_object_count();
      (keys.*op.op)(key);
      EXPECT_EQ(mlocker::locked_object_count(), objects) << "a locked temporary outlived the call";
      // Stops the test if there is no record, since freed[0] is read next.
      ASSERT_EQ(freed.size(), 1u) << "one key stream";
      EXPECT_EQ(freed[0].capacity, stream_bytes);
      EXPECT_TRUE(freed[0].zero) << "the stream was not wiped";
      EXPECT_TRUE(was_locked(freed[0].address, freed[0].capacity)) << "the stream was not in locked pages";
    }
  }

  // The stream handed out whole is the caller's; it is wiped when it goes.
  freed.clear();
  // The braces below end the stream's life before the check; without them nothing would have been
  // freed yet.
  const std::uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  { const auto stream = nodara::account_keys::make_key_stream(key, iv, 96); }
  ASSERT_EQ(freed.size(), 1u);
  EXPECT_TRUE(freed[0].zero);
}

}  // namespace
