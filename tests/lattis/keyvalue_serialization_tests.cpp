// Structures through their key maps: every storage form in both directions,
// optional keys, absent keys, blobs of the wrong size and refused kinds.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <list>
#include <string>
#include <typeinfo>
#include <vector>

#include "hex.h"
#include "lattis/portable_storage_fixtures.h"
#include "serialization/keyvalue_serialization.h"
#include "support/log_capture.h"

namespace {

using lattis::serialization::array_entry_t;
using lattis::serialization::hsection;
using lattis::serialization::kv_serializable;
using lattis::serialization::portable_storage;
using lattis::serialization::section;
using lattis::serialization::storage_entry;

// A fixed-size plain value, as hashes are.
struct hash32 {
  // The blob forms carry these bytes as they lie, so the type has to stay trivially copyable and
  // free of padding. Its size, 32, is the number that the size messages below quote.
  unsigned char data[32];
};
// The == of std::vector<hash32> relies on this operator too, which is how expect_same compares
// whole hash lists.
bool operator==(const hash32& a, const hash32& b) { return std::equal(a.data, a.data + 32, b.data); }

hash32 hash_of(unsigned char fill) {
  hash32 h;
  std::fill(h.data, h.data + 32, fill);
  return h;
}

struct inner : kv_serializable<inner> {
  std::uint64_t n = 0;
  std::string s;
  std::uint32_t opt = 0;
  // Self is a template parameter so that one map can serve a const object, as in original.store(),
  // and a mutable one being loaded.
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("n", self.n);
    walk.field("s", self.s);
    // The third argument is the key's default: a store leaves the key out when the member equals
    // it, and a load that finds no key sets the member to it.
    walk.field("opt", self.opt, std::uint32_t{0});
  }
};

struct sample : kv_serializable<sample> {
  bool flag = false;  // optional, default true
  std::uint64_t height = 0;
  std::int64_t delta = 0;
  std::string text;
  hash32 id{};
  std::vector<std::uint64_t> values;
  std::vector<std::string> names;
  std::vector<hash32> hashes;
  // A list is not contiguous, so its blob cannot be taken as one block of memory the way a
  // vector's can.
  std::list<std::uint64_t> weights;
  inner child;
  std::vector<inner> children;
  // Holds an entry of whichever kind it was given; unlike the typed members, it expects no
  // particular kind.
  storage_entry raw;
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    // The key's default, true, is the opposite of the member's initializer. A default-constructed
    // sample therefore writes its flag, and loading a document without the key turns false into
    // true.
    walk.field("flag", self.flag, true);
    walk.field("height", self.height);
    walk.field("delta", self.delta);
    walk.field("text", self.text);
    // blob() stores the value's raw bytes as one string entry, so a stored hash is a 32-character
    // string and not a section.
    walk.blob("id", self.id);
    walk.field("values", self.values);
    walk.field("names", self.names);
    walk.blobs("hashes", self.hashes);
    // Same element type as values, but packed into a single string of 8 bytes per element, where
    // field() makes an array entry.
    walk.blobs("weights", self.weights);
    walk.field("child", self.child);
    walk.field("children", self.children);
    walk.field("raw", self.raw);
  }
};

// An RPC-side structure logs its failed loads elsewhere.
struct rpc_like : kv_serializable<rpc_like> {
  // Names the category under which a failed load of this structure is logged;
  // FailedLoadsLogUnderTheStructuresCategory depends on it.
  static constexpr const char* kv_log_category = "net.http";
  std::uint8_t small = 0;
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("small", self.small);
  }
};

