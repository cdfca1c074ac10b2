// The binary form: byte fixtures written by hand from the layout, the
// refusals of the reader with their texts, its budgets, its nesting limit and
// what it allocates for input that lies about its sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "byte_slice.h"
#include "hex.h"
#include "lattis/portable_storage_fixtures.h"
#include "storages/portable_storage_from_bin.h"
#include "storages/portable_storage_from_bin_direct.h"
#include "storages/portable_storage_to_bin.h"
#include "storages/portable_storage_to_bin_direct.h"
#include "support/allocation_meter.h"
#include "support/log_capture.h"

TEST_SUPPORT_DEFINE_ALLOCATION_METER

namespace {

using lattis::serialization::array_entry;
using lattis::serialization::array_entry_t;
using lattis::serialization::hsection;
using lattis::serialization::portable_storage;
using lattis::serialization::section;
using lattis::serialization::storage_entry;
using ps_test::document;
using ps_test::load;
using ps_test::stored_hex;

// A name of `length` bytes as hex, its length byte first.
std::string name_hex(std::size_t length, char fill = 'n') {
  // The length goes out as one plain byte, not as a varint, so 255 is the longest name this helper
  // can spell; 256 would wrap to 00. For example, name_hex(2) gives "026e6e". Each temporary
  // string lives until its encode_string call returns, so the data() pointers stay valid.
  std::string out = lattis::hex::encode_string(std::string(1, static_cast<char>(length)).data(), 1);
  return out + lattis::hex::encode_string(std::string(length, fill).data(), length);
}

TEST(PortableStorageBinary, WrittenBytesFollowTheLayout) {
  portable_storage empty;
  // Nine header bytes are followed by the root's entry count, a varint 0 written as one zero byte.
  EXPECT_EQ(stored_hex(empty), ps_test::canonical_hex("01 11 01 01 01 01 02 01 01 00"));

  portable_storage one;
  ASSERT_TRUE(one.set_value("a", std::uint64_t{1}, nullptr));
  // After the header, 04 is the entry count 1 shifted left by two with width code 0, 01 61 is the
  // name with its length byte, and 05 is the type code of an unsigned 64-bit number. The value
  // follows low byte first.
  EXPECT_EQ(stored_hex(one), ps_test::canonical_hex("01 11 01 01 01 01 02 01 01 04 01 61 05 01 00 00 00 00 00 00 00"));

  // Every kind once, names chosen so that the name order is the table's.
  portable_storage all;
  // Type codes 01 to 04 are the signed widths from 64 down to 8 bits, and 05 to 08 the unsigned
  // ones in the same order. Negative values are two's complement, low byte first, so -2 becomes fe
  // followed by seven ff.
  all.set_value("a", std::int64_t{-2}, nullptr);
  all.set_value("b", std::int32_t{-3}, nullptr);
  all.set_value("c", std::int16_t{-4}, nullptr);
  all.set_value("d", std::int8_t{-5}, nullptr);
  // Eight different bytes make the byte order visible: the high byte 01 is written last.
  all.set_value("e", std::uint64_t{0x0102030405060708}, nullptr);
  all.set_value("f", std::uint32_t{0x01020304}, nullptr);
  all.set_value("g", std::uint16_t{0x0102}, nullptr);
  all.set_value("h", std::uint8_t{0xFF}, nullptr);
  // A double is stored as its eight IEEE 754 bytes, low byte first: 1.0 is 0x3FF0000000000000 and
  // so ends in f0 3f.
  all.set_value("i", 1.0, nullptr);
  all.set_value("j", std::string("xy"), nullptr);
  all.set_value("k", true, nullptr);
  // A section's body has the same shape as the root's: an entry count, then the entries. Here 0c
  // is the type, 04 the count 1, and 01 7a 0b 00 the entry z = false.
  hsection child = all.open_section("l", nullptr, true);
  all.set_value("z", false, child);
  // An array sets the high bit of its element's type code, so 07 becomes 87. The code is written
  // once, then the count, then bare elements.
  all.insert_first_value("m", std::uint16_t{7}, nullptr);
  // insert_first_value returns the array handle that insert_next_value appends to. Two elements
  // give the count 08; "p" is 04 70 and the empty string is a lone 00.
  all.insert_next_value(all.insert_first_value("n", std::string("p"), nullptr), std::string());
  hsection element = nullptr;
  // The new array already holds one empty section, hence the count 04 and then 00, the entry count
  // of that section.
  all.insert_first_section("o", element, nullptr);
  all.insert_first_value("q", false, nullptr);
  // The root has 16 entries, and 16 << 2 is 0x40, the byte after the header. Adding an entry above
  // means changing this count too.
  EXPECT_EQ(stored_hex(all), ps_test::canonical_hex("01 11 01 01 01 01 02 01 01 40"
                                    "01 61 01 fe ff ff ff ff ff ff ff"
                                    "01 62 02 fd ff ff ff"
                                    "01 63 03 fc ff"
                                    "01 64 04 fb"
                                    "01 65 05 08 07 06 05 04 03 02 01"
                                    "01 66 06 04 03 02 01"
                                    "01 67 07 02 01"
                                    "01 68 08 ff"
                                    "01 69 09 00 00 00 00 00 00 f0 3f"
                                    "01 6a 0a 08 78 79"
                                    "01 6b 0b 01"
                                    "01 6c 0c 04 01 7a 0b 00"
                                    "01 6d 87 04 07 00"
                                    "01 6e 8a 08 04 70 00"
                                    "01 6f 8c 04 00"
                                    "01 71 8b 04 00"));
}

// The pieces that write the form straight from values give the document
// writer's bytes: a boolean, a string in two parts, arrays of numbers, of
// strings (in parts, one empty) and of sections, widths past one byte.
TEST(PortableStorageBinary, DirectPiecesWriteTheDocumentWritersBytes) {
  namespace ps = lattis::serialization;
  // With "xy" in front the string is 72 bytes long, more than the 63 that a one-byte varint can
  // carry. Its length is therefore written in two bytes: 72 << 2 | 1 is 0x0121, stored as 21 01.
  const std::string long_text(70, 't');
  portable_storage doc;
  doc.set_value("a", true, nullptr);
  doc.set_value("b", std::string("xy") + long_text, nullptr);
  auto numbers = doc.insert_first_value("c", std::uint64_t{1}, nullptr);
  // This value needs more than 32 bits, so a piece that narrowed its numbers would write zero here
  // and the comparison would fail.
  doc.insert_next_value(numbers, std::uint64_t{1} << 40);
  auto texts = doc.insert_first_value("d", std::string("pq"), nullptr);
  doc.insert_next_value(texts, std::string());
  hsection element = nullptr;
  doc.insert_first_section("e", element, nullptr);
  doc.set_value("z", false, element);

  const std::uint64_t values[] = {1, std::uint64_t{1} << 40};
  lattis::byte_stream direct;
  ps::pack_document_header(direct);
  // The direct pieces do not count for the caller: this 5 has to match the five named fields a to
  // e written below. The fields also have to come in name order, because that is the order the
  // document writer uses.
  ps::pack_varint(direct, 5);
  ps::pack_named_bool(direct, "a", true);
  const std::string head = "xy";
  ps::pack_named_string(direct, "b", head.data(), head.size(), long_text.data(), long_text.size());
  ps::pack_named_numbers<std::uint64_t>(direct, "c", 2, [&](std::size_t i) { return values[i]; });
  // This writes the name, the element type and the count, but no elements. Exactly two string
  // values have to follow, or the bytes after them would be read as something else.
  ps::pack_named_array(direct, "d", ps::SERIALIZE_TYPE_STRING, 2);
  ps::pack_string_value(direct, "p", 1, "q", 1);
  // A null pointer with length 0 stands for the empty string, so the piece must write a single 00
  // and nothing more.
  ps::pack_string_value(direct, nullptr, 0);
  ps::pack_named_section_array(direct, "e", 1);
  // Elements of a section array carry no name or type of their own, so the one section starts
  // directly with its entry count, here 1 for z.
  ps::pack_varint(direct, 1);
  ps::pack_named_bool(direct, "z", false);
  EXPECT_EQ(lattis::hex::encode_string(direct.data(), direct.size()), stored_hex(doc));
}

TEST(PortableStorageBinary, EveryKindSurvivesStoreAndLoad) {
  portable_storage original;
  original.set_value("u64", std::uint64_t{18446744073709551615u}, nullptr);
  // The minimum is spelled as a subtraction because the literal 9223372036854775808 does not fit a
  // signed 64-bit type.
  original.set_value("i64", std::int64_t{-9223372036854775807 - 1}, nullptr);
  // Negative zero compares equal to zero, so a lost sign shows up in the byte comparison below and
  // not in a comparison of values.
  original.set_value("d", -0.0, nullptr);
  // The explicit length 2 keeps the leading zero byte; built from the bare literal, the string
  // would end before it and be empty.
  original.set_value("s", std::string("\0\xff", 2), nullptr);
  hsection child = original.open_section("obj", nullptr, true);
  original.insert_first_value("bools", true, child);
  hsection element = nullptr;
  lattis::serialization::harray sections = original.insert_first_section("list", element, child);
  // x has to be set before the next call, which points element at the second section. That one
  // stays empty, so the array mixes a filled and an empty section.
  original.set_value("x", std::int8_t{-128}, element);
  original.insert_next_section(sections, element);
  // An array of arrays is written, and an empty one reads back.
  array_entry nested(std::in_place_type<array_entry_t<array_entry>>);
  // The nested array has to stay empty for the load below to succeed: the reader refuses an array
  // of arrays as soon as it has an element.
  original.insert_new_entry_get_storage_entry("aa", nullptr, storage_entry(nested));

  const std::string bytes = ps_test::stored_bytes(original);
  portable_storage copy;
  ASSERT_TRUE(copy.load_from_binary(lattis::strspan(bytes)));
  // Comparing stored bytes covers names, type codes and the exact bits of every value at once.
  EXPECT_EQ(ps_test::stored_bytes(copy), bytes);
  EXPECT_EQ(ps_test::json_of(copy), ps_test::json_of(original));
}

TEST(PortableStorageBinary, VarintWidths) {
  // A varint holds its width in the low two bits of the first byte: code 0, 1, 2 or 3 for 1, 2, 4
  // or 8 bytes. The value sits above them, low byte first.
  struct Case {
    std::size_t value;
    const char* bytes;
  };
  // The rows come in pairs around each change of width. 63 << 2 is fc and still fits one byte; 64
  // << 2 | 1 is 0x0101 and needs two; 16384 << 2 | 2 is 0x00010002 and needs four.
  const Case cases[] = {
      {0, "00"},
      {63, "fc"},
      {64, "0101"},
      {16383, "fdff"},
      {16384, "02000100"},
      {1073741823, "feffffff"},
      {1073741824, "0300000001000000"},
      {4611686018427387903u, "ffffffffffffffff"},
  };
  for (const Case& c : cases) {
    lattis::byte_stream stream;
    const std::size_t written = lattis::serialization::pack_varint(stream, c.value);
    EXPECT_EQ(lattis::hex::encode_string(stream.data(), stream.size()), c.bytes) << c.value;
    EXPECT_EQ(written, stream.size());
  }

  test_support::log_capture log;
  lattis::byte_stream stream;
  // Two of the 64 bits hold the width code, so 2^62 is the first value that no width can carry.
  // The writer logs it and throws.
  EXPECT_THROW(lattis::serialization::pack_varint(stream, std::size_t{1} << 62), std::runtime_error);
  EXPECT_TRUE(log.contains("failed to pack varint - too big amount = 4611686018427387904"));

  // The reader takes any width for any value: an empty root counted in eight bytes.
  portable_storage storage;
  EXPECT_TRUE(load(storage, document("03 00 00 00 00 00 00 00")));
  EXPECT_TRUE(storage.root().m_entries_by_name.empty());
  // A one-byte string length spelled in four bytes.
  ASSERT_TRUE(load(storage, document("04 01 73 0a 06 00 00 00 61")));
  // In the body above, 06 00 00 00 is 1 << 2 | 2: width code 2 for four bytes, value 1. The string
  // is therefore the single byte 61.
  std::string s;
  ASSERT_TRUE(storage.get_value("s", s, nullptr));
  EXPECT_EQ(s, "a");
}

TEST(PortableStorageBinary, NameLengths) {
  test_support::log_capture log;
  portable_storage storage;
  // 254 bytes is the longest name the writer accepts, although the length byte could express 255.
  ASSERT_TRUE(storage.set_value(std::string(254, 'n'), true, nullptr));
  lattis::byte_stream stream;
  EXPECT_TRUE(storage.store_to_binary(stream));

  // The 254-byte name is still in the document, so one bad name makes the whole store fail. The
  // caller sees false and a logged message; the exception does not leave store_to_binary.
  ASSERT_TRUE(storage.set_value(std::string(255, 'n'), true, nullptr));
  lattis::byte_stream refused;
  EXPECT_FALSE(storage.store_to_binary(refused));
  EXPECT_TRUE(log.contains("storage_entry_name is too long: 255, val: nnnn"));
  EXPECT_TRUE(log.contains("Exception at [portable_storage::store_to_binary], what=storage_entry_name is too long"));

  // The reader accepts what the writer refuses.
  portable_storage read;
  ASSERT_TRUE(load(read, document("04 " + name_hex(255) + " 0b 01")));
  bool flag = false;
  EXPECT_TRUE(read.get_value(std::string(255, 'n'), flag, nullptr));
  EXPECT_TRUE(flag);
}

TEST(PortableStorageBinary, HeaderChecks) {
  struct Case {
    std::string bytes;
    const char* line;
  };
  // The rows also fix the order of the checks. Fewer than nine bytes are refused first, then a
  // wrong signature, then a wrong version: the row with both 03 in the signature and version 02
  // reports the signature. Nine correct bytes pass all three and fail at the missing entry count.
  // The version is printed as a character, so byte 31 appears as 1.
  const Case cases[] = {
      {"01 11 01 01 01 01 02 01", "portable_storage: wrong binary format, packet size = 8 less than expected "
                                  "sizeof(storage_block_header)=9"},
      {"", "packet size = 0 less than expected"},
      {"01 11 01 01 01 01 02 01 01", "Exception at [portable_storage::load_from_binary], what=throwable_buffer_reader: sz==0"},
      {"01 11 01 01 01 01 02 01 02 00", "portable_storage: wrong binary format - unknown format ver = \\x02"},
      {"01 11 01 01 01 01 02 01 31 00", "unknown format ver = 1"},
      {"01 11 01 01 01 01 03 01 02 00", "portable_storage: wrong binary format - signature mismatch"},
      {"02 11 01 01 01 01 02 01 01 00", "portable_storage: wrong binary format - signature mismatch"},
  };
  for (const Case& c : cases) {
    test_support::log_capture log;
    portable_storage storage;
    // An entry is put in first so that the check at the end of the loop can tell a cleared
    // document from one that was never filled.
    storage.set_value("old", true, nullptr);
    EXPECT_FALSE(load(storage, ps_test::bytes_of(c.bytes))) << c.bytes;
    EXPECT_TRUE(log.contains(c.line)) << c.bytes << "\n" << log.text();
    // Loading discards what the document held, even when the header is refused.
    EXPECT_TRUE(storage.root().m_entries_by_name.empty()) << c.bytes;
  }
}

// Each refusal of the reader, its text, and that the entries complete before
// it stay in the root.
TEST(PortableStorageBinary, ReaderRefusals) {
  // The body is what follows the header, starting with the root's entry count. The text has to
  // match from the first character of the exception's message, so its leading spaces matter.
  struct Case {
    const char* name;
    std::string body;
    const char* text;
  };
  // Type codes are printed as characters where they are printable, so 0x41 appears as A, and the
  // array bit is removed first, so 80 is reported as \x00. String lengths meet a fixed cap before
  // the bytes left are looked at: 03 50 d6 dc 01 is 2000000000 << 2 | 3 and hits the cap, while
  // one less gets through to the remaining-length check. In the row with a count past the bytes,
  // 0c announces three 8-byte numbers, which need 24 bytes, and fewer follow.
  const Case cases[] = {
      {"truncated count", "01", " attempt to read 2 bytes from buffer with 1 bytes remained"},
      {"missing name", "04", " attempt to read 1 bytes from buffer with 0 bytes remained"},
      {"missing count", "04 01 61 0c", "empty buff, expected place for varint"},
      {"empty name", "04 00 05", "Section name is missing"},
      {"name past the end", "04 05 61", " attempt to read 5 bytes from buffer with 1 bytes remained"},
      {"truncated number", "04 01 61 05 01 02", " attempt to read 8 bytes from buffer with 2 bytes remained"},
      {"missing type", "04 01 61", " attempt to read 1 bytes from buffer with 0 bytes remained"},
      {"type 0", "04 01 61 00", "unknown entry_type code = \\x00"},
      {"type 0x0e", "04 01 61 0e", "unknown entry_type code = \\x0e"},
      {"type 0x7f", "04 01 61 7f", "unknown entry_type code = \\x7f"},
      {"type 0x41", "04 01 61 41", "unknown entry_type code = A"},
      {"flag alone", "04 01 61 80 00", "unknown entry_type code = \\x00"},
      {"flagged 0x0e", "04 01 61 8e 00", "unknown entry_type code = \\x0e"},
      {"bool 2", "04 01 61 0b 02", "Invalid bool value \\x02"},
      {"bool element 2", "04 01 61 8b 04 02", "Invalid bool value \\x02"},
      {"code 13 without flag", "04 01 61 0d 05", "wrong type sequenses"},
      {"array of arrays", "04 01 61 8d 04 85 00", "Reading array entry is not supported"},
      {"count past the bytes", "04 01 61 85 0c 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
       "Size sanity check failed"},
      {"string past the end", "04 01 61 0a 0c 61 61", "string len count value 3 goes out of remain storage len 2"},
      {"huge string", "04 01 61 0a 03 50 d6 dc 01 00 00 00", "to big string len value in storage: 2000000000"},
      {"string just below the cap", "04 01 61 0a ff 4f d6 dc 01 00 00 00 00",
       "string len count value 1999999999 goes out of remain storage len 1"},
      {"duplicate key", "08 01 61 0b 01 01 61 0b 00", "duplicate key: a"},
      {"duplicate key escaped", "08 02 0a 41 0b 01 02 0a 41 0b 00", "duplicate key: \\x0aA"},
      {"varint cut short", "04 01 61 0a 01", " attempt to read 2 bytes from buffer with 1 bytes remained"},
  };
  for (const Case& c : cases) {
    test_support::log_capture log;
    portable_storage storage;
    EXPECT_FALSE(load(storage, document(c.body))) << c.name;
    EXPECT_TRUE(log.contains(std::string("Exception at [portable_storage::load_from_binary], what=") + c.text))
        << c.name << "\n" << log.text();
  }

  // Entries read before the failure stay.
  portable_storage storage;
  // The count 08 announces two entries. The first is a valid bool, and the second has the value
  // byte 07, which is neither 0 nor 1. A caller that gets false may therefore hold a partly filled
  // document.
  EXPECT_FALSE(load(storage, document("08 01 61 0b 01 01 62 0b 07")));
  EXPECT_EQ(storage.root().m_entries_by_name.count("a"), 1u);
  EXPECT_EQ(storage.root().m_entries_by_name.count("b"), 0u);
}

TEST(PortableStorageBinary, AcceptedSpellings) {
  struct Case {
    const char* name;
    std::string body;
    std::string same_as;  // another body that must load to the same document
  };
  // Code 0d is a prefix that adds nothing when a flagged array type follows it. Entries may come
  // in any order, and bytes after the root's last entry are ignored. Names have to be unique
  // within one section, not across the document. The last row is an exact fit: three numbers take
  // 24 bytes and 24 are there, which the size check must let through.
  const Case cases[] = {
      {"code 13 then a flagged array", "04 01 61 0d 85 04 07 00 00 00 00 00 00 00",
       "04 01 61 85 04 07 00 00 00 00 00 00 00"},
      {"bools 0 and 1", "08 01 61 0b 00 01 62 0b 01", "08 01 62 0b 01 01 61 0b 00"},
      {"bytes after the root", "04 01 61 0b 01 ff ff ff", "04 01 61 0b 01"},
      {"same name in two sections", "08 01 61 0c 04 01 61 0b 01 01 62 0c 04 01 61 0b 00",
       "08 01 62 0c 04 01 61 0b 00 01 61 0c 04 01 61 0b 01"},
      {"empty array of arrays", "04 01 61 8d 00", "04 01 61 0d 8d 00"},
      {"24 bytes for 3 numbers", "04 01 61 85 0c 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00",
       "04 01 61 0d 85 0c 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    portable_storage first, second;
    ASSERT_TRUE(load(first, document(c.body))) << c.name;
    ASSERT_TRUE(load(second, document(c.same_as))) << c.name;
    // Both documents are compared in their stored form, which sorts entries by name and has one
    // spelling per value, so differences in the input spelling drop out.
    EXPECT_EQ(stored_hex(first), stored_hex(second)) << c.name;
  }
}

// A string array of empty strings at the end of a document takes one byte per
// element; the writer makes such documents and the reader loads them back.
TEST(PortableStorageBinary, EmptyStringsEndingADocument) {
  portable_storage storage;
  lattis::serialization::harray array = storage.insert_first_value("z", std::string(), nullptr);
  storage.insert_next_value(array, std::string());
  storage.insert_next_value(array, std::string());
  const std::string written = stored_hex(storage);
  // The count 0c is 3, and each empty string is its length varint 00. A size check that asked for
  // more than one byte per string would refuse this document.
  EXPECT_EQ(written, ps_test::canonical_hex("01 11 01 01 01 01 02 01 01 04 01 7a 8a 0c 00 00 00"));

  portable_storage read;
  ASSERT_TRUE(read.load_from_binary(lattis::strspan(ps_test::stored_bytes(storage))));
  EXPECT_EQ(stored_hex(read), written);
  // Followed by more bytes it loads as well.
  ASSERT_TRUE(load(read, document("04 01 7a 8a 0c 00 00 00 ff ff ff")));
  // One byte short is a truncated document.
  EXPECT_FALSE(load(read, document("04 01 7a 8a 0c 00 00")));
}

TEST(PortableStorageBinary, Budgets) {
  // The limits are, in order, objects, fields and strings. The root itself is not counted as an
  // object, since a root holding one section still loads with a limit of 1.
  const portable_storage::limits_t limits{1, 10, 1};
  struct Case {
    const char* name;
    std::string body;
    const char* text;  // null: loads
  };
  // Every element of an array counts, so two sections or two strings in one array exceed a limit
  // of 1. Fields are summed over all sections, the root's included: 28 is the varint 10, and the
  // child's single entry makes 11.
  const Case cases[] = {
      {"one object", "04 01 61 0c 00", nullptr},
      {"two objects", "08 01 61 0c 00 01 62 0c 00", "Too many objects"},
      {"two sections in an array", "04 01 61 8c 08 00 00", "Too many objects"},
      {"one string", "04 01 61 0a 00", nullptr},
      {"two strings", "08 01 61 0a 00 01 62 0a 00", "Too many strings"},
      {"a two-string array", "04 01 61 8a 08 00 00 00 00", "Too many strings"},
      {"ten entries", "28 01 30 0b 00 01 31 0b 00 01 32 0b 00 01 33 0b 00 01 34 0b 00 01 35 0b 00 01 36 0b 00 01 37 0b 00 "
                      "01 38 0b 00 01 39 0b 00",
       nullptr},
      // The root announces 10, its object one more: refused at that count.
      {"eleven entries", "28 01 30 0c 04 01 61 0b 00", "Too many object fields"},
      {"names are no strings", "04 01 61 0b 00", nullptr},
  };
  for (const Case& c : cases) {
    test_support::log_capture log;
    portable_storage storage;
    const bool loaded = load(storage, document(c.body), &limits);
    if (!c.text) {
      EXPECT_TRUE(loaded) << c.name << "\n" << log.text();
      continue;
    }
    // Going over a budget makes the whole load fail, as a malformed body does, with the reason in
    // the log.
    EXPECT_FALSE(loaded) << c.name;
    EXPECT_TRUE(log.contains(std::string("what=") + c.text)) << c.name << "\n" << log.text();
  }
  // Without limits nothing is counted.
  portable_storage storage;
  // This is the body of the "two objects" row, refused above with a limit of 1.
  EXPECT_TRUE(load(storage, document("08 01 61 0c 00 01 62 0c 00")));
}

// Documents nested n levels below the root; `leaf` is the deepest body.
std::string nested_objects(int levels, const std::string& leaf) {
  std::string body = leaf;
  // The body grows from the inside out. Each turn puts it into a section named a that is the
  // single entry of its parent: nested_objects(2, "00") is "04 01 61 0c 04 01 61 0c 00".
  for (int i = 0; i < levels; ++i) body = "04 01 61 0c " + body;
  return body;
}

// The one varint reader of the document reader and of the direct cursor:
// every width, any width for any value, each width cut short, and nothing
// read past the field. The document reader's refusals are pinned above.
TEST(PortableStorageBinary, VarintFields) {
  using lattis::serialization::varint_status;
  struct Case {
    const char* bytes;
    varint_status status;
    std::size_t width;
    std::size_t value;
  };
  // In "07 00 ..." the first byte is 1 << 2 | 3, so the value is 1 in eight bytes, and the ninth
  // byte must stay unread. A field that is cut short still reports the width it would have needed:
  // a lone 01 asks for 2.
  const Case cases[] = {
      {"", varint_status::empty, 0, 0},
      {"00", varint_status::ok, 1, 0},
      {"fc", varint_status::ok, 1, 63},
      {"04 ff", varint_status::ok, 1, 1},
      {"01 00", varint_status::ok, 2, 0},
      {"fd ff", varint_status::ok, 2, 16383},
      {"01", varint_status::cut_short, 2, 0},
      {"02 00 00 00", varint_status::ok, 4, 0},
      {"fe ff ff ff", varint_status::ok, 4, 1073741823},
      {"fe ff ff", varint_status::cut_short, 4, 0},
      {"03 00 00 00 00 00 00 00", varint_status::ok, 8, 0},
      {"07 00 00 00 00 00 00 00 00", varint_status::ok, 8, 1},
      {"ff ff ff ff ff ff ff ff", varint_status::ok, 8, 4611686018427387903ull},
      {"03 00 00 00 00 00 00", varint_status::cut_short, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // The first row gives an empty vector, whose data() may be null, so the reader has to look at
    // the size before it touches a byte.
    const std::vector<std::uint8_t> bytes = ps_test::bytes_of(c.bytes);
    const lattis::serialization::varint_field field =
        lattis::serialization::read_varint_field(bytes.data(), bytes.size());
    EXPECT_EQ(field.status, c.status);
    EXPECT_EQ(field.width, c.width);
    // The value has a meaning only when the status is ok; the zeros in the other rows are
    // placeholders.
    if (c.status == varint_status::ok) {
      EXPECT_EQ(field.value, c.value);
    }

    lattis::serialization::binary_cursor cursor({bytes.data(), bytes.size()});
    // The start value appears in no row, so a failed read that wrote to its output would be
    // noticed.
    std::size_t value = 12345;
    EXPECT_EQ(cursor.varint(value), c.status == varint_status::ok);
    EXPECT_EQ(value, c.status == varint_status::ok ? c.value : 12345u);
    // A failed read must not move the cursor either; after a good one, exactly the field's width
    // is consumed.
    EXPECT_EQ(cursor.bytes_left(), bytes.size() - (c.status == varint_status::ok ? c.width : 0));
  }
}

std::string nested_section_arrays(int levels, const std::string& leaf) {
  // Each level is an array with one section: 8c is the array type and the 04 after it the element
  // count. The section's own entry count comes from the next body inward.
  std::string body = leaf;
  for (int i = 0; i < levels; ++i) body = "04 01 61 8c 04 " + body;
  return body;
}

TEST(PortableStorageBinary, NestingLimit) {
  struct Case {
    const char* name;
    std::string body;
    bool loads;
  };
  // These are complete section bodies, each with one entry b: a number, a bool, the string "x" and
  // an array of one number. They show that the kind of the deepest value affects the depth that
  // can be reached.
  const std::string number = "04 01 62 05 00 00 00 00 00 00 00 00";
  const std::string flag = "04 01 62 0b 01";
  const std::string text = "04 01 62 0a 04 78";
  const std::string numbers = "04 01 62 85 04 00 00 00 00 00 00 00 00";
  // The limit of 100 does not count sections. Plain sections reach 31 levels but section arrays
  // just 18, because each array level uses up more of it. In the same way a number or a bool still
  // fits below 31 sections, while a string or an array of numbers does not.
  const Case cases[] = {
      {"31 objects, a number", nested_objects(31, number), true},
      {"31 objects, a bool", nested_objects(31, flag), true},
      {"31 objects, empty", nested_objects(31, "00"), true},
      {"32 objects", nested_objects(32, "00"), false},
      {"30 objects, a string", nested_objects(30, text), true},
      {"31 objects, a string", nested_objects(31, text), false},
      {"29 objects, a number array", nested_objects(29, numbers), true},
      {"30 objects, a number array", nested_objects(30, numbers), true},
      {"31 objects, a number array", nested_objects(31, numbers), false},
      {"18 section arrays", nested_section_arrays(18, "00"), true},
      {"19 section arrays", nested_section_arrays(19, "00"), false},
  };
  for (const Case& c : cases) {
    test_support::log_capture log;
    portable_storage storage;
    EXPECT_EQ(load(storage, document(c.body)), c.loads) << c.name << "\n" << log.text();
    if (!c.loads) {
      EXPECT_TRUE(log.contains("Wrong blob data in portable storage: recursion limitation (100) exceeded")) << c.name;
    }
  }
}

// Input that announces more than it holds gets no more memory than its own
// size: counts are checked against the bytes left, and reservations never
// exceed what those bytes can fill.
TEST(PortableStorageBinary, AllocationsArePaidByTheInput) {
  struct Case {
    const char* name;
    std::string body;
  };
  // Two hex digits make one byte, hence the factor 2.
  const std::string filler(2 * 4000, '0');  // 4000 zero bytes as hex
  // 4000 << 2 | 2 is 0x3e82, written low byte first and padded to the four bytes that width code 2
  // asks for.
  const std::string count_4000 = "82 3e 00 00";  // varint 4000 in four bytes
  // Each array announces 4000 elements, which the bytes after it could
  // hold, and its first element fails.
  const Case cases[] = {
      {"sections", "04 01 61 8c " + count_4000 + " 04 00" + filler},
      {"strings", "04 01 61 8a " + count_4000 + " fe ff ff ff" + filler},
      {"arrays of arrays", "04 01 61 8d " + count_4000 + filler},
      {"bools", "04 01 61 8b " + count_4000 + " 05" + filler},
      {"numbers", "04 01 61 85 " + count_4000 + filler},
      {"string length", "04 01 61 0a fe ff ff ff" + filler},
  };
  for (const Case& c : cases) {
    // The input is built before the meter starts, so its own memory is not measured.
    const std::vector<std::uint8_t> input = document(c.body);
    portable_storage storage;
    test_support::allocation_meter::scope meter;
    EXPECT_FALSE(load(storage, input)) << c.name;
    // The bound is on the largest single allocation, with 512 bytes of slack for small fixed
    // needs. Reserving what the input announces would break it: the "string length" row claims
    // 1073741823 bytes, and 4000 sections need far more room than the 4000 bytes that pay for
    // them.
    EXPECT_LE(meter.largest_allocation(), input.size() + 512) << c.name;
  }
}

TEST(PortableStorageBinary, SliceTakesTheStreamBuffer) {
  portable_storage storage;
  storage.set_value("blob", std::string(100000, 'b'), nullptr);
  lattis::byte_slice slice;
  ASSERT_TRUE(storage.store_to_binary(slice, 200000));
  // Storing into a slice has to give the same bytes as the other store. The 100000-byte string
  // also needs a four-byte length, as it is past 16383.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(slice.data()), slice.size()), ps_test::stored_bytes(storage));
  lattis::byte_slice small;
  ASSERT_TRUE(portable_storage().store_to_binary(small, 0));
  // Nine header bytes and the zero entry count make 10, so a second argument of 0 does not keep
  // the document from being written.
  EXPECT_EQ(small.size(), 10u);
}

}  // namespace
