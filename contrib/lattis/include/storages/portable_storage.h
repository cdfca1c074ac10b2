// The portable-storage document: one root section and the operations that
// build and read it (values, sections, arrays of both), its binary form
// (portable_storage_to_bin.h, portable_storage_from_bin.h) and its JSON form
// (portable_storage_to_json.h, portable_storage_from_json.h).
//
// Wherever an operation takes a parent section, null means the root. Not
// finding a name, or finding another kind there, is no error: such calls
// return null or false quietly. Writing operations never throw: each catches
// what goes wrong inside, logs "Exception at [<operation>], what=<text>" and
// reports failure by its result. Reading a value as a type (get_value and the
// array readers) converts the stored kind by the table of
// portable_storage_val_converters.h and lets a refused conversion out as
// std::runtime_error; the structure loader catches it (keyvalue_serialization.h).
//
// A document has no lock and even reading moves array cursors: one thread at
// a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>

#include "byte_slice.h"
#include "byte_stream.h"
#include "log/misc_log_ex.h"
#include "span.h"
#include "storages/portable_storage_base.h"
#include "storages/portable_storage_val_converters.h"

namespace lattis {
namespace serialization {

namespace detail {
// Runs `body` and turns anything it throws into one error line and `failed`.
template <typename Result, typename Body>
Result guarded(const char* label, const char* category, Result failed, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    try {
      MCERROR(category, "Exception at [" << label << "], what=" << e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      MCERROR(category, "Exception at [" << label << "], generic exception \"...\"");
    } catch (...) {
    }
  }
  return failed;
}

// Writing operations and the section operations log here; the key-map users
// of set_value and insert_first/next_value read these categories in their
// logs (see the notes in the operations).
constexpr const char* document_log_category = "serialization";
constexpr const char* set_value_log_category = "net";
constexpr const char* value_array_log_category = "net.http";
}  // namespace detail

class portable_storage {
 public:
  // Budgets of one binary load; see portable_storage_from_bin.h.
  struct limits_t {
    std::size_t max_objects;  // sections created, the root not counted
    std::size_t max_fields;   // entries announced by all section counts
    std::size_t max_strings;  // string values and string array elements
  };

  portable_storage() = default;
  portable_storage(const portable_storage&) = default;
  portable_storage(portable_storage&&) = default;
  portable_storage& operator=(const portable_storage&) = default;
  portable_storage& operator=(portable_storage&&) = default;
  virtual ~portable_storage() = default;

  const section& root() const noexcept { return m_root_section; }

  // Binary form. The byte-stream form appends the whole document; the slice
  // form writes into a fresh stream that first reserves
  // `initial_buffer_size` bytes and hands its buffer to `target` without a
  // copy. On false the written bytes are partial and must be ignored.
  bool store_to_binary(byte_stream& target) const;
  bool store_to_binary(byte_slice& target, std::size_t initial_buffer_size = 8192) const;
  // Empties the document, then reads `source`; null `limits` means no budget.
  // On false the root holds what was read before the failure: discard it.
  bool load_from_binary(span<const std::uint8_t> source, const limits_t* limits = nullptr);

  // JSON form. `target` is replaced only when the whole text was written.
  bool dump_as_json(std::string& target, std::size_t indent = 0, bool line_ends = false) const;
  // Merges the members of the text into the document (it is not emptied).
  bool load_from_json(const std::string& source);

  // Sections and arrays of sections.
  hsection open_section(const std::string& name, hsection parent, bool create = false);
  // Only the given section is searched; null gives null (no root default).
  storage_entry* find_storage_entry(const std::string& name, hsection section);
  // A copy of the entry of any kind; false when absent.
  bool get_value(const std::string& name, storage_entry& target, hsection parent);
  // An existing section of that name comes back as it is.
  hsection insert_new_section(const std::string& name, hsection parent);
  harray get_first_section(const std::string& name, hsection& child, hsection parent);
  bool get_next_section(harray array, hsection& child);
  harray insert_first_section(const std::string& name, hsection& child, hsection parent);
  bool insert_next_section(harray array, hsection& child);

  // Typed values. Storing keeps the value's own kind; reading converts.
  template <typename T>
  bool set_value(const std::string& name, T&& value, hsection parent);
  template <typename T>
  bool get_value(const std::string& name, T& value, hsection parent);
  // The bytes of a string entry, read in place (blobs are large): null when
  // the name is absent; another kind is refused as get_value into a string
  // would refuse it.
  const std::string* get_string_in_place(const std::string& name, hsection parent);
  template <typename T>
  harray insert_first_value(const std::string& name, T&& value, hsection parent);
  template <typename T>
  bool insert_next_value(harray array, T&& value);
  template <typename T>
  harray get_first_value(const std::string& name, T& value, hsection parent);
  template <typename T>
  bool get_next_value(harray array, T& value);

  // Adds `entry` under `name` unless the name is present, and returns the
  // entry now under that name; null for a null section or an empty name.
  storage_entry* insert_new_entry_get_storage_entry(const std::string& name, hsection section, storage_entry&& entry);