// The values are picked so that a member lost on the way shows up. Even flag = false does this:
// were it not written, the load would set it to its default, true.
sample filled() {
  sample s;
  s.flag = false;
  s.height = 1234567890123;
  s.delta = -42;
  // The explicit length keeps the embedded zero byte; built from the bare literal, the string
  // would end after "t".
  s.text = std::string("t\0x", 3);
  s.id = hash_of(0xab);
  // The last value is 2^64 - 1, which no signed 64-bit path could carry unchanged.
  s.values = {1, 2, 18446744073709551615u};
  s.names = {"a", "", "c"};
  s.hashes = {hash_of(1), hash_of(2)};
  // 0x0102 has two different non-zero bytes, so the stored blob reveals the byte order.
  s.weights = {1, 0x0102};
  s.child.n = 7;
  s.child.s = "seven";
  for (std::uint64_t i = 0; i < 3; ++i) {
    inner element;
    element.n = i;
    element.s = std::to_string(i);
    // The first element's opt is 0, its default, and is left out, while the other two are written:
    // one array covers both cases.
    element.opt = static_cast<std::uint32_t>(i);
    s.children.push_back(element);
  }
  // The kind is spelled out because a bare -7 is an int; the round trip must bring back exactly
  // this 16-bit kind.
  s.raw = storage_entry(std::in_place_type<std::int16_t>, -7);
  return s;
}

void expect_same(const sample& a, const sample& b) {
  EXPECT_EQ(a.flag, b.flag);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.delta, b.delta);
  EXPECT_EQ(a.text, b.text);
  EXPECT_TRUE(a.id == b.id);
  EXPECT_EQ(a.values, b.values);
  EXPECT_EQ(a.names, b.names);
  EXPECT_TRUE(a.hashes == b.hashes);
  EXPECT_EQ(a.weights, b.weights);
  EXPECT_EQ(a.child.n, b.child.n);
  EXPECT_EQ(a.child.s, b.child.s);
  // A failed ASSERT leaves this helper before the loop can index past the shorter vector, but the
  // calling test carries on.
  ASSERT_EQ(a.children.size(), b.children.size());
  for (std::size_t i = 0; i < a.children.size(); ++i) {
    EXPECT_EQ(a.children[i].n, b.children[i].n);
    EXPECT_EQ(a.children[i].s, b.children[i].s);
    EXPECT_EQ(a.children[i].opt, b.children[i].opt);
  }
  EXPECT_TRUE(a.raw == b.raw);
}

TEST(KeyValueSerialization, EveryFormThroughBothForms) {
  const sample original = filled();
  portable_storage storage;
  ASSERT_TRUE(original.store(storage));

  // The stored kinds follow the members' types.
  const auto& entries = storage.root().m_entries_by_name;
  EXPECT_TRUE(std::holds_alternative<std::uint64_t>(entries.at("height")));
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(entries.at("delta")));
  EXPECT_EQ(std::get<std::string>(entries.at("id")), std::string(32, '\xab'));
  // Each weight takes 8 bytes, lowest byte first: 1 gives 01 and seven zero bytes, 0x0102 gives 02
  // 01 and six zero bytes.
  EXPECT_EQ(lattis::hex::encode_string(lattis::strspan(std::get<std::string>(entries.at("weights")))),
            "01000000000000000201000000000000");
  EXPECT_EQ(std::get<std::string>(entries.at("hashes")), std::string(32, '\x01') + std::string(32, '\x02'));
  EXPECT_TRUE(std::holds_alternative<section>(entries.at("child")));
  EXPECT_TRUE(std::holds_alternative<std::int16_t>(entries.at("raw")));

  // Through the binary form, and through JSON for what JSON keeps.
  portable_storage binary;
  ASSERT_TRUE(binary.load_from_binary(lattis::strspan(ps_test::stored_bytes(storage))));
  sample loaded;
  ASSERT_TRUE(loaded.load(binary));
  expect_same(loaded, original);

  // Children come back in order.
  ASSERT_EQ(loaded.children.size(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i) EXPECT_EQ(loaded.children[i].n, i);
}

