/*
 * Writes a tree of sections, entries and arrays to a byte stream in the binary storage format. A
 * section goes out as a count followed by name and value pairs; pack_value_to_buff picks the type
 * byte from the entry's variant and passes the value to pack_plain_value, which calls back into
 * the section and array writers for nested content. Bytes go to the stream as the walk proceeds,
 * so a failure halfway leaves the part already written.
 */
#include "storages/portable_storage_to_bin.h"

#include <string>
#include <type_traits>
#include <variant>

#include "log/escape_for_log.h"
#include "little_endian.h"
#include "storages/portable_storage_from_bin.h"
#include "storages/portable_storage_to_bin_direct.h"

namespace lattis {
namespace serialization {

namespace {
[[noreturn]] void fail(const std::string& text) { detail::throw_logged_error("serialization", text); }

// The reader accepts names of up to 255 bytes; the writer has always stopped
// at 254, and peers only ever see names it wrote.
constexpr std::size_t max_written_name_length = 254;

// One value without name or type byte: a scalar entry's value, or an array element.
template <typename T>
void pack_plain_value(byte_stream& stream, const T& value) {
  if constexpr (std::is_same<T, std::string>::value) {
    pack_varint(stream, value.size());
    stream.write(value.data(), value.size());
  } else if constexpr (std::is_same<T, bool>::value) {
    stream.put(value ? 1 : 0);
  } else if constexpr (std::is_same<T, section>::value) {
    pack_entry_to_buff(stream, value);
  } else if constexpr (std::is_same<T, array_entry>::value) {
    pack_array_to_buff(stream, value);
  } else {
    pack_number(stream, value);
  }
}
}  // namespace

// The low two bits carry the size mark, so each width holds two bits less of the value: 63 is the
// most that fits in one byte. A value of 100 takes the second branch and goes out as the 16-bit
// number 400 combined with the word mark. Returns the number of bytes written.
std::size_t pack_varint(byte_stream& stream, std::size_t value) {
  if (value <= 63) {
    pack_number(stream, static_cast<std::uint8_t>((value << 2) | PORTABLE_RAW_SIZE_MARK_BYTE));
    return 1;
  }
  if (value <= 16383) {
    pack_number(stream, static_cast<std::uint16_t>((value << 2) | PORTABLE_RAW_SIZE_MARK_WORD));
    return 2;
  }
  if (value <= 1073741823) {
    pack_number(stream, static_cast<std::uint32_t>((value << 2) | PORTABLE_RAW_SIZE_MARK_DWORD));
    return 4;
  }
  if (value <= PORTABLE_STORAGE_MAX_VARINT) {
    // Widened before the shift, so that the top bits survive where size_t has 32 bits.
    pack_number(stream, static_cast<std::uint64_t>((static_cast<std::uint64_t>(value) << 2) | PORTABLE_RAW_SIZE_MARK_INT64));
    return 8;
  }
  fail("failed to pack varint - too big amount = " + std::to_string(value));
}

void pack_document_header(byte_stream& stream) {
  std::uint8_t header[PORTABLE_STORAGE_HEADER_SIZE];
  le::store(header, PORTABLE_STORAGE_SIGNATUREA);
  le::store(header + 4, PORTABLE_STORAGE_SIGNATUREB);
  header[8] = PORTABLE_STORAGE_FORMAT_VER;
  stream.write(header, sizeof(header));
}

void pack_entry_name(byte_stream& stream, std::string_view name) {
  if (name.size() > max_written_name_length)
    fail("storage_entry_name is too long: " + std::to_string(name.size()) + ", val: " + escape_for_log(name));
  if (name.empty()) fail("storage_entry_name is empty");
  stream.put(static_cast<std::uint8_t>(name.size()));
  stream.write(name.data(), name.size());
}

bool pack_entry_to_buff(byte_stream& stream, const section& sec) {
  pack_varint(stream, sec.m_entries_by_name.size());
  for (const auto& [name, entry] : sec.m_entries_by_name) {
    pack_entry_name(stream, name);
    pack_value_to_buff(stream, entry);
  }
  return true;
}

// Writes just the opening of a nested section. The count is already out, so the caller must follow
// it with exactly `entries` named entries.
void pack_named_section(byte_stream& stream, std::string_view name, std::size_t entries) {
  pack_entry_name(stream, name);
  stream.put(SERIALIZE_TYPE_OBJECT);
  pack_varint(stream, entries);
}

void pack_value_to_buff(byte_stream& stream, const storage_entry& entry) {
  std::visit(
      [&stream](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        // An array gets no type byte here, because pack_array_to_buff writes its own, made of the
        // element type and the array flag.
        if constexpr (!std::is_same<T, array_entry>::value) stream.put(binary_type_code<T>());
        pack_plain_value(stream, value);
      },
      static_cast<const storage_entry_variant&>(entry));
}

void pack_array_to_buff(byte_stream& stream, const array_entry& array) {
  std::visit(
      [&stream](const auto& typed) {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        // The type comes from the variant's alternative and not from an element, so an empty array
        // still records what it would hold.
        stream.put(static_cast<std::uint8_t>(binary_type_code<T>() | SERIALIZE_FLAG_ARRAY));
        pack_varint(stream, typed.m_values.size());
        for (const auto& element : typed.m_values) pack_plain_value(stream, static_cast<const T&>(element));
      },
      static_cast<const array_entry_variant&>(array));
}

}  // namespace serialization
}  // namespace lattis
