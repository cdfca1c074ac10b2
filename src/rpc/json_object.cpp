/*
 * Converts single JSON values to and from native ones: numbers, texts, byte strings and fixed-size
 * binary values, plus the member lookup that record readers build on. Writing streams each value
 * at once through the caller's json_writer, with binary data going through one hex routine.
 * Reading takes an already parsed value, tests its kind before its range or length, and throws a
 * JSON_ERROR subclass at the first mismatch. The lookups iterate the object without testing it, so
 * require_object has to come first. No state is kept between calls.
 */
#include "rpc/json_object.h"

#include <cstring>
#include <limits>
#include <utility>

#include "hex.h"

namespace nodara {
namespace json {

// --- errors -------------------------------------------------------------------

WRONG_TYPE::WRONG_TYPE(const char* type_word)
    : JSON_ERROR(std::string("Json value has incorrect type, expected: ") + type_word) {}

MISSING_KEY::MISSING_KEY(const char* key) : JSON_ERROR(std::string("Key \"") + key + "\" missing from object.") {}

BAD_INPUT::BAD_INPUT() : JSON_ERROR("An item failed to convert from json object to native object") {}

PARSE_FAIL::PARSE_FAIL() : JSON_ERROR("Failed to parse the json request") {}

// --- the member rule ------------------------------------------------------------

void require_object(const rapidjson::Value& value) {
  if (!value.IsObject()) throw WRONG_TYPE("json object");
}

// Scans the members in document order, so the cost grows with their number and a repeated name
// yields its first value. The pointer refers into the parsed document and is valid only as long as
// that value stays in place.
const rapidjson::Value* find_member(const rapidjson::Value& object, const char* key) {
  const std::size_t length = std::strlen(key);
  for (const auto& member : object.GetObject()) {
    const rapidjson::Value& name = member.name;
    // Comparing the stored length first keeps a name that merely starts with the key, or holds a
    // NUL after it, from matching, and keeps memcmp inside both texts.
    if (name.GetStringLength() == length && std::memcmp(name.GetString(), key, length) == 0) return &member.value;
  }
  return nullptr;
}

const rapidjson::Value& get_member(const rapidjson::Value& object, const char* key) {
  const rapidjson::Value* found = find_member(object, key);
  // Only absence throws here. A member holding null is returned, and the reader that receives it
  // decides.
  if (found == nullptr) throw MISSING_KEY(key);
  return *found;
}

// --- primitives ---------------------------------------------------------------

void toJsonValue(json_writer& dest, bool value) { dest.Bool(value); }
// One overload for each built-in integer type keeps calls unambiguous; long goes out through the
// 64-bit writer calls whatever its width.
void toJsonValue(json_writer& dest, int value) { dest.Int(value); }
void toJsonValue(json_writer& dest, unsigned value) { dest.Uint(value); }
void toJsonValue(json_writer& dest, long value) { dest.Int64(value); }
void toJsonValue(json_writer& dest, unsigned long value) { dest.Uint64(value); }
void toJsonValue(json_writer& dest, long long value) { dest.Int64(value); }
void toJsonValue(json_writer& dest, unsigned long long value) { dest.Uint64(value); }

void toJsonValue(json_writer& dest, const char* text, std::size_t length) {
  dest.String(text, static_cast<rapidjson::SizeType>(length));
}

void toJsonValue(json_writer& dest, const std::string& value) { toJsonValue(dest, value.data(), value.size()); }

namespace {

// Hexadecimal digits never need escaping: the quoted text goes out as it is,
// rather than through the writer's escaping one character at a time (the
// bulk of a block download's JSON is keys, signatures and proofs in hex).
void put_quoted_hex(json_writer& dest, char* text, const void* bytes, std::size_t size) {
  // The caller's buffer must hold 2 * size + 2 characters. For 2 bytes that is 6: a quote at 0,
  // digits at 1 to 4, a quote at 5. No terminator is added.
  text[0] = '"';
  lattis::hex::encode_to_buffer(text + 1, lattis::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), size));
  text[1 + 2 * size] = '"';
  // RawValue copies the text unescaped but still places the comma or colon before it; the string
  // type tells the writer what kind of value it is counting.
  dest.RawValue(text, 2 * size + 2, rapidjson::kStringType);
}

}  // namespace