TEST(KeyValueSerialization, EmptyContainersAndOptionalKeys) {
  sample empty;  // flag false: written; everything else empty or zero
  // Now equal to the key's default, so the store has to leave the key out.
  empty.flag = true;
  portable_storage storage;
  ASSERT_TRUE(empty.store(storage));
  const auto& entries = storage.root().m_entries_by_name;
  for (const char* absent : {"flag", "values", "names", "hashes", "weights", "children"})
    EXPECT_EQ(entries.count(absent), 0u) << absent;
  // Plain entries are written whatever their value; an empty child section too.
  for (const char* present : {"height", "delta", "text", "id", "child", "raw"})
    EXPECT_EQ(entries.count(present), 1u) << present;
  // The rule for optional keys holds inside nested structures as well: the child section exists,
  // but without its opt.
  EXPECT_EQ(std::get<section>(entries.at("child")).m_entries_by_name.count("opt"), 0u);

  sample loaded;
  loaded.values = {9};  // containers are cleared by loading
  ASSERT_TRUE(loaded.load(storage));
  EXPECT_TRUE(loaded.flag);  // absent optional: its default
  EXPECT_TRUE(loaded.values.empty());
  EXPECT_TRUE(loaded.children.empty());

  sample not_default;
  // False is written because it differs from the key's default; whether a value is zero or false
  // plays no part.
  not_default.flag = false;
  portable_storage written;
  not_default.store(written);
  EXPECT_EQ(written.root().m_entries_by_name.count("flag"), 1u);
}

TEST(KeyValueSerialization, AbsentKeysLeaveMembers) {
  portable_storage storage;  // empty document
  // Starting from filled members tells "left alone" apart from "reset", which a fresh sample could
  // not show.
  sample loaded = filled();
  const sample before = filled();
  ASSERT_TRUE(loaded.load(storage));
  // Only containers are cleared and optional keys defaulted.
  EXPECT_EQ(loaded.height, before.height);
  EXPECT_EQ(loaded.text, before.text);
  EXPECT_TRUE(loaded.id == before.id);
  EXPECT_EQ(loaded.child.s, before.child.s);
  EXPECT_TRUE(loaded.raw == before.raw);
  EXPECT_TRUE(loaded.values.empty());
  EXPECT_TRUE(loaded.hashes.empty());
  // filled() had set this to false, so true can come from nowhere but the key's default.
  EXPECT_TRUE(loaded.flag);
}

TEST(KeyValueSerialization, WrongBlobSizesFailOnlyTheirMember) {
  struct Case {
    const char* name;
    const char* key;
    std::string bytes;
    std::string line;
  };
  // Type names are taken from typeid because they vary between compilers. The literal "m" in the
  // weight case is the Itanium ABI's name for unsigned long, so that text fits platforms where
  // std::uint64_t is that type.
  const std::string hash_name = typeid(hash32).name();
  // A single blob must match its type's size exactly, while a blob list needs a multiple of the
  // element size: 33 % 32 leaves 1 and 7 % 8 leaves 7, so both lists are refused. The odd wording
  // is matched literally.
  const Case cases[] = {
      {"31-byte hash", "id", std::string(31, 'x'),
       "unserialize_t_val_as_blob: size of " + hash_name + " = 32, but stored blod size = 31, value name = id"},
      {"33-byte hash", "id", std::string(33, 'x'), "= 32, but stored blod size = 33, value name = id"},
      {"33-byte hash list", "hashes", std::string(33, 'x'),
       "size in blob 33 not have not zero modulo for sizeof(value_type) = 32, type " + hash_name},
      {"7-byte weight list", "weights", std::string(7, 'x'),
       "size in blob 7 not have not zero modulo for sizeof(value_type) = 8, type m"},
  };
  for (const Case& c : cases) {
    // A capture per case, so that a message from an earlier row cannot satisfy a later one.
    test_support::log_capture log;
    portable_storage storage;
    storage.set_value(c.key, std::string(c.bytes), nullptr);
    storage.set_value("height", std::uint64_t{5}, nullptr);
    sample loaded;
    // A non-zero fill, so that both an overwrite and a reset to zeros would be noticed.
    loaded.id = hash_of(0x11);
    // A wrong blob size is logged but does not fail the load, unlike the wrong kinds in
    // RefusedKindsFailTheLoad.
    EXPECT_TRUE(loaded.load(storage)) << c.name;
    EXPECT_TRUE(log.contains(c.line)) << c.name << "\n" << log.text();
    EXPECT_TRUE(loaded.id == hash_of(0x11)) << c.name;
    // Thirty-three bytes would hold one whole hash, yet nothing is kept: a blob of uneven size is
    // dropped entirely.
    EXPECT_TRUE(loaded.hashes.empty());
    EXPECT_TRUE(loaded.weights.empty());
    EXPECT_EQ(loaded.height, 5u) << c.name;  // the rest of the load goes on
  }

  // An empty string is an empty list.
  portable_storage storage;
  storage.set_value("hashes", std::string(), nullptr);
  sample loaded;
  // Filled beforehand, so that the empty result proves the load cleared it.
  loaded.hashes = {hash_of(3)};
  ASSERT_TRUE(loaded.load(storage));
  EXPECT_TRUE(loaded.hashes.empty());
}

