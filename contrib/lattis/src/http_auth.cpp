/*
 * Implements HTTP Digest authentication with MD5 for both ends: the server side issues challenges
 * and checks answers, the client side picks a challenge and computes answers. Both read header
 * values with auth_message::parse, whose fields are views into the text given to it, so that text
 * must outlive the message. Each side keeps a session with a nonce and a counter; a new challenge
 * sets the counter to 0 and each answer raises it before use, which keeps the two ends in step. On
 * the client, handle_challenge must have accepted a challenge before make_auth_field yields a
 * field.
 */
#include "net/http_auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <initializer_list>
#include <memory>

#include "hex.h"
#include "http_ascii.h"

namespace lattis {
namespace net_utils {
namespace http {
namespace {

constexpr std::size_t NONCE_BYTES = 16;
constexpr std::size_t MD5_HEX = 32;
constexpr const char* UNAUTHORIZED_BODY =
    "<html><head><title>Unauthorized Access</title></head><body><h1>401 Unauthorized</h1></body></html>";

using ascii::begins_no_case;
using ascii::ends_no_case;
using ascii::equal_no_case;
using ascii::is_hex;
using ascii::is_token_char;
using ascii::lower;

// Compares without branching on where the texts differ; only the lengths,
// which are public, decide early.
bool equal_constant_time(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// One running digest: add may be chained, and hex finishes the context, so an object gives one
// result. The context is freed with the object, also when the constructor's caller unwinds.
struct md5 {
  md5() : ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) throw std::runtime_error("MD5 unavailable");
  }
  md5& add(std::string_view bytes) {
    EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
    return *this;
  }
  std::string hex() {
    std::array<std::uint8_t, 16> digest{};
    unsigned length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    std::string out(MD5_HEX, '\0');
    hex::encode_to_buffer(&out[0], {digest.data(), digest.size()});
    return out;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx;
};

// H(user ":" realm ":" password), the password read in place.
std::string hash_a1(const login& credentials, std::string_view realm) {
  return md5()
      .add(credentials.username)
      .add(":")
      .add(realm)
      .add(":")
      .add(std::string_view(credentials.password.data(), credentials.password.size()))
      .hex();
}

// Puts a colon between the parts, also around empty ones: "a", "" and "b" are hashed as "a::b".
std::string hash_joined(std::initializer_list<std::string_view> parts) {
  md5 h;
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) h.add(":");
    h.add(part);
    first = false;
  }
  return h.hex();
}

// ---- the header grammar ----


struct cursor {
  std::string_view text;
  std::size_t pos = 0;

