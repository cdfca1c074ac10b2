#include "rpc/output_answers_json.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "hex.h"
#include "span.h"
#include "storages/portable_storage_to_json.h"

namespace nodara {
namespace {

// The members of one section as the general writer lays them out: "{" and a
// line end, each member indented two spaces a level deeper than the section,
// "," and a line end between members, the closing brace at the section's level.
class json_section {
 public:
  json_section(std::string& out, std::size_t level) : m_out(out), m_level(level) { m_out += "{\r\n"; }

  // Starts the member `name`: its value is to follow.
  std::string& member(const char* name) {
    if (m_members++ > 0) m_out += ",\r\n";
    m_out.append(2 * (m_level + 1), ' ');
    m_out += '"';
    m_out += name;
    m_out += "\": ";
    return m_out;
  }
  void text(const char* name, const std::string& value) { lattis::serialization::dump_string_as_json(member(name), value); }
  // The bytes of a plain value in hex: digits alone, which no escape touches.
  template <typename T>
  void hex_text(const char* name, const T& value) {
    char digits[2 * sizeof(T)];
    lattis::hex::encode_to_buffer(digits, lattis::as_byte_span(value));
    std::string& out = member(name);
    out += '"';
    out.append(digits, sizeof(digits));
    out += '"';
  }
  void flag(const char* name, bool value) { member(name) += value ? "true" : "false"; }
  void number(const char* name, std::uint64_t value) {
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), value);
    member(name).append(digits, end.ptr);
  }
  void close() {
    if (m_members > 0) m_out += "\r\n";
    m_out.append(2 * m_level, ' ');
    m_out += '}';
  }

 private:
  std::string& m_out;
  const std::size_t m_level;
  std::size_t m_members = 0;
};

// One output's section, its keys in name order.
void put_outkey(std::string& out, const COMMAND_RPC_GET_OUTPUTS::outkey& o) {
  json_section section(out, 1);
  section.number("height", o.height);
  section.text("key", o.key);
  section.text("mask", o.mask);
  section.text("txid", o.txid);
  section.flag("unlocked", o.unlocked);
  section.close();
}

// The same section from the chain's output, as the handler would have put
// its hex into the texts.
void put_outkey(std::string& out, const COMMAND_RPC_GET_OUTPUTS_BIN::outkey& o, bool with_txid) {
  json_section section(out, 1);
  section.number("height", o.height);
  section.hex_text("key", o.key);
  section.hex_text("mask", o.mask);
  if (with_txid)
    section.hex_text("txid", o.txid);
  else
    section.member("txid") += "\"\"";
  section.flag("unlocked", o.unlocked);
  section.close();
}

// The list of "outs", left out when empty as the general writer leaves it out.
template <typename PutOutput>
void put_outs(json_section& root, std::size_t count, PutOutput put_output) {
  if (count == 0) return;
  std::string& list = root.member("outs");
  list += '[';
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) list += ',';
    put_output(list, i);
  }
  list += ']';
}

}  // namespace

bool store_get_outs_json(const COMMAND_RPC_GET_OUTPUTS::response_t& res, std::string& body) {
  body.clear();
  try {
    // An output's section takes some 300 characters.
    body.reserve(128 + (res.outs.size() + res.found.outs.size()) * 320);
    json_section root(body, 0);
    root.number("credits", res.credits);
    if (res.found.filled) {
      const auto& found = res.found;
      put_outs(root, found.outs.size(), [&](std::string& list, std::size_t i) {
        put_outkey(list, found.outs[i], found.with_txids);
      });
    } else {
      put_outs(root, res.outs.size(), [&](std::string& list, std::size_t i) { put_outkey(list, res.outs[i]); });
    }
    root.text("status", res.status);
    root.text("top_hash", res.top_hash);
    root.flag("untrusted", res.untrusted);
    root.close();
    return true;
  } catch (const std::exception&) {
    body.clear();
    return false;
  }
}

}  // namespace nodara