TEST(KeyValueSerialization, RefusedKindsFailTheLoad) {
  struct Case {
    const char* name;
    std::function<void(portable_storage&)> fill;
    std::string text;
  };
  const std::string string_name = typeid(std::string).name();
  // In the conversion texts the stored kind follows "from" and the expected one follows "to". For
  // the blob member the expected kind is std::string, not hash32, since blobs are stored as
  // strings.
  const Case cases[] = {
      {"integers into strings", [](portable_storage& s) { s.insert_first_value("names", std::uint64_t{1}, nullptr); },
       "Exception on unserializing: WRONG DATA CONVERSION: from type=m to type " + string_name},
      {"blob stored as a number", [](portable_storage& s) { s.set_value("id", std::uint64_t{1}, nullptr); },
       "Exception on unserializing: WRONG DATA CONVERSION: from type=m to type " + string_name},
      {"negative height", [](portable_storage& s) { s.set_value("height", std::int64_t{-1}, nullptr); },
       "Exception on unserializing: unexpected int value with signed storage value less than 0"},
      {"height as text", [](portable_storage& s) { s.set_value("height", std::string("12x"), nullptr); },
       "Exception on unserializing: WRONG DATA CONVERSION: from type=" + string_name + " to type m"},
      {"deep in an array of objects",
       [](portable_storage& s) {
         hsection child = nullptr;
         lattis::serialization::harray a = s.insert_first_section("children", child, nullptr);
         // The handle moves on to the second element, so the bad value lies behind a first one
         // that loads, and the error has to travel out of the array to fail the outer load.
         s.insert_next_section(a, child);
         s.set_value("n", -1.5, child);
       },
       "Exception on unserializing: WRONG DATA CONVERSION: from type=d to type m"},
      {"sections into strings",
       [](portable_storage& s) {
         hsection child = nullptr;
         s.insert_first_section("names", child, nullptr);
       },
       "Exception on unserializing: WRONG DATA CONVERSION: from type=" +
           std::string(typeid(section).name()) + " to type " + string_name},
  };
  for (const Case& c : cases) {
    test_support::log_capture log;
    portable_storage storage;
    c.fill(storage);
    sample loaded;
    EXPECT_FALSE(loaded.load(storage)) << c.name;
    EXPECT_TRUE(log.contains(c.text)) << c.name << "\n" << log.text();
  }

  // A string where the text of a child section is expected: quietly ignored.
  test_support::log_capture log;
  portable_storage storage;
  storage.set_value("child", std::string("not an object"), nullptr);
  sample loaded;
  // Differs from the initial 0, so that a child reset by the load would show.
  loaded.child.n = 3;
  EXPECT_TRUE(loaded.load(storage));
  EXPECT_EQ(loaded.child.n, 3u);
  EXPECT_TRUE(log.text().empty()) << log.text();
}