 private:
  hsection or_root(hsection parent) noexcept { return parent ? parent : &m_root_section; }
  // The typed array of T under the name, made or put in place of whatever
  // the name held; {null, null} for a name the section refuses.
  template <typename T>
  std::pair<harray, array_entry_t<T>*> typed_array(const std::string& name, hsection where);

  section m_root_section;
};

namespace detail {
template <typename T>
using stored_kind = std::decay_t<T>;

template <typename T>
constexpr bool is_settable =
    is_storage_value<T>::value || std::is_same<T, storage_entry>::value || std::is_same<T, section>::value ||
    std::is_same<T, array_entry>::value;

template <typename T>
storage_entry make_entry(T&& value) {
  using kind = stored_kind<T>;
  if constexpr (std::is_same<kind, storage_entry>::value)
    return storage_entry(std::forward<T>(value));
  else
    return storage_entry(std::in_place_type<kind>, std::forward<T>(value));
}
}  // namespace detail

template <typename T>
bool portable_storage::set_value(const std::string& name, T&& value, hsection parent) {
  static_assert(detail::is_settable<detail::stored_kind<T>>, "a value of one of the document's kinds");
  return detail::guarded(
      "portable_storage::template<>set_value", detail::set_value_log_category, false, [&]() -> bool {
        hsection where = or_root(parent);
        storage_entry* entry = find_storage_entry(name, where);
        if (!entry) return insert_new_entry_get_storage_entry(name, where, detail::make_entry(std::forward<T>(value)));
        *entry = detail::make_entry(std::forward<T>(value));
        return true;
      });
}

template <typename T>
bool portable_storage::get_value(const std::string& name, T& value, hsection parent) {
  static_assert(is_storage_value<T>::value, "a field of one of the scalar kinds");
  const storage_entry* entry = find_storage_entry(name, or_root(parent));
  if (!entry) return false;
  convert_storage_entry(*entry, value);
  return true;
}

template <typename T>
harray portable_storage::insert_first_value(const std::string& name, T&& value, hsection parent) {
  using kind = detail::stored_kind<T>;
  static_assert(is_storage_value<kind>::value, "an element of one of the scalar kinds");
  return detail::guarded<harray>(
      "portable_storage::insert_first_value", detail::value_array_log_category, nullptr, [&]() -> harray {
        const std::pair<harray, array_entry_t<kind>*> array = typed_array<kind>(name, or_root(parent));
        if (!array.first) return nullptr;
        array.second->reset_with(std::forward<T>(value));
        return array.first;
      });
}

template <typename T>
std::pair<harray, array_entry_t<T>*> portable_storage::typed_array(const std::string& name, hsection where) {
  storage_entry* entry = find_storage_entry(name, where);
  if (!entry) {
    entry = insert_new_entry_get_storage_entry(
        name, where, storage_entry(std::in_place_type<array_entry>, std::in_place_type<array_entry_t<T>>));
    if (!entry) return {nullptr, nullptr};
  }
  array_entry* array = std::get_if<array_entry>(entry);
  if (!array) array = &entry->emplace<array_entry>(std::in_place_type<array_entry_t<T>>);
  array_entry_t<T>* typed = std::get_if<array_entry_t<T>>(array);
  if (!typed) typed = &array->emplace<array_entry_t<T>>();
  return {array, typed};
}

template <typename T>
bool portable_storage::insert_next_value(harray array, T&& value) {
  using kind = detail::stored_kind<T>;
  static_assert(is_storage_value<kind>::value, "an element of one of the scalar kinds");
  return detail::guarded("portable_storage::insert_next_value", detail::value_array_log_category, false,
                         [&]() -> bool {
                           if (!array) return false;
                           array_entry_t<kind>* typed = std::get_if<array_entry_t<kind>>(array);
                           if (!typed) {
                             MCERROR(detail::value_array_log_category,
                                     "unexpected type in insert_next_value: " << typeid(array_entry_t<kind>).name());
                             return false;
                           }
                           typed->append(std::forward<T>(value));
                           return true;
                         });
}

namespace detail {
// Converts the element under the array's cursor (which then advances) into
// `value`; false at the end.
template <typename T>
bool read_array_element(array_entry& array, T& value) {
  return std::visit(
      [&value](auto& typed) -> bool {
        const auto* element = typed.next_element();
        if (!element) return false;
        convert_value(*element, value);
        return true;
      },
      static_cast<array_entry_variant&>(array));
}
}  // namespace detail

template <typename T>
harray portable_storage::get_first_value(const std::string& name, T& value, hsection parent) {
  static_assert(is_storage_value<T>::value, "a field of one of the scalar kinds");
  storage_entry* entry = find_storage_entry(name, or_root(parent));
  if (!entry) return nullptr;
  array_entry* array = std::get_if<array_entry>(entry);
  if (!array) return nullptr;
  std::visit([](auto& typed) { typed.m_cursor = 0; }, static_cast<array_entry_variant&>(*array));
  return detail::read_array_element(*array, value) ? array : nullptr;
}

template <typename T>
bool portable_storage::get_next_value(harray array, T& value) {
  static_assert(is_storage_value<T>::value, "a field of one of the scalar kinds");
  if (!array) return false;
  return detail::read_array_element(*array, value);
}

}  // namespace serialization
}  // namespace lattis