  bool at_end() const { return pos == text.size(); }
  char peek() const { return text[pos]; }
  void skip_space() {
    while (!at_end() && ascii::is_white(peek())) ++pos;
  }
  bool take(char c) {
    if (at_end() || peek() != c) return false;
    ++pos;
    return true;
  }
};

// A double quote, one or more items, a double quote; an item is backslash
// and quote together, or any other ASCII byte but the quote. Nothing is
// unescaped: the value is the raw text between the quotes.
bool read_quoted(cursor& in, std::string_view& out) {
  if (!in.take('"')) return false;
  const std::size_t start = in.pos;
  while (!in.at_end() && in.peek() != '"') {
    const auto u = static_cast<unsigned char>(in.peek());
    if (u > 0x7F) return false;
    // The pair is skipped together so that its quote doesn't end the value: "a\"b" in quotes is
    // read as the four characters a\"b.
    if (in.peek() == '\\' && in.pos + 1 < in.text.size() && in.text[in.pos + 1] == '"')
      in.pos += 2;
    else
      ++in.pos;
  }
  // An empty quoted value is refused, and so is one without its closing quote.
  if (in.pos == start || !in.take('"')) return false;
  // pos is already past the closing quote, hence the one less.
  out = in.text.substr(start, in.pos - start - 1);
  return true;
}

bool read_token_or_quoted(cursor& in, std::string_view& out) {
  if (!in.at_end() && in.peek() == '"') return read_quoted(in, out);
  const std::size_t start = in.pos;
  while (!in.at_end() && is_token_char(in.peek())) ++in.pos;
  if (in.pos == start) return false;
  out = in.text.substr(start, in.pos - start);
  return true;
}

// Exactly eight hex digits without quotes, such as 00000001. A ninth is left unread and then fails
// the parse, as neither a comma nor the end follows.
bool read_nc(cursor& in, std::string_view& out) {
  constexpr std::size_t NC_DIGITS = 8;
  if (in.text.size() - in.pos < NC_DIGITS) return false;
  for (std::size_t i = 0; i < NC_DIGITS; ++i)
    if (!is_hex(in.text[in.pos + i])) return false;
  out = in.text.substr(in.pos, NC_DIGITS);
  in.pos += NC_DIGITS;
  return true;
}

// Takes digits in pairs, so an odd count stops before its last digit and fails at the closing
// quote. The length isn't checked here; the comparison with the computed hash settles it.
bool read_response(cursor& in, std::string_view& out) {
  if (!in.take('"')) return false;
  const std::size_t start = in.pos;
  while (in.text.size() - in.pos >= 2 && is_hex(in.text[in.pos]) && is_hex(in.text[in.pos + 1])) in.pos += 2;
  if (in.pos == start || !in.take('"')) return false;
  out = in.text.substr(start, in.pos - start - 1);
  return true;
}

enum class value_form { token_or_quoted, quoted, nc, response };

// Ties a parameter's name to the form its value must have and to the member that receives it.
struct parameter {
  std::string_view name;
  value_form form;
  std::string_view auth_message::*field;  // null: parsed and dropped
};

const parameter PARAMETERS[] = {
    {"algorithm", value_form::token_or_quoted, &auth_message::algorithm},
    {"cnonce", value_form::quoted, &auth_message::cnonce},
    {"domain", value_form::quoted, nullptr},
    {"nc", value_form::nc, &auth_message::nc},
    {"nonce", value_form::quoted, &auth_message::nonce},
    {"opaque", value_form::quoted, &auth_message::opaque},
    {"qop", value_form::token_or_quoted, &auth_message::qop},
    {"realm", value_form::quoted, &auth_message::realm},
    {"response", value_form::response, &auth_message::response},
    {"stale", value_form::token_or_quoted, &auth_message::stale},
    {"uri", value_form::quoted, &auth_message::uri},
    {"username", value_form::quoted, &auth_message::username},
};

// The longest table name the text begins with, letters compared folded.
const parameter* read_name(cursor& in) {
  const parameter* best = nullptr;
  for (const parameter& p : PARAMETERS)
    if (begins_no_case(in.text.substr(in.pos), p.name) && (!best || p.name.size() > best->name.size())) best = &p;
  if (best) in.pos += best->name.size();
  return best;
}

bool read_parameter(cursor& in, auth_message& message) {
  const parameter* p = read_name(in);
  // A name outside the table makes the whole header unreadable; it is not skipped.
  if (!p) return false;
  in.skip_space();
  if (!in.take('=')) return false;
  in.skip_space();
  std::string_view value;
  bool ok = false;
  switch (p->form) {
    case value_form::token_or_quoted: ok = read_token_or_quoted(in, value); break;
    case value_form::quoted: ok = read_quoted(in, value); break;
    case value_form::nc: ok = read_nc(in, value); break;
    case value_form::response: ok = read_response(in, value); break;
  }
  if (!ok) return false;
  // A repeated parameter overwrites the earlier value.
  if (p->field) message.*(p->field) = value;
  return true;
}

std::string make_nonce(const random_generator& random) {
  std::array<std::uint8_t, NONCE_BYTES> bytes{};
  random(bytes.size(), bytes.data());
  // 16 bytes become 24 characters, the last two being "==".
  return base64_encode(bytes.data(), bytes.size());
}

void append_parameter(std::string& out, std::string_view name, std::string_view value, bool quoted) {
  // A trailing space marks the start of the list, after "Digest ", where no comma belongs. The
  // string must not be empty, because back() is read.
  if (out.back() != ' ') out += ',';
  out.append(name);
  out += '=';
  if (quoted) out += '"';
  out.append(value);
  if (quoted) out += '"';
}

// The MD5 answer with qop "auth" to the adopted challenge.
std::string md5_auth_value(const http_client_auth::session& s, std::string_view method, std::string_view uri) {
  // Eight digits and the terminating null; a counter of 1 becomes 00000001, the form read_nc
  // expects.
  char nc[9];
  std::snprintf(nc, sizeof(nc), "%08x", s.counter);
  std::array<std::uint8_t, NONCE_BYTES> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return {};
  const std::string cnonce = base64_encode(random.data(), random.size());
  const std::string ha1 = hash_a1(s.credentials, s.server.realm);
  const std::string ha2 = hash_joined({method, uri});
  // The nonce, nc, cnonce and qop hashed here must be the very texts sent below, since the server
  // recomputes the hash from what it receives.
  const std::string response = hash_joined({ha1, s.server.nonce, nc, cnonce, "auth", ha2});

  std::string out;
  out.reserve(512);
  out = "Digest ";
  append_parameter(out, "algorithm", "MD5", false);
  // Nonce, realm and opaque were kept raw when parsed, escapes included, so they go back between
  // quotes unchanged.
  append_parameter(out, "nonce", s.server.nonce, true);
  append_parameter(out, "realm", s.server.realm, true);
  append_parameter(out, "response", response, true);
  append_parameter(out, "uri", uri, true);
  append_parameter(out, "username", s.credentials.username, true);
  if (!s.server.opaque.empty()) append_parameter(out, "opaque", s.server.opaque, true);
  append_parameter(out, "qop", "auth", false);
  append_parameter(out, "nc", nc, false);
  append_parameter(out, "cnonce", cnonce, true);
  return out;
}

// Whether the qop list, split at commas and white space, names "auth".
bool qop_offers_auth(std::string_view qop) {
  std::size_t pos = 0;
  while (pos <= qop.size()) {
    std::size_t end = pos;
    while (end < qop.size() && qop[end] != ',' && !ascii::is_white(qop[end])) ++end;
    if (equal_no_case(qop.substr(pos, end - pos), "auth")) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

std::string md5_hex(std::string_view bytes) { return md5().add(bytes).hex(); }

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    const std::size_t left = size - i;
    // Up to three bytes fill 24 bits from the top, and missing ones count as zero. The single byte
    // 0x4d gives 0x4d0000, whose first two groups are 19 and 16, so the result is "TQ==".
    const std::uint32_t chunk = (std::uint32_t{data[i]} << 16) | (left > 1 ? std::uint32_t{data[i + 1]} << 8 : 0) |
                                (left > 2 ? std::uint32_t{data[i + 2]} : 0);
    out += ALPHABET[(chunk >> 18) & 63];
    out += ALPHABET[(chunk >> 12) & 63];
    out += left > 1 ? ALPHABET[(chunk >> 6) & 63] : '=';
    out += left > 2 ? ALPHABET[chunk & 63] : '=';
  }
  return out;
}

// Succeeds only if the entire text is the word "digest", in either case, and a comma-separated
// list of at least one known parameter. A trailing comma fails, since a parameter must follow it.
std::optional<auth_message> auth_message::parse(std::string_view text) {
  cursor in{text};
  in.skip_space();
  constexpr std::string_view DIGEST = "digest";
  if (!begins_no_case(text.substr(in.pos), DIGEST)) return std::nullopt;
  in.pos += DIGEST.size();
  in.skip_space();
  auth_message message;
  if (!read_parameter(in, message)) return std::nullopt;
  for (;;) {
    const std::size_t before = in.pos;
    in.skip_space();
    if (!in.take(',')) {
      in.pos = before;
      break;
    }
    in.skip_space();
    if (!read_parameter(in, message)) return std::nullopt;
  }
  in.skip_space();
  if (!in.at_end()) return std::nullopt;
  return message;
}

http_server_digest_auth::http_server_digest_auth(const login& credentials, random_generator random)
    : m_session(session{credentials, {}, 0}), m_random(std::move(random)) {}

// Starts the session over: any earlier nonce stops being valid, and the next request with an
// Authorization field counts as number 1. Both algorithms are offered with the same nonce, as two
// header fields. The stale flag tells the client that its credentials were right and only the
// nonce is out of date.
http_response_info http_server_digest_auth::challenge(bool stale) {
  m_session->counter = 0;
  m_session->nonce = make_nonce(m_random);
  http_response_info response;
  response.m_status_code = 401;
  response.m_status_text = "Unauthorized";
  response.m_mime_type = "text/html";
  response.m_body = UNAUTHORIZED_BODY;
  for (std::string_view algorithm : {"MD5", "MD5-sess"}) {
    std::string value = "Digest ";
    append_parameter(value, "qop", "auth", true);
    append_parameter(value, "algorithm", algorithm, false);
    append_parameter(value, "realm", HTTP_DIGEST_REALM, true);
    append_parameter(value, "nonce", m_session->nonce, true);
    append_parameter(value, "stale", stale ? "true" : "false", false);
    response.m_extra_fields.emplace_back("WWW-authenticate", std::move(value));
  }
  return response;
}

std::optional<http_response_info> http_server_digest_auth::check_request(const http_request_info& request) {
  // Without a session no login is configured, and every request passes. An empty result means "let
  // it through"; a response is the refusal to send back.
  if (!m_session) return std::nullopt;
  const std::string* field = nullptr;
  for (const auto& f : request.m_header_info.m_other_fields)
    if (equal_no_case(f.first, "Authorization")) {
      field = &f.second;
      break;
    }
  if (!field) return challenge(false);
  // Raised before the field is parsed, so a malformed one counts too, though the challenge it gets
  // puts the counter back to 0.
  ++m_session->counter;
  const std::optional<auth_message> message = auth_message::parse(*field);
  if (!message) return challenge(false);
  if (!equal_constant_time(message->username, m_session->credentials.username)) return challenge(false);
  if (!message->algorithm.empty() && !begins_no_case(message->algorithm, "md5")) return challenge(false);

  // The realm is the server's own, not the one the client names: an answer computed for another
  // realm doesn't match.
  std::string ha1 = hash_a1(m_session->credentials, HTTP_DIGEST_REALM);
  // The session variant hashes the first hash again with the nonce and the client's cnonce.
  if (ends_no_case(message->algorithm, "-sess")) ha1 = hash_joined({ha1, message->nonce, message->cnonce});
  // The uri parameter is deliberately not compared with the request target:
  // a reverse proxy in front of the node may rewrite the path.
  const std::string ha2 = hash_joined({request.m_method_text, message->uri});
  std::string expected;
  // The older form without qop leaves out nc and cnonce. With qop, its text goes in as the client
  // spelled it, because the client hashed that spelling.
  if (message->qop.empty())
    expected = hash_joined({ha1, message->nonce, ha2});
  else if (equal_no_case(message->qop, "auth"))
    expected = hash_joined({ha1, message->nonce, message->nc, message->cnonce, message->qop, ha2});
  else
    return challenge(false);

  std::string given(message->response);
  // The parser accepts capital hex digits, but the computed hash has small ones.
  for (char& c : given) c = lower(c);
  // The hash is judged before the nonce, so stale is reported only to a client that has shown it
  // knows the password.
  if (!equal_constant_time(given, expected)) return challenge(false);
  // Before its first challenge a connection has no nonce: a request naming
  // none must not match that emptiness, or a captured nonce-less answer
  // could be replayed on every new connection.
  if (m_session->nonce.empty() || message->nonce != m_session->nonce) return challenge(true);
  if (m_session->counter == 1) return std::nullopt;
  // Without qop there is no count to check, so such an answer serves only for the first request
  // after a challenge; the next one gets a fresh nonce.
  if (message->qop.empty()) return challenge(true);
  const std::uint32_t nc = static_cast<std::uint32_t>(std::stoul(std::string(message->nc), nullptr, 16));
  if (nc != m_session->counter) return challenge(true);
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> http_client_auth::make_auth_field(std::string_view method,
                                                                                     std::string_view uri) {
  if (!m_session || !m_session->server.make_value) return std::nullopt;
  // Raised first, so the first request after an accepted challenge carries nc 00000001.
  ++m_session->counter;
  return std::make_pair(std::string("Authorization"), m_session->server.make_value(*m_session, method, uri));
}

http_client_auth::challenge_status http_client_auth::handle_challenge(const http_response_info& response) {
  if (!m_session) return bad_challenge;
  const std::uint32_t counter_at_entry = m_session->counter;
  // The views point into the response's header fields, which stay alive during the call; the
  // chosen one is copied into the session at the end.
  struct candidate {
    std::string_view nonce, opaque, realm, stale;
    generator make_value = nullptr;
    int rank = 1;
  };
  candidate best;  // none yet: rank 1, no generator
  for (const auto& field : response.m_header_info.m_other_fields) {
    if (!equal_no_case(field.first, "WWW-authenticate")) continue;
    const std::optional<auth_message> message = auth_message::parse(field.second);
    if (!message) continue;
    candidate c{message->nonce, message->opaque, message->realm, message->stale};
    // A missing algorithm means MD5. MD5-sess isn't answered, so of the two challenges this server
    // sends, a client takes the plain MD5 one.
    if ((message->algorithm.empty() || equal_no_case(message->algorithm, "MD5")) && qop_offers_auth(message->qop)) {
      c.make_value = &md5_auth_value;
      c.rank = 0;
    }
    // Only a lower rank replaces: the first usable challenge wins and an
    // unusable one is never taken.
    if (c.rank < best.rank) best = c;
  }
  // A nonzero counter means an answer was already sent under the last challenge. A new challenge
  // then means the credentials were refused, unless it says stale=true, in which case the same
  // login is tried with the new nonce.
  if (counter_at_entry != 0 && !equal_no_case(best.stale, "true")) {
    // Dropping the parameters also drops make_value, so make_auth_field gives no field until
    // another challenge is accepted.
    m_session->server = session::server_parameters{};
    return bad_credentials;
  }
  if (!best.make_value) {
    m_session->server = session::server_parameters{};
    return counter_at_entry == 0 ? bad_challenge : bad_credentials;
  }
  // assign copies the text, since the session outlives the response.
  m_session->server.nonce.assign(best.nonce);
  m_session->server.opaque.assign(best.opaque);
  m_session->server.realm.assign(best.realm);
  m_session->server.make_value = best.make_value;
  m_session->counter = 0;
  return accepted;
}

}  // namespace http
}  // namespace net_utils
}  // namespace lattis
