#include "rpc/direct/output_requests_json.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "serialization/keyvalue_struct_io.h"
#include "storages/parse_base_utils.h"

namespace nodara {
namespace {
// The names of this file's own: the node's sources are compiled in batches.
namespace json_get_outs {

namespace parse = lattis::misc_utils::parse;

// The tokens of the plain bodies, in the general reader's character classes
// (so that a token ends where it ends there). Every reader answers false where
// the text is not what it knows, whatever the general reader would make of it.
class json_cursor {
 public:
  explicit json_cursor(std::string_view text) : m_at(text.data()), m_end(text.data() + text.size()) {}

  std::size_t bytes_left() const { return static_cast<std::size_t>(m_end - m_at); }

  // Steps past `wanted` after any whitespace; false (nothing read but the
  // whitespace) when the next character is another one or there is none.
  bool take(char wanted) {
    skip_space();
    if (m_at == m_end || *m_at != wanted) return false;
    ++m_at;
    return true;
  }

  // A string without escapes.
  bool plain_string(std::string_view& text) {
    if (!take('"')) return false;
    const char* start = m_at;
    while (m_at != m_end && !parse::is_in_class(*m_at, parse::class_string_special)) ++m_at;
    if (m_at == m_end || *m_at != '"') return false;
    text = std::string_view(start, static_cast<std::size_t>(m_at - start));
    ++m_at;
    return true;
  }

  // A number of digits alone that fits 64 bits.
  bool digits(std::uint64_t& value) {
    skip_space();
    const char* start = m_at;
    std::uint64_t read = 0;
    for (; m_at != m_end && parse::is_in_class(*m_at, parse::class_number); ++m_at) {
      if (!parse::is_in_class(*m_at, parse::class_digit)) return false;
      const unsigned digit = static_cast<unsigned>(*m_at - '0');
      if (read > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
      read = read * 10 + digit;
    }
    if (m_at == start) return false;
    value = read;
    return true;
  }

  // true or false, in small letters.
  bool flag(bool& value) {
    skip_space();
    const char* start = m_at;
    while (m_at != m_end && parse::is_in_class(*m_at, parse::class_letter)) ++m_at;
    const std::string_view word(start, static_cast<std::size_t>(m_at - start));
    if (word != "true" && word != "false") return false;
    value = word == "true";
    return true;
  }

 private:
  void skip_space() {
    while (m_at != m_end && parse::is_in_class(*m_at, parse::class_space)) ++m_at;
  }

  const char* m_at;
  const char* m_end;
};

template <std::size_t N>
std::size_t index_of(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t k = 0; k < N; ++k)
    if (names[k] == name) return k;
  return N;
}

// An object whose members name some of `names`, each once (the general reader
// lets a later one replace or merge into an earlier one). `read_value(key)`
// reads each member's value.
template <std::size_t N, typename ReadValue>
bool read_object(json_cursor& in, const std::array<std::string_view, N>& names, ReadValue read_value) {
  static_assert(N < 32, "the names seen are bits of one word");
  if (!in.take('{')) return false;
  if (in.take('}')) return true;
  std::uint32_t seen = 0;
  do {
    std::string_view name;
    if (!in.plain_string(name) || !in.take(':')) return false;
    const std::size_t key = index_of(names, name);
    if (key == N || (seen >> key & 1u) != 0 || !read_value(key)) return false;
    seen |= 1u << key;
  } while (in.take(','));
  return in.take('}');
}

enum output_key : std::size_t { AMOUNT, INDEX };
constexpr std::array<std::string_view, 2> OUTPUT_NAMES{"amount", "index"};

// The fewest characters of an output with both members, and its comma.
constexpr std::size_t SHORTEST_OUTPUT_SIZE = sizeof(R"({"amount":0,"index":0},)") - 1;

bool read_outputs(json_cursor& in, std::vector<output_by_index>& outputs) {
  if (!in.take('[')) return false;
  // An empty array stores nothing: the list stays empty.
  if (in.take(']')) return true;
  // Reserved only as far as the characters left can fill.
  outputs.reserve(in.bytes_left() / SHORTEST_OUTPUT_SIZE);
  do {
    output_by_index& o = outputs.emplace_back();
    const bool read =
        read_object(in, OUTPUT_NAMES, [&](std::size_t key) { return in.digits(key == AMOUNT ? o.amount : o.index); });
    if (!read) return false;
  } while (in.take(','));
  return in.take(']');
}

enum get_outs_key : std::size_t { CLIENT, GET_TXID, OUTPUTS };
constexpr std::array<std::string_view, 3> GET_OUTS_NAMES{"client", "get_txid", "outputs"};

// What follows the top-level object is not read, as the general reader
// does not read it.
bool read_get_outs(std::string_view body, COMMAND_RPC_GET_OUTPUTS::request_t& req) {
  json_cursor in(body);
  return read_object(in, GET_OUTS_NAMES, [&](std::size_t key) {
    switch (key) {
      case CLIENT: {
        std::string_view client;
        if (!in.plain_string(client)) return false;
        req.client.assign(client.data(), client.size());
        return true;
      }
      case GET_TXID: return in.flag(req.get_txid);
      default: return read_outputs(in, req.outputs);
    }
  });
}

constexpr auto read_generally = [](COMMAND_RPC_GET_OUTPUTS::request_t& req, const std::string& body) {
  return lattis::serialization::load_struct_from_json(req, body);
};

}  // namespace json_get_outs
}  // namespace

direct_read read_get_outs_json_direct(std::string_view body, COMMAND_RPC_GET_OUTPUTS::request_t& req) {
  return judged(json_get_outs::read_get_outs(body, req));
}

bool load_get_outs_json(COMMAND_RPC_GET_OUTPUTS::request_t& req, const std::string& body) {
  return load_directly_or_generally(req, body, read_get_outs_json_direct, json_get_outs::read_generally);
}

}  // namespace nodara
