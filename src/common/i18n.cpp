// Compiled translation files: a 16-byte magic, then chunks of a tag byte, a
// big-endian 32-bit length and that many bytes. The offsets chunk (0x42) holds
// 8-byte entries whose last 4 bytes locate a message inside the messages chunk
// (0x69). A message is a run of records, each a tag byte and, for every tag but
// the end tag (1), a big-endian 32-bit length and data: 7 context, 6 source
// text, 3 translation in UTF-16 big-endian. The file comes from outside the
// process, so every offset and length is checked against the file's size.
#include "common/i18n.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

#include "file_io_utils.h"

namespace {

// Key: context, one NUL byte, source text. The table has no lock: it is filled
// during single-threaded start-up and only read afterwards.
std::map<std::string, std::string>& translation_map() {
  static std::map<std::string, std::string> map;
  return map;
}

const unsigned char QM_MAGIC[16] = {0x3C, 0xB8, 0x64, 0x18, 0xCA, 0xEF, 0x9C, 0x95,
                                    0xCD, 0x21, 0x1C, 0xBF, 0x60, 0xA1, 0xBD, 0xDD};
const unsigned char TAG_OFFSETS = 0x42;
const unsigned char TAG_MESSAGES = 0x69;
const unsigned char RECORD_END = 1;
const unsigned char RECORD_TRANSLATION = 3;
const unsigned char RECORD_SOURCE = 6;
const unsigned char RECORD_CONTEXT = 7;
// Every whole-file read of the system uses the same bound.
const std::uint64_t MAX_TRANSLATION_FILE_SIZE = 1000000000;

std::uint32_t read_be32(const std::string& s, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp <= 0x7F) {
    out += char(cp);
  } else if (cp <= 0x7FF) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp <= 0xFFFF) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// UTF-16 big-endian to UTF-8. A surrogate pair forms one code point; any other
// unit, an unpaired surrogate included, stands for itself; an odd last byte is
// dropped.
std::string utf16be_to_utf8(const unsigned char* p, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    std::uint32_t unit = (std::uint32_t(p[i]) << 8) | p[i + 1];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < n) {
      const std::uint32_t next = (std::uint32_t(p[i + 2]) << 8) | p[i + 3];
      if (next >= 0xDC00 && next <= 0xDFFF) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
        i += 2;
      }
    }
    append_utf8(out, unit);
  }
  return out;
}

// Reads the message at pos into the table; false for a record that does not fit.
bool read_message(const std::string& data, std::size_t pos) {
  const std::size_t size = data.size();
  std::string context, source, translation;
  for (;;) {
    // Every record, the end tag included, needs room for a tag and a length.
    if (size - pos < 5) return false;
    const unsigned char tag = static_cast<unsigned char>(data[pos]);
    if (tag == RECORD_END) break;
    const std::uint32_t length = read_be32(data, pos + 1);
    pos += 5;
    if (length >= size || length > size - pos) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data()) + pos;
    if (tag == RECORD_CONTEXT)
      context.assign(data, pos, length);
    else if (tag == RECORD_SOURCE)
      source.assign(data, pos, length);
    else if (tag == RECORD_TRANSLATION)
      translation = utf16be_to_utf8(bytes, length);
    pos += length;
  }
  std::string key = context;
  key += '\0';
  key += source;
  translation_map()[std::move(key)] = std::move(translation);
  return true;
}

bool is_language_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' || c == '.' || c == '@';
}

}  // namespace

std::string i18n_language_from_environment() {
  const char* e = std::getenv("LANG");
  if (!e || !*e) e = std::getenv("LC_ALL");
  if (!e || !*e) return "en";
  std::string language(e);
  language = language.substr(0, language.find('.'));
  language = language.substr(0, language.find('@'));
  for (char& c : language) {
    if (!is_language_char(c)) return "en";
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (language.size() > 16) return "en";
  return language;
}

int i18n_load_translations_from_contents(const std::string& data) {
  const std::size_t size = data.size();
  if (size <= sizeof(QM_MAGIC) || std::memcmp(data.data(), QM_MAGIC, sizeof(QM_MAGIC)) != 0) return -1;

  std::size_t offsets = 0, offsets_length = 0, messages = 0;
  bool have_offsets = false, have_messages = false;
  std::size_t pos = sizeof(QM_MAGIC);
  while (pos < size) {
    if (size - pos < 5) return -1;
    const unsigned char tag = static_cast<unsigned char>(data[pos]);
    const std::uint32_t length = read_be32(data, pos + 1);
    pos += 5;
    if (length > size - pos) return -1;
    if (tag == TAG_OFFSETS) {
      offsets = pos;
      offsets_length = length;
      have_offsets = true;
    } else if (tag == TAG_MESSAGES) {
      messages = pos;
      have_messages = true;
    }
    pos += length;
  }
  if (!have_offsets || !have_messages) return -1;

  const std::size_t entries = offsets_length / 8;
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t message = messages + read_be32(data, offsets + 8 * i + 4);
    if (message >= size) return -1;
    if (!read_message(data, message)) return -1;
  }
  return 0;
}

int i18n_load_translations(const char* directory, const char* base, std::string language) {
  if (!directory || !base) return -1;
  if (language.empty()) language = i18n_language_from_environment();

  const std::string prefix = std::string(directory) + "/" + base + "_";
  std::string path = prefix + language + ".qm";
  if (!lattis::file_io::file_exists(path)) {
    const std::size_t underscore = language.find('_');
    if (underscore == std::string::npos) return -1;
    path = prefix + language.substr(0, underscore) + ".qm";
    if (!lattis::file_io::file_exists(path)) return -1;
  }
  std::string contents;
  if (!lattis::file_io::load_file_to_string(path, contents, MAX_TRANSLATION_FILE_SIZE)) return -1;
  return i18n_load_translations_from_contents(contents);
}

const char* i18n_translate(const char* source, const std::string& context) {
  std::string key = context;
  key += '\0';
  key += source;
  const auto& map = translation_map();
  const auto it = map.find(key);
  return it == map.end() ? source : it->second.c_str();
}

void i18n_clear_translations_for_test() { translation_map().clear(); }