TEST(KeyValueSerialization, FailedLoadsLogUnderTheStructuresCategory) {
  for (const bool admitted : {true, false}) {
    test_support::log_capture log;
    // The two rule sets mirror each other. The first admits errors from net.http alone, the second
    // admits them from other categories but not from net.http; seeing the message under the first
    // and missing it under the second pins the category.
    mlog_set_log(admitted ? "*:FATAL,net.http:ERROR" : "*:ERROR,net.http:FATAL,net:FATAL");
    portable_storage storage;
    // One more than std::uint8_t can hold, 255, so the narrowing must be refused rather than wrap
    // to 0.
    storage.set_value("small", std::uint64_t{256}, nullptr);
    rpc_like loaded;
    EXPECT_FALSE(loaded.load(storage));
    EXPECT_EQ(log.contains("Exception on unserializing: uint value overhead"), admitted) << log.text();
  }
}

TEST(KeyValueSerialization, StoringOverExistingEntries) {
  portable_storage storage;
  // A section under the child's name is reused: what this store skips stays.
  hsection child = storage.open_section("child", nullptr, true);
  storage.set_value("opt", std::uint32_t{9}, child);
  // inner's key map has no such key, so a store never touches it.
  storage.set_value("stale", true, child);
  // A number under the list's name, and an array of sections with 5 elements.
  storage.set_value("raw", std::uint64_t{1}, nullptr);
  hsection element = nullptr;
  lattis::serialization::harray list = storage.insert_first_section("children", element, nullptr);
  // With the first insert this makes five elements, more than the three stored below, so leftovers
  // or appending would show in the count.
  for (int i = 0; i < 4; ++i) storage.insert_next_section(list, element);

  sample s = filled();
  // At its default, opt is skipped by the store and does not erase the 9 already there. Loading
  // this storage would therefore give 9, not 0; store into a fresh storage where that matters.
  s.child.opt = 0;
  ASSERT_TRUE(s.store(storage));
  const section& stored_child = std::get<section>(storage.root().m_entries_by_name.at("child"));
  EXPECT_EQ(stored_child.m_entries_by_name.count("stale"), 1u);
  EXPECT_EQ(std::get<std::uint32_t>(stored_child.m_entries_by_name.at("opt")), 9u);
  EXPECT_EQ(std::get<array_entry_t<section>>(std::get<lattis::serialization::array_entry>(
                                                 storage.root().m_entries_by_name.at("children")))
                .m_values.size(),
            3u);
  EXPECT_TRUE(std::holds_alternative<std::int16_t>(storage.root().m_entries_by_name.at("raw")));

  // A nested structure over a number replaces it.
  portable_storage over_number;
  // A number cannot be opened as a section, so the reuse seen above does not apply here.
  over_number.set_value("child", std::uint64_t{5}, nullptr);
  s.store(over_number);
  EXPECT_TRUE(std::holds_alternative<section>(over_number.root().m_entries_by_name.at("child")));

  // The store forms report their results.
  test_support::log_capture log;
  portable_storage plain;
  // An empty key name is refused by the return value alone, without a log line.
  EXPECT_FALSE(lattis::serialization::serialize_t_val(std::uint64_t{1}, plain, nullptr, ""));
  // Has to be checked before the container call with an empty name below, which does log.
  EXPECT_TRUE(log.text().empty());
  EXPECT_TRUE(lattis::serialization::serialize_t_val(std::string("x"), plain, nullptr, "k"));
  std::vector<inner> none;
  // Success with nothing written: an empty container is represented by its absent key.
  EXPECT_TRUE(lattis::serialization::serialize_stl_container_t_obj(none, plain, nullptr, "list"));
  EXPECT_EQ(plain.root().m_entries_by_name.count("list"), 0u);
  std::vector<inner> some(1);
  EXPECT_FALSE(lattis::serialization::serialize_stl_container_t_obj(some, plain, nullptr, ""));
  // The message ends in a space because the name printed after it is empty.
  EXPECT_TRUE(log.contains("failed to insert first section with section name "));
}

}  // namespace
