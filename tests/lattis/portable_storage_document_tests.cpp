// The document's section operations: finding, creating and replacing
// sections, and building and walking arrays of sections.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lattis/portable_storage_fixtures.h"
#include "support/log_capture.h"

namespace {

using lattis::serialization::array_entry;
using lattis::serialization::array_entry_t;
using lattis::serialization::harray;
using lattis::serialization::hsection;
using lattis::serialization::portable_storage;
using lattis::serialization::section;
using lattis::serialization::storage_entry;

TEST(PortableStorageDocument, FindAndOpen) {
  portable_storage storage;
  ASSERT_TRUE(storage.set_value("n", std::uint64_t{5}, nullptr));
  // A null parent means the root, and the last argument asks for the section to be created when it
  // is absent.
  hsection child = storage.open_section("child", nullptr, true);
  ASSERT_NE(child, nullptr);
  storage.set_value("inner", true, child);

  // No root default for the lookup itself; open_section finds the root's child.
  EXPECT_EQ(storage.find_storage_entry("n", nullptr), nullptr);
  // Opening an existing section returns the same pointer, not a copy, so changes made through
  // either handle reach the document.
  EXPECT_EQ(storage.open_section("child", nullptr, false), child);
  EXPECT_NE(storage.find_storage_entry("inner", child), nullptr);
  // Names are matched exactly: letter case counts, nothing is searched below.
  EXPECT_EQ(storage.open_section("Child", nullptr, false), nullptr);
  std::uint64_t value = 0;
  EXPECT_FALSE(storage.get_value("inner", value, nullptr));

  // A number under the name: null without creation (kept), replaced with it.
  EXPECT_EQ(storage.open_section("n", nullptr, false), nullptr);
  // The number is still 5, so the failed open above had no side effect.
  ASSERT_TRUE(storage.get_value("n", value, nullptr));
  EXPECT_EQ(value, 5u);
  // Opening with creation is destructive: whatever else is stored under the name is lost and an
  // empty section takes its place. A caller that must keep such a value has to open without
  // creation first.
  hsection replaced = storage.open_section("n", nullptr, true);
  ASSERT_NE(replaced, nullptr);
  EXPECT_TRUE(replaced->m_entries_by_name.empty());
  EXPECT_TRUE(std::holds_alternative<section>(storage.root().m_entries_by_name.at("n")));
}

TEST(PortableStorageDocument, InsertNewSection) {
  test_support::log_capture log;
  portable_storage storage;
  // Unlike open_section with creation, this call never replaces a value of another kind; the
  // number below makes it fail instead.
  hsection first = storage.insert_new_section("s", nullptr);
  ASSERT_NE(first, nullptr);
  storage.set_value("kept", true, first);
  // The existing section comes back with its entries.
  EXPECT_EQ(storage.insert_new_section("s", nullptr), first);
  EXPECT_EQ(first->m_entries_by_name.count("kept"), 1u);

  storage.set_value("num", std::uint64_t{1}, nullptr);
  // The failure reaches the caller as a null pointer and the reason goes to the log, so the result
  // has to be checked before use.
  EXPECT_EQ(storage.insert_new_section("num", nullptr), nullptr);
  EXPECT_TRUE(log.contains("Exception at [portable_storage::insert_new_section], what="));
  EXPECT_TRUE(std::holds_alternative<std::uint64_t>(storage.root().m_entries_by_name.at("num")));
}

TEST(PortableStorageDocument, EmptyNamesAreRefused) {
  portable_storage storage;
  // It starts as null so that the check below can show that a refused insert leaves the output
  // parameter alone.
  hsection child = nullptr;
  EXPECT_EQ(storage.insert_new_section("", nullptr), nullptr);
  EXPECT_EQ(storage.insert_first_section("", child, nullptr), nullptr);
  EXPECT_EQ(storage.open_section("", nullptr, true), nullptr);
  EXPECT_FALSE(storage.set_value("", true, nullptr));
  EXPECT_EQ(storage.insert_first_value("", std::uint64_t{1}, nullptr), nullptr);
  EXPECT_EQ(child, nullptr);
  // Each refusal has to come before anything is inserted; otherwise an entry with an empty name
  // would be left in the root.
  EXPECT_TRUE(storage.root().m_entries_by_name.empty());
}

TEST(PortableStorageDocument, ArraysOfSections) {
  test_support::log_capture log;
  portable_storage storage;
  hsection child = nullptr;
  // The call creates the array together with its first section and points child at that section.
  // The returned handle is what later appends need.
  harray array = storage.insert_first_section("list", child, nullptr);
  ASSERT_NE(array, nullptr);
  storage.set_value("i", std::uint64_t{0}, child);
  // The loop starts at 1 because element 0 already exists. Each append moves child to the new
  // section, so the value is set after the call.
  for (std::uint64_t i = 1; i < 3; ++i) {
    ASSERT_TRUE(storage.insert_next_section(array, child));
    storage.set_value("i", i, child);
  }

  // Walking twice yields the same sections: the first call rewinds.
  for (int pass = 0; pass < 2; ++pass) {
    hsection walked = nullptr;
    harray walking = storage.get_first_section("list", walked, nullptr);
    ASSERT_EQ(walking, array);
    std::uint64_t expected = 0;
    // get_first_section has already delivered an element, so the body runs before the first step
    // forward. With a plain while loop the section with i = 0 would be skipped.
    do {
      std::uint64_t i = 99;
      ASSERT_TRUE(storage.get_value("i", i, walked));
      EXPECT_EQ(i, expected++);
    } while (storage.get_next_section(walking, walked));
    EXPECT_EQ(walked, nullptr);  // past the last element
    EXPECT_EQ(expected, 3u);
  }

  // A new first section drops the old ones.
  EXPECT_EQ(storage.insert_first_section("list", child, nullptr), array);
  EXPECT_TRUE(child->m_entries_by_name.empty());
  EXPECT_EQ(std::get<array_entry_t<section>>(*array).m_values.size(), 1u);

  // Over a string it makes an array of one empty section.
  storage.set_value("text", std::string("x"), nullptr);
  harray over_text = storage.insert_first_section("text", child, nullptr);
  ASSERT_NE(over_text, nullptr);
  EXPECT_EQ(std::get<array_entry_t<section>>(*over_text).m_values.size(), 1u);

  // Over an array of numbers: replaced as well.
  storage.insert_first_value("nums", std::uint64_t{1}, nullptr);
  harray over_numbers = storage.insert_first_section("nums", child, nullptr);
  ASSERT_NE(over_numbers, nullptr);
  EXPECT_TRUE(std::holds_alternative<array_entry_t<section>>(*over_numbers));
  // Replacing a string or an array of numbers is normal behaviour here and leaves no message in
  // the log.
  EXPECT_TRUE(log.text().empty()) << log.text();
}

TEST(PortableStorageDocument, WalkingOtherKinds) {
  test_support::log_capture log;
  portable_storage storage;
  // The pointer is compared and never followed, so any address that is not a section of this
  // document will do.
  hsection child = reinterpret_cast<hsection>(&storage);  // a marker that must stay
  const hsection marker = child;
  harray empty = storage.insert_first_section("empty", child, nullptr);
  // The values are cleared by hand because insert_first_section leaves one section in the array.
  // That call also overwrote child, so the marker is put back next.
  std::get<array_entry_t<section>>(*empty).m_values.clear();
  child = marker;
  // An array without elements gives the same answer as a missing one: null, with the output
  // untouched.
  EXPECT_EQ(storage.get_first_section("empty", child, nullptr), nullptr);
  EXPECT_EQ(child, marker);

  harray numbers = storage.insert_first_value("nums", std::uint64_t{1}, nullptr);
  storage.set_value("text", std::string("x"), nullptr);
  EXPECT_EQ(storage.get_first_section("nums", child, nullptr), nullptr);
  EXPECT_EQ(storage.get_first_section("text", child, nullptr), nullptr);
  EXPECT_EQ(storage.get_first_section("absent", child, nullptr), nullptr);
  EXPECT_FALSE(storage.get_next_section(numbers, child));
  EXPECT_FALSE(storage.get_next_section(nullptr, child));
  EXPECT_TRUE(log.text().empty()) << log.text();

  // Appending a section to an array of numbers is an error and changes nothing.
  EXPECT_FALSE(storage.insert_next_section(nullptr, child));
  EXPECT_TRUE(log.text().empty());
  EXPECT_FALSE(storage.insert_next_section(numbers, child));
  EXPECT_TRUE(log.contains("unexpected type(not 'section') in insert_next_section, type: "));
  // std::get would throw if the array had changed its kind, so this line checks both the element
  // type and the count.
  EXPECT_EQ(std::get<array_entry_t<std::uint64_t>>(*numbers).m_values.size(), 1u);
}

TEST(PortableStorageDocument, UntypedValueCopiesTheEntry) {
  portable_storage storage;
  hsection child = storage.open_section("obj", nullptr, true);
  storage.set_value("x", std::int16_t{-3}, child);
  // The entry starts as a bool so that a failed lookup that wrote to it would be seen.
  storage_entry copy(std::in_place_type<bool>, true);
  EXPECT_FALSE(storage.get_value("absent", copy, nullptr));
  EXPECT_TRUE(std::holds_alternative<bool>(copy));
  ASSERT_TRUE(storage.get_value("obj", copy, nullptr));
  ASSERT_TRUE(std::holds_alternative<section>(copy));
  // The copy holds the whole section with its entries, and x keeps its exact type: std::get would
  // throw for anything but a 16-bit integer.
  EXPECT_EQ(std::get<std::int16_t>(std::get<section>(copy).m_entries_by_name.at("x")), -3);
}

TEST(PortableStorageDocument, CopiedArraysHaveTheirCursorAtTheEnd) {
  array_entry_t<std::uint64_t> numbers;
  numbers.append(1);
  numbers.append(2);
  // This puts the cursor of the source on its first element, so the source still has the 2 ahead
  // of it when it is copied.
  ASSERT_NE(numbers.first_element(), nullptr);
  const array_entry_t<std::uint64_t> copy = numbers;
  // The copy does not take over that position: it has nothing next until first_element rewinds it.
  // Code that copies an array therefore has to start its walk with first_element.
  EXPECT_EQ(copy.next_element(), nullptr);
  EXPECT_EQ(*copy.first_element(), 1u);
  array_entry_t<bool> bools;
  bools.append(true);
  // A real bool pointer needs one addressable object per element, which the packed
  // std::vector<bool> does not offer.
  bool* first = bools.first_element();
  ASSERT_NE(first, nullptr);
  *first = false;  // bools are addressable one by one
  // The write went through the pointer into the stored element, not into a temporary.
  EXPECT_FALSE(bools.m_values[0]);
}

}  // namespace
