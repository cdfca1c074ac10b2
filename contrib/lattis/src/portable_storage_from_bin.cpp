/*
 * Turns the packed bytes after the document header into a tree of sections, refusing bad input by
 * exception. One reader moves forward through the buffer, keeping its position and the bytes left
 * in step; a section reads names and typed entries, and an entry can lead back to a section
 * directly or through an array. Reading steps take levels from one shared depth counter. The
 * object, field and string counters run over the whole document, so their limits bound totals, not
 * single sections. String lengths and array counts are checked against the bytes left before
 * storage is sized by them.
 */
#include "storages/portable_storage_from_bin.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "log/escape_for_log.h"
#include "little_endian.h"

namespace lattis {
namespace serialization {

namespace {
// Every refusal raised through here is logged under one category and then thrown, so code after a
// call never runs.
[[noreturn]] void fail(const std::string& text) { detail::throw_logged_error("serialization", text); }

// A byte that names a code or a value in a refusal: itself when printable.
std::string byte_text(std::uint8_t byte) { return escape_for_log(std::string(1, static_cast<char>(byte))); }

// Stands in when the caller passes no limits, so the limit checks need no null case.
const portable_storage::limits_t no_limits{std::numeric_limits<std::size_t>::max(),
                                           std::numeric_limits<std::size_t>::max(),
                                           std::numeric_limits<std::size_t>::max()};

// The fewest bytes one array element of the kind can take: an array count
// above the bytes left divided by this cannot be real.
template <typename T>
constexpr std::size_t min_element_size() {
  // bool is arithmetic too, but it is set apart because it is read as one checked byte, not as a
  // number of sizeof(bool) bytes.
  if constexpr (std::is_arithmetic<T>::value && !std::is_same<T, bool>::value)
    return sizeof(T);
  else
    return 1;  // a bool byte, an empty section's count, an empty string's length
}
}  // namespace

// Holds one level of the shared depth counter for the scope of a reading step. The test is >=, so
// the deepest level that passes is PORTABLE_STORAGE_MAX_DEPTH - 1.
throwable_buffer_reader::recursuion_limitation_guard::recursuion_limitation_guard(std::size_t& counter)
    : m_counter_ref(counter) {
  ++m_counter_ref;
  if (m_counter_ref >= PORTABLE_STORAGE_MAX_DEPTH) {
    // A constructor that throws gets no destructor call, so the level must be given back here.
    --m_counter_ref;
    fail("Wrong blob data in portable storage: recursion limitation (" + std::to_string(PORTABLE_STORAGE_MAX_DEPTH) +
         ") exceeded");
  }
}

throwable_buffer_reader::throwable_buffer_reader(const void* data, std::size_t size,
                                                 const portable_storage::limits_t* limits)
    : m_read_pos(static_cast<const std::uint8_t*>(data)),
      m_bytes_left(size),
      m_depth(0),
      m_objects_read(0),
      m_fields_read(0),
      m_strings_read(0),
      m_limits(limits ? *limits : no_limits) {
  // Thrown directly and not through fail, so no line is logged at this point.
  if (size == 0) throw std::runtime_error("throwable_buffer_reader: sz==0");
}

// Checks before it copies, so a refused read moves neither the position nor the count. The bytes
// belong to the caller's buffer, which must outlive the reader.
void throwable_buffer_reader::read(void* target, std::size_t count) {
  recursuion_limitation_guard guard(m_depth);
  if (m_bytes_left < count) fail_cut_short(count);
  if (count != 0) std::memcpy(target, m_read_pos, count);
  m_read_pos += count;
  m_bytes_left -= count;
}

void throwable_buffer_reader::fail_cut_short(std::size_t count) const {
  fail(" attempt to read " + std::to_string(count) + " bytes from buffer with " + std::to_string(m_bytes_left) +
       " bytes remained");
}

// Goes through a byte array and le::load, so neither the alignment of the input nor the byte order
// of the machine matters. It costs two depth levels: its own and that of the raw read.
template <typename T>
void throwable_buffer_reader::read_number(T& value) {
  recursuion_limitation_guard guard(m_depth);
  std::uint8_t bytes[sizeof(T)];
  read(bytes, sizeof(T));
  value = le::load<T>(bytes);
}

void throwable_buffer_reader::read(bool& value) {
  recursuion_limitation_guard guard(m_depth);
  std::uint8_t byte;
  read(&byte, 1);
  // Only 0 and 1 are accepted; a byte of 2 is refused instead of being taken as true.
  if (byte >= 2) fail("Invalid bool value " + byte_text(byte));
  value = byte != 0;
}

// Lets read_ae fetch an element of any kind with one call: numbers go to read_number, everything
// else to the matching read overload. It adds a depth level of its own.
template <typename T>
T throwable_buffer_reader::read_typed() {
  recursuion_limitation_guard guard(m_depth);
  T value{};
  if constexpr (std::is_arithmetic<T>::value && !std::is_same<T, bool>::value)
    read_number(value);
  else
    read(value);
  return value;
}

std::size_t throwable_buffer_reader::read_varint() {
  recursuion_limitation_guard guard(m_depth);
  // read_varint_field gets the position by value and the bytes left, and moves nothing; the reader
  // steps over the field only after both failure states are ruled out.
  const varint_field field = read_varint_field(m_read_pos, m_bytes_left);
  if (field.status == varint_status::empty) fail("empty buff, expected place for varint");
  // The field counts as a number read three levels below this one (a typed
  // read, its number, its bytes): the nesting limit has always counted them,
  // and so it decides how deep a document may nest.
  recursuion_limitation_guard typed_level(m_depth), number_level(m_depth), bytes_level(m_depth);
  if (field.status == varint_status::cut_short) fail_cut_short(field.width);
  m_read_pos += field.width;
  m_bytes_left -= field.width;
  return field.value;
}

// A name's length is a single byte, not a varint, so names run from 1 to 255 bytes. That also
// bounds the resize made before the bytes are known to be there.
void throwable_buffer_reader::read_sec_name(std::string& name) {
  recursuion_limitation_guard guard(m_depth);
  std::uint8_t length = 0;
  read_number(length);
  if (length == 0) fail("Section name is missing");
  name.resize(length);
  read(&name[0], length);
}

void throwable_buffer_reader::read(std::string& value) {
  recursuion_limitation_guard guard(m_depth);
  const std::size_t length = read_varint();
  // The fixed cap is tested first, so an oversized length is reported as such even when the input
  // is also too short for it.
  if (length >= PORTABLE_STORAGE_MAX_STRING_LENGTH)
    fail("to big string len value in storage: " + std::to_string(length));
  if (length > m_bytes_left)
    fail("string len count value " + std::to_string(length) + " goes out of remain storage len " +
         std::to_string(m_bytes_left));
  // Straight from the input into the string, without a reading level.
  value.assign(reinterpret_cast<const char*>(m_read_pos), length);
  m_read_pos += length;
  m_bytes_left -= length;
}

// An object nested directly in another costs three depth levels: load_storage_entry, read_se and
// this method again. Through an array it costs five, as load_storage_array_entry, read_ae and
// read_typed take the place of read_se.
void throwable_buffer_reader::read(section& sec) {
  recursuion_limitation_guard guard(m_depth);
  sec.m_entries_by_name.clear();
  const std::size_t count = read_varint();
  // Subtracts instead of adding, since m_fields_read + count could wrap around. The difference
  // cannot underflow because the counter never passes the limit: with a maximum of 100 and 90
  // read, a count of 10 passes and 11 fails.
  if (count > m_limits.max_fields - m_fields_read) fail("Too many object fields");
  m_fields_read += count;
  // Entries go in one at a time, so the count needs no reservation.
  std::string name;
  for (std::size_t i = 0; i < count; ++i) {
    read_sec_name(name);
    // Checked before the value is read, so a repeated name is refused at once; emplace alone would
    // silently keep the first value.
    if (sec.m_entries_by_name.count(name)) fail("duplicate key: " + escape_for_log(name));
    storage_entry entry = load_storage_entry();
    sec.m_entries_by_name.emplace(std::move(name), std::move(entry));
    // The name was moved from, so it is cleared to a known state before the next round reuses it.
    name.clear();
  }
}

void throwable_buffer_reader::read(array_entry&) {
  recursuion_limitation_guard guard(m_depth);
  fail("Reading array entry is not supported");
}

storage_entry throwable_buffer_reader::load_storage_entry() {
  recursuion_limitation_guard guard(m_depth);
  std::uint8_t type = 0;
  read_number(type);
  // The flag is tested before the switch because its cases match plain codes only; a flagged byte
  // would fall through to the unknown code refusal.
  if (type & SERIALIZE_FLAG_ARRAY) return load_storage_array_entry(type);
  switch (type) {
    case SERIALIZE_TYPE_INT64: return read_se<std::int64_t>();
    case SERIALIZE_TYPE_INT32: return read_se<std::int32_t>();
    case SERIALIZE_TYPE_INT16: return read_se<std::int16_t>();
    case SERIALIZE_TYPE_INT8: return read_se<std::int8_t>();
    case SERIALIZE_TYPE_UINT64: return read_se<std::uint64_t>();
    case SERIALIZE_TYPE_UINT32: return read_se<std::uint32_t>();
    case SERIALIZE_TYPE_UINT16: return read_se<std::uint16_t>();
    case SERIALIZE_TYPE_UINT8: return read_se<std::uint8_t>();
    case SERIALIZE_TYPE_DOUBLE: return read_se<double>();
    case SERIALIZE_TYPE_STRING: return read_se<std::string>();
    // Kept off read_se, whose last branch would take the byte as a number and skip the check for 0
    // or 1.
    case SERIALIZE_TYPE_BOOL: return storage_entry(std::in_place_type<bool>, read_typed<bool>());
    case SERIALIZE_TYPE_OBJECT: return read_se<section>();
    case SERIALIZE_TYPE_ARRAY: return read_se_array();
    default: fail("unknown entry_type code = " + byte_text(type));
  }
}

// Strings and objects are counted before they are read, so an object's nested objects count after
// it against the same total. The root section is read without passing here and is not counted.
template <typename T>
storage_entry throwable_buffer_reader::read_se() {
  recursuion_limitation_guard guard(m_depth);
  if constexpr (std::is_same<T, std::string>::value) {
    if (m_strings_read >= m_limits.max_strings) fail("Too many strings");
    ++m_strings_read;
    return storage_entry(std::in_place_type<std::string>, read_typed<std::string>());
  } else if constexpr (std::is_same<T, section>::value) {
    if (m_objects_read >= m_limits.max_objects) fail("Too many objects");
    ++m_objects_read;
    // The section is built inside the entry and filled there, so the finished subtree needs no
    // move into it.
    storage_entry entry(std::in_place_type<section>);
    read(std::get<section>(entry));
    return entry;
  } else {
    T value{};
    read_number(value);
    return storage_entry(std::in_place_type<T>, value);
  }
}

storage_entry throwable_buffer_reader::read_se_array() {
  recursuion_limitation_guard guard(m_depth);
  std::uint8_t type = 0;
  read_number(type);
  // This form carries a second type byte, which must have the array flag set; from there it is
  // read like an array whose flag stood in the first byte.
  if (!(type & SERIALIZE_FLAG_ARRAY)) fail("wrong type sequenses");
  return load_storage_array_entry(type);
}

storage_entry throwable_buffer_reader::load_storage_array_entry(std::uint8_t type) {
  recursuion_limitation_guard guard(m_depth);
  const std::uint8_t code = type & static_cast<std::uint8_t>(~SERIALIZE_FLAG_ARRAY);
  switch (code) {
    case SERIALIZE_TYPE_INT64: return read_ae<std::int64_t>();
    case SERIALIZE_TYPE_INT32: return read_ae<std::int32_t>();
    case SERIALIZE_TYPE_INT16: return read_ae<std::int16_t>();
    case SERIALIZE_TYPE_INT8: return read_ae<std::int8_t>();
    case SERIALIZE_TYPE_UINT64: return read_ae<std::uint64_t>();
    case SERIALIZE_TYPE_UINT32: return read_ae<std::uint32_t>();
    case SERIALIZE_TYPE_UINT16: return read_ae<std::uint16_t>();
    case SERIALIZE_TYPE_UINT8: return read_ae<std::uint8_t>();
    case SERIALIZE_TYPE_DOUBLE: return read_ae<double>();
    case SERIALIZE_TYPE_STRING: return read_ae<std::string>();
    case SERIALIZE_TYPE_BOOL: return read_ae<bool>();
    case SERIALIZE_TYPE_OBJECT: return read_ae<section>();
    // Only an empty array of arrays can succeed: the first element would reach the overload that
    // refuses array entries.
    case SERIALIZE_TYPE_ARRAY: return read_ae<array_entry>();
    default: fail("unknown entry_type code = " + byte_text(code));
  }
}

template <typename T>
storage_entry throwable_buffer_reader::read_ae() {
  recursuion_limitation_guard guard(m_depth);
  const std::size_t count = read_varint();
  // Divides rather than multiplying the count, which could overflow. With 20 bytes left and
  // eight-byte elements, 20 / 8 gives 2, so a count of 3 is refused before anything is reserved.
  if (count > m_bytes_left / min_element_size<T>()) fail("Size sanity check failed");
  if constexpr (std::is_same<T, std::string>::value) {
    // The whole array is charged up front, so one over the limit is refused before its first
    // string is read.
    if (count > m_limits.max_strings - m_strings_read) fail("Too many strings");
    m_strings_read += count;
  } else if constexpr (std::is_same<T, section>::value) {
    if (count > m_limits.max_objects - m_objects_read) fail("Too many objects");
    m_objects_read += count;
  }

  // The array is built in its final place inside the entry, and values refers into it, so entry
  // must not be moved or reassigned until the loop is done.
  storage_entry entry(std::in_place_type<array_entry>, std::in_place_type<array_entry_t<T>>);
  auto& values = std::get<array_entry_t<T>>(std::get<array_entry>(entry)).m_values;
  // The reservation is paid for by the input: never more element storage than
  // the bytes left, however large the count (the count check above allows a
  // section or a string per byte, each far larger in memory). Bools sit in a
  // deque, and an array of arrays fails at its first element.
  if constexpr (!std::is_same<T, bool>::value && !std::is_same<T, array_entry>::value)
    values.reserve(std::min(count, m_bytes_left / sizeof(T)));
  // The count was only checked against the smallest possible element, so longer strings or
  // sections can still run out of input here; the element's own read then throws.
  for (std::size_t i = 0; i < count; ++i) values.push_back(read_typed<T>());
  return entry;
}

}  // namespace serialization
}  // namespace lattis