// The length is not bounded here, so the text is built on the heap. An empty vector gives just the
// two quotes.
void toJsonValue(json_writer& dest, const std::vector<std::uint8_t>& bytes) {
  std::string text(bytes.size() * 2 + 2, '\0');
  put_quoted_hex(dest, &text[0], bytes.data(), bytes.size());
}

void toJsonValue(json_writer& dest, const rapidjson::Value& value) { value.Accept(dest); }

void fromJsonValue(const rapidjson::Value& value, bool& dest) {
  if (!value.IsBool()) throw WRONG_TYPE("boolean");
  dest = value.GetBool();
}

namespace {

// The narrow readers test the kind first (32-bit unsigned or signed), and only
// then the field's range.
template <typename T>
T read_narrow_unsigned(const rapidjson::Value& value) {
  // For an 8-bit field, 300 passes this test and fails the next as "numeric overflow", while -1 or
  // 5000000000 is already refused here as "unsigned integer".
  if (!value.IsUint()) throw WRONG_TYPE("unsigned integer");
  const unsigned number = value.GetUint();
  if (number > std::numeric_limits<T>::max()) throw WRONG_TYPE("numeric overflow");
  return static_cast<T>(number);
}

template <typename T>
T read_narrow_signed(const rapidjson::Value& value) {
  // For an 8-bit field, -200 reports underflow and 128 overflow; 1.0 is refused here because
  // RapidJSON parses it as a double.
  if (!value.IsInt()) throw WRONG_TYPE("integer");
  const int number = value.GetInt();
  if (number < std::numeric_limits<T>::min()) throw WRONG_TYPE("numeric underflow");
  if (number > std::numeric_limits<T>::max()) throw WRONG_TYPE("numeric overflow");
  return static_cast<T>(number);
}

// Accepts everything up to 18446744073709551615, while read_int64 stops at 9223372036854775807.
std::uint64_t read_uint64(const rapidjson::Value& value) {
  if (!value.IsUint64()) throw WRONG_TYPE("unsigned integer");
  return value.GetUint64();
}

std::int64_t read_int64(const rapidjson::Value& value) {
  if (!value.IsInt64()) throw WRONG_TYPE("integer");
  return value.GetInt64();
}

}  // namespace

void fromJsonValue(const rapidjson::Value& value, std::uint8_t& dest) { dest = read_narrow_unsigned<std::uint8_t>(value); }
void fromJsonValue(const rapidjson::Value& value, std::int8_t& dest) { dest = read_narrow_signed<std::int8_t>(value); }
// Read as a signed 8-bit number, so the accepted range is -128 to 127 even where plain char is
// unsigned.
void fromJsonValue(const rapidjson::Value& value, char& dest) { dest = static_cast<char>(read_narrow_signed<std::int8_t>(value)); }
void fromJsonValue(const rapidjson::Value& value, std::uint16_t& dest) { dest = read_narrow_unsigned<std::uint16_t>(value); }
void fromJsonValue(const rapidjson::Value& value, std::int16_t& dest) { dest = read_narrow_signed<std::int16_t>(value); }

void fromJsonValue(const rapidjson::Value& value, unsigned& dest) {
  if (!value.IsUint()) throw WRONG_TYPE("unsigned integer");
  dest = value.GetUint();
}

void fromJsonValue(const rapidjson::Value& value, int& dest) {
  if (!value.IsInt()) throw WRONG_TYPE("integer");
  dest = value.GetInt();
}

