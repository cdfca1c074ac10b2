/*
 * Keeps a document as a tree of named entries under one root section and converts the whole tree
 * to and from a binary form. Section and array handles are raw pointers into that tree, so a
 * handle is good only while the entry behind it stays in place. An array of sections is walked or
 * grown by a first call that yields the array and a child, followed by next calls on that same
 * array. Loading empties the root, checks the header, then lets throwable_buffer_reader fill the
 * root in place.
 */
#include "storages/portable_storage.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "log/escape_for_log.h"
#include "little_endian.h"
#include "storages/portable_storage_from_bin.h"
#include "storages/portable_storage_to_bin.h"
#include "storages/portable_storage_to_bin_direct.h"

namespace lattis {
namespace serialization {

using detail::document_log_category;
using detail::guarded;

// Logs before throwing, so the refusal is on record even if a caller swallows the exception; the
// same text becomes its what().
[[noreturn]] void detail::throw_logged_error(const char* category, const std::string& text) {
  MCERROR(category, text);
  throw std::runtime_error(text);
}

storage_entry* portable_storage::find_storage_entry(const std::string& name, hsection sec) {
  return guarded<storage_entry*>("portable_storage::find_storage_entry", document_log_category, nullptr,
                                 [&]() -> storage_entry* {
                                   // A null section and an unknown name give the same null, so
                                   // callers need a single check.
                                   if (!sec) return nullptr;
                                   auto found = sec->m_entries_by_name.find(name);
                                   return found == sec->m_entries_by_name.end() ? nullptr : &found->second;
                                 });
}

// Copies the entry whole, so target takes over the stored kind as well as the value. When the name
// is missing, target keeps what it held.
bool portable_storage::get_value(const std::string& name, storage_entry& target, hsection parent) {
  const storage_entry* entry = find_storage_entry(name, or_root(parent));
  if (!entry) return false;
  target = *entry;
  return true;
}

// The pointer aims at the document's own string and dies with that entry. A missing name gives
// null, while an entry of another kind throws straight to the caller, since no guarded wraps this
// body.
const std::string* portable_storage::get_string_in_place(const std::string& name, hsection parent) {
  const storage_entry* entry = find_storage_entry(name, or_root(parent));
  if (!entry) return nullptr;
  if (const std::string* bytes = std::get_if<std::string>(entry)) return bytes;
  std::string refused;
  convert_storage_entry(*entry, refused);  // throws the refusal of that kind
  return nullptr;
}

storage_entry* portable_storage::insert_new_entry_get_storage_entry(const std::string& name, hsection sec,
                                                                    storage_entry&& entry) {
  return guarded<storage_entry*>("portable_storage::insert_new_entry_get_storage_entry",
                                 detail::set_value_log_category, nullptr, [&]() -> storage_entry* {
                                   if (!sec || name.empty()) return nullptr;
                                   // emplace never overwrites: if the name is taken, the old entry
                                   // stays and its address is returned. Inserting over a stored
                                   // number yields an entry still holding that number, so the
                                   // caller must check the kind.
                                   return &sec->m_entries_by_name.emplace(name, std::move(entry)).first->second;
                                 });
}

// Without create this is a pure lookup, and a missing name or an entry that is no section gives
// null. With create, a missing name gets a new section and an existing section is returned with
// its contents.
hsection portable_storage::open_section(const std::string& name, hsection parent, bool create) {
  return guarded<hsection>("portable_storage::open_section", document_log_category, nullptr, [&]() -> hsection {
    hsection where = or_root(parent);
    storage_entry* entry = find_storage_entry(name, where);
    if (!entry) return create ? insert_new_section(name, where) : nullptr;
    if (section* child = std::get_if<section>(entry)) return child;
    if (!create) return nullptr;
    // Replaces a value of another kind with an empty section; the old value is destroyed, along
    // with anything pointers into it referred to.
    return &entry->emplace<section>();
  });
}

// A section already stored under the name comes back with its entries intact, because the insert
// below keeps what it finds. Unlike open_section with create, this does not replace another kind.
hsection portable_storage::insert_new_section(const std::string& name, hsection parent) {
  return guarded<hsection>("portable_storage::insert_new_section", document_log_category, nullptr, [&]() -> hsection {
    storage_entry* entry = insert_new_entry_get_storage_entry(name, or_root(parent), storage_entry(section{}));
    if (!entry) return nullptr;
    return &std::get<section>(*entry);  // another kind under that name throws here
  });
}

harray portable_storage::get_first_section(const std::string& name, hsection& child, hsection parent) {
  return guarded<harray>("portable_storage::get_first_section", document_log_category, nullptr, [&]() -> harray {
    storage_entry* entry = find_storage_entry(name, or_root(parent));
    if (!entry) return nullptr;
    array_entry* array = std::get_if<array_entry>(entry);
    if (!array) return nullptr;
    auto* sections = std::get_if<array_entry_t<section>>(array);
    if (!sections) return nullptr;
    section* first = sections->first_element();
    if (!first) return nullptr;
    // Written only once every check has passed, so a null result leaves the caller's handle as it
    // was.
    child = first;
    return array;
  });
}

bool portable_storage::get_next_section(harray array, hsection& child) {
  return guarded("portable_storage::get_next_section", document_log_category, false, [&]() -> bool {
    if (!array) return false;
    auto* sections = std::get_if<array_entry_t<section>>(array);
    if (!sections) return false;
    // At the end child becomes null, along with the false result. No index is passed in: the array
    // itself keeps the position, so two walks over one array would advance each other.
    child = sections->next_element();
    return child != nullptr;
  });
}

harray portable_storage::insert_first_section(const std::string& name, hsection& child, hsection parent) {
  return guarded<harray>("portable_storage::insert_first_section", document_log_category, nullptr, [&]() -> harray {
    // The pair holds two views of one array: the generic handle, which the caller passes on to
    // insert_next_section, and the typed one needed to place the first element.
    const std::pair<harray, array_entry_t<section>*> array = typed_array<section>(name, or_root(parent));
    if (!array.first) return nullptr;
    child = &array.second->reset_with(section{});
    return array.first;
  });
}

bool portable_storage::insert_next_section(harray array, hsection& child) {
  return guarded("portable_storage::insert_next_section", document_log_category, false, [&]() -> bool {
    if (!array) return false;
    auto* sections = std::get_if<array_entry_t<section>>(array);
    if (!sections) {
      // The cast to the base gives std::visit the variant itself. The name typeid returns depends
      // on the compiler, so it suits a log line and nothing else.
      const char* type_name =
          std::visit([](const auto& typed) { return typeid(typed).name(); }, static_cast<array_entry_variant&>(*array));
      MCERROR(document_log_category, "unexpected type(not 'section') in insert_next_section, type: " << type_name);
      return false;
    }
    child = &sections->append(section{});
    return true;
  });
}

bool portable_storage::store_to_binary(byte_stream& target) const {
  return guarded("portable_storage::store_to_binary", document_log_category, false, [&]() -> bool {
    // The header goes first because load_from_binary looks for the signatures at the very start.
    // If packing then fails, target may already hold part of a document.
    pack_document_header(target);
    return pack_entry_to_buff(target, m_root_section);
  });
}

bool portable_storage::store_to_binary(byte_slice& target, std::size_t initial_buffer_size) const {
  return guarded("portable_storage::store_to_binary", document_log_category, false, [&]() -> bool {
    byte_stream stream;
    if (initial_buffer_size != 0) stream.reserve(initial_buffer_size);
    const bool stored = store_to_binary(stream);
    // target is replaced even when packing failed, so only the returned flag tells whether the
    // slice holds a full document.
    target = byte_slice(std::move(stream), false);
    return stored;
  });
}

bool portable_storage::load_from_binary(span<const std::uint8_t> source, const limits_t* limits) {
  // Cleared before any check, so a refused header leaves an empty document, not the previous one.
  m_root_section.m_entries_by_name.clear();
  // Nine bytes are the least the checks below touch: two four-byte signatures and the version at
  // index 8. With a size of 8, source[8] would lie past the end.
  if (source.size() <= 8) {
    MCERROR(document_log_category, "portable_storage: wrong binary format, packet size = "
                                       << source.size() << " less than expected sizeof(storage_block_header)="
                                       << PORTABLE_STORAGE_HEADER_SIZE);
    return false;
  }
  if (le::load<std::uint32_t>(source.data()) != PORTABLE_STORAGE_SIGNATUREA ||
      le::load<std::uint32_t>(source.data() + 4) != PORTABLE_STORAGE_SIGNATUREB) {
    MCERROR(document_log_category, "portable_storage: wrong binary format - signature mismatch");
    return false;
  }
  const std::uint8_t version = source[8];
  if (version != PORTABLE_STORAGE_FORMAT_VER) {
    MCERROR(document_log_category, "portable_storage: wrong binary format - unknown format ver = "
                                       << escape_for_log(std::string(1, static_cast<char>(version))));
    return false;
  }
  // The reader fills the root directly, so entries read before a failure remain in it; after false
  // the contents are not a complete document. Its constructor throws when no bytes follow the
  // header, which is why it is built inside the guard.
  return guarded("portable_storage::load_from_binary", document_log_category, false, [&]() -> bool {
    throwable_buffer_reader reader(source.data() + PORTABLE_STORAGE_HEADER_SIZE,
                                   source.size() - PORTABLE_STORAGE_HEADER_SIZE, limits);
    reader.read(m_root_section);
    return true;
  });
}

}  // namespace serialization
}  // namespace lattis