// The long and long long types are distinct even at equal width, and a non-const reference binds
// only to its exact type, so each needs its own overload.
void fromJsonValue(const rapidjson::Value& value, unsigned long& dest) { dest = read_uint64(value); }
void fromJsonValue(const rapidjson::Value& value, unsigned long long& dest) { dest = read_uint64(value); }
void fromJsonValue(const rapidjson::Value& value, long& dest) { dest = read_int64(value); }
void fromJsonValue(const rapidjson::Value& value, long long& dest) { dest = read_int64(value); }

void fromJsonValue(const rapidjson::Value& value, std::string& dest) {
  if (!value.IsString()) throw WRONG_TYPE("string");
  // Up to the first NUL: the text ends there for every consumer of it.
  dest = value.GetString();
}

void fromJsonValue(const rapidjson::Value& value, std::vector<std::uint8_t>& dest) {
  if (!value.IsString()) throw WRONG_TYPE("string");
  const std::size_t length = value.GetStringLength();
  // The old content is given up before the digits are checked, so a failed read leaves the vector
  // resized. An empty text gives an empty vector.
  dest.resize(length / 2);
  // Halving rounds down: 3 digits would size the vector for 1 byte, so an odd count has to be
  // refused separately.
  if (length % 2 != 0) throw BAD_INPUT();
  if (!lattis::hex::decode_to_buffer(dest.data(), dest.size(), value.GetString(), length)) throw BAD_INPUT();
}

void write_hex(json_writer& dest, const void* bytes, std::size_t size) {
  // The largest fixed-size value is a signature of 64 bytes.
  char text[2 * 64 + 2];
  // The size must not exceed 64, since the helper writes without knowing where the array ends.
  put_quoted_hex(dest, text, bytes, size);
}

void read_hex(const rapidjson::Value& value, void* bytes, std::size_t size) {
  if (!value.IsString()) throw WRONG_TYPE("string");
  // The length goes along with the size because the text must have exactly two digits per byte: a
  // 32-byte value takes 64.
  if (!lattis::hex::decode_to_buffer(bytes, size, value.GetString(), value.GetStringLength())) throw BAD_INPUT();
}

// These overloads use the object's own bytes and sizeof, so the type's memory layout is its JSON
// form: changing a type's size changes the number of digits written and expected.
void toJsonValue(json_writer& dest, const crypto::hash& value) { write_hex(dest, &value, sizeof(value)); }
void toJsonValue(json_writer& dest, const crypto::public_key& value) { write_hex(dest, &value, sizeof(value)); }
void toJsonValue(json_writer& dest, const crypto::key_image& value) { write_hex(dest, &value, sizeof(value)); }
void toJsonValue(json_writer& dest, const crypto::signature& value) { write_hex(dest, &value, sizeof(value)); }
void toJsonValue(json_writer& dest, const crypto::view_tag& value) { write_hex(dest, &value, sizeof(value)); }
void toJsonValue(json_writer& dest, const rct::key& value) { write_hex(dest, &value, sizeof(value)); }
void fromJsonValue(const rapidjson::Value& value, crypto::hash& dest) { read_hex(value, &dest, sizeof(dest)); }
void fromJsonValue(const rapidjson::Value& value, crypto::public_key& dest) { read_hex(value, &dest, sizeof(dest)); }
void fromJsonValue(const rapidjson::Value& value, crypto::key_image& dest) { read_hex(value, &dest, sizeof(dest)); }
void fromJsonValue(const rapidjson::Value& value, crypto::signature& dest) { read_hex(value, &dest, sizeof(dest)); }
void fromJsonValue(const rapidjson::Value& value, crypto::view_tag& dest) { read_hex(value, &dest, sizeof(dest)); }
void fromJsonValue(const rapidjson::Value& value, rct::key& dest) { read_hex(value, &dest, sizeof(dest)); }

}  // namespace json
}  // namespace nodara
