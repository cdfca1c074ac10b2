// The direct readers of the output calls' requests against the general
// document reader: for every body, the same refusal or the same request.
// The bodies come from the general writer (the layouts wallets send, which
// the direct reader must read itself), from a document holding other kinds
// and keys, and from bytes laid out by hand (other orders, wider varints,
// damaged and cut-off bodies).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "byte_stream.h"
#include "serialization/keyvalue_struct_io.h"
#include "rpc/direct/output_requests_binary.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_from_bin.h"
#include "support/output_requests_agreement.h"

namespace {

namespace ps = lattis::serialization;
using get_outs = test_support::get_outs_request;
using o_indexes = test_support::o_indexes_request;

// The span only borrows the string's memory, so the string has to outlive every use of it. A
// temporary body is fine as an argument, since it lives until the call that reads it has returned.
lattis::span<const std::uint8_t> span_of(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Failure to store is recorded with EXPECT_TRUE rather than ASSERT_TRUE, because the fatal form
// returns without a value and so cannot stand in a function that returns a string. After a failure
// the caller still gets whatever bytes were produced.
template <typename Request>
std::string written(const Request& req) {
  lattis::byte_slice out;
  EXPECT_TRUE(ps::store_struct_to_binary(req, out));
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// The callback fills an in-memory document entry by entry, so a case can give a key a kind that
// the typed request struct could not hold, such as a text under "amount". Like written(), it
// records a failed store and still returns.
std::string document_bytes(const std::function<void(ps::portable_storage&)>& fill) {
  ps::portable_storage doc;
  fill(doc);
  lattis::byte_stream out;
  EXPECT_TRUE(doc.store_to_binary(out));
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// Bytes laid out by hand, for what no writer makes.
class body {
 public:
  // Appends the fixed start of a body and stops short of the root section's entry count, so a case
  // goes on with varint(n) for its n root entries. The length is passed explicitly, and the two
  // cases with a wrong signature or version cut into these bytes by position.
  body& header() {
    m_bytes.append("\x01\x11\x01\x01\x01\x01\x02\x01\x01", ps::PORTABLE_STORAGE_HEADER_SIZE);
    return *this;
  }
  // A varint of the given width (1, 2, 4 or 8 bytes).
  body& varint(std::uint64_t value, unsigned width = 1) {
    // The two lowest bits say how many bytes the varint takes: 0 for one, 1 for two, 2 for four, 3
    // for eight. The value sits above them, so varint(34) gives 34 * 4 + 0 = 136 in one byte, and
    // varint(3, 8) gives 15 followed by seven zero bytes. One byte holds values up to 63; 64 would
    // become 256 and lose its only set bit, so larger values need a wider width.
    const std::uint64_t mark = width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3;
    return le_bytes((value << 2) | mark, width);
  }
  // Writes only the name and the type byte; the caller must append a value that fits the type, or
  // leave it out on purpose to damage the body. The name's length takes a single plain byte, not a
  // varint.
  body& entry(std::string_view name, std::uint8_t type) {
    m_bytes.push_back(static_cast<char>(name.size()));
    m_bytes.append(name);
    m_bytes.push_back(static_cast<char>(type));
    return *this;
  }
  body& u64(std::string_view name, std::uint64_t value) { return entry(name, ps::SERIALIZE_TYPE_UINT64).le_bytes(value, 8); }
  // The width applies to the length prefix alone. With the default of one byte the text may have
  // at most 63 bytes, which covers the longest one used here, 33.
  body& text(std::string_view name, std::string_view value, unsigned width = 1) {
    entry(name, ps::SERIALIZE_TYPE_STRING).varint(value.size(), width);
    m_bytes.append(value);
    return *this;
  }
  // One element of the "outputs" array: a section that starts with its own entry count, here 2,
  // followed by that many named values. Elements carry no type byte, because the array's type
  // covers them all.
  body& output(std::uint64_t amount, std::uint64_t index) { return varint(2).u64("amount", amount).u64("index", index); }
  // A string literal converted to a string_view ends at its first NUL, so zero bytes have to come
  // in as a std::string with a length, as the cases with '\0' do.
  body& raw(std::string_view bytes) {
    m_bytes.append(bytes);
    return *this;
  }
  // Returns a reference into the builder. The cases chain calls on a temporary body, which dies at
  // the end of the full expression, so the result must be copied into a string there, as body_case
  // and three_outputs do.
  const std::string& bytes() const { return m_bytes; }

 private:
  // Shifting the value out low byte first gives the same layout on any host, whatever its own byte
  // order.
  body& le_bytes(std::uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) m_bytes.push_back(static_cast<char>(value >> (8 * i)));
    return *this;
  }
  std::string m_bytes;
};

// The type byte of an array of sections: the element kind with the array flag set. After it come
// the element count and then the sections themselves.
constexpr std::uint8_t SECTIONS = ps::SERIALIZE_TYPE_OBJECT | ps::SERIALIZE_FLAG_ARRAY;

using test_support::same_request;

// The request map's reader and the general one agree on the body.
template <typename Request>
void expect_as_general(const std::string& bytes) {
  // The choice is made at compile time, and anything other than get_outs takes the second branch,
  // so a third request type would need a branch of its own.
  if constexpr (std::is_same<Request, get_outs>::value)
    EXPECT_TRUE(test_support::get_outs_agrees(span_of(bytes)));
  else
    EXPECT_TRUE(test_support::o_indexes_agrees(span_of(bytes)));
}

// No expected outcome is stored, because the general reader's answer to the same bytes is the
// yardstick; `what` only labels a failure.
struct body_case {
  const char* what;
  std::string bytes;
};

get_outs outs_request(std::size_t count, std::string client, bool get_txid) {
  return test_support::outs_request<get_outs>(count, std::move(client), get_txid);
}

// The sizes push the counts and lengths past the narrow varints: one byte reaches 63 and two reach
// 16383, so 70 and 300 need at least two bytes and 20000 needs four. The 0xff bytes show that the
// client text is carried as raw bytes.
std::vector<get_outs> written_outs_requests() {
  return {outs_request(0, "", true),    outs_request(0, "", false),
          outs_request(1, "", true),    outs_request(16, "", true),
          outs_request(16, "", false),  outs_request(300, std::string(70, 'c'), true),
          outs_request(2, std::string(20000, '\xff'), false)};
}

std::vector<o_indexes> written_o_indexes_requests() {
  std::vector<o_indexes> out(3);
  // Since 37 is odd, the sequence 1, 38, 75 and so on does not repeat within 256 steps, so a txid
  // copied with bytes shifted or swapped would not compare equal.
  for (std::size_t i = 0; i < sizeof(out[1].txid); ++i) out[1].txid.data[i] = static_cast<char>(i * 37 + 1);
  out[2] = out[1];
  out[2].client = std::string(300, 'k');
  return out;
}

// Every body cut short, from nothing to one byte less than all of it.
template <typename Request>
void expect_every_prefix_as_general(const std::string& bytes) {
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    SCOPED_TRACE("cut to " + std::to_string(size) + " bytes");
    expect_as_general<Request>(bytes.substr(0, size));
  }
}

}  // namespace

TEST(OutputRequestsBinary, ReadsWhatTheGeneralWriterWritesItself) {
  for (const get_outs& req : written_outs_requests()) {
    SCOPED_TRACE(std::to_string(req.outputs.size()) + " outputs");
    const std::string bytes = written(req);
    get_outs read{};
    // Demanding the result `read` matters here: these layouts must be handled by the direct
    // reader, not left to the general one. The fatal form avoids comparing a request that was
    // never filled.
    ASSERT_EQ(nodara::read_get_outs_direct(span_of(bytes), read), nodara::direct_read::read);
    // This compares with the request that was written, while the next check compares the two
    // readers, so an error shared by both readers would still show.
    EXPECT_TRUE(same_request(read, req));
    expect_as_general<get_outs>(bytes);
  }
  for (const o_indexes& req : written_o_indexes_requests()) {
    const std::string bytes = written(req);
    o_indexes read{};
    ASSERT_EQ(nodara::read_o_indexes_direct(span_of(bytes), read), nodara::direct_read::read);
    EXPECT_TRUE(same_request(read, req));
    expect_as_general<o_indexes>(bytes);
  }
}

TEST(OutputRequestsBinary, GetOutsBodiesLoadAsTheGeneralReaderLoadsThem) {
  // Makes a document whose root holds "outputs" with a single section, and passes that section's
  // handle to the callback. The null parent stands for the root; values set with the handle land
  // inside the output.
  const auto one_output = [](const std::function<void(ps::portable_storage&, ps::hsection)>& fill) {
    return document_bytes([&](ps::portable_storage& doc) {
      ps::hsection child = nullptr;
      doc.insert_first_section("outputs", child, nullptr);
      fill(doc, child);
    });
  };
  // An array's count and elements without its name and type: three sections, the first with both
  // members, the second with only an index, the third with no entries. It is spliced in behind the
  // entry that announces "outputs".
  const std::string three_outputs = body().varint(3).u64("amount", 1).u64("index", 2).varint(1).u64("index", 3).varint(0).bytes();
  const std::vector<body_case> cases{
      // Other kinds that convert, or that are refused, where a number is read.
      {"amount of 32 bits", one_output([](auto& d, auto s) { d.set_value("amount", std::uint32_t{7}, s); })},
      {"index signed", one_output([](auto& d, auto s) { d.set_value("index", std::int64_t{9}, s); })},
      {"index negative", one_output([](auto& d, auto s) { d.set_value("index", std::int64_t{-1}, s); })},
      {"amount in digits", one_output([](auto& d, auto s) { d.set_value("amount", std::string("123"), s); })},
      {"amount in letters", one_output([](auto& d, auto s) { d.set_value("amount", std::string("1x"), s); })},
      {"index a double", one_output([](auto& d, auto s) { d.set_value("index", 2.0, s); })},
      {"index a flag", one_output([](auto& d, auto s) { d.set_value("index", true, s); })},
      {"unknown key in an output", one_output([](auto& d, auto s) { d.set_value("height", std::uint64_t{5}, s); })},
      {"get_txid a number", document_bytes([](auto& d) { d.set_value("get_txid", std::uint8_t{1}, nullptr); })},
      {"get_txid a text", document_bytes([](auto& d) { d.set_value("get_txid", std::string("1"), nullptr); })},
      {"client a number", document_bytes([](auto& d) { d.set_value("client", std::uint64_t{1}, nullptr); })},
      {"outputs one section", document_bytes([](auto& d) { d.open_section("outputs", nullptr, true); })},
      {"outputs numbers", document_bytes([](auto& d) { d.insert_first_value("outputs", std::uint64_t{1}, nullptr); })},
      {"unknown root key", document_bytes([](auto& d) {
         // A known key stands beside the unknown one, so the comparison also covers what becomes
         // of "client" when the root holds a key the request lacks.
         d.set_value("client", std::string("x"), nullptr);
         d.set_value("zzz", std::uint64_t{1}, nullptr);
       })},
      // Layouts by hand.
      {"outputs before client", body().header().varint(2).entry("outputs", SECTIONS).varint(1).output(1, 2).text("client", "c").bytes()},
      {"client twice", body().header().varint(2).text("client", "a").text("client", "b").bytes()},
      {"outputs of partial sections", body().header().varint(1).entry("outputs", SECTIONS).raw(three_outputs).bytes()},
      {"empty outputs", body().header().varint(1).entry("outputs", SECTIONS).varint(0).bytes()},
      {"index before amount", body().header().varint(1).entry("outputs", SECTIONS).varint(1).varint(2).u64("index", 1).u64("amount", 2).bytes()},
      {"wide varints", body().header().varint(3, 8).text("client", "w", 4).entry("get_txid", ps::SERIALIZE_TYPE_BOOL).raw(std::string(1, '\0'))
                           .entry("outputs", SECTIONS).varint(1, 2).varint(2, 4).u64("amount", 5).u64("index", 6).bytes()},
      {"array spelled as 13", body().header().varint(1).entry("outputs", ps::SERIALIZE_TYPE_ARRAY).raw("\x8c").varint(1).output(1, 2).bytes()},
      {"bytes after the root", body().header().varint(1).text("client", "c").raw("trailing").bytes()},
      {"more entries announced", body().header().varint(3).text("client", "c").bytes()},
      {"four root entries", body().header().varint(4).text("client", "c").bytes()},
      {"get_txid byte 2", body().header().varint(1).entry("get_txid", ps::SERIALIZE_TYPE_BOOL).raw("\x02").bytes()},
      {"empty name", body().header().varint(1).entry("", ps::SERIALIZE_TYPE_UINT64).raw(std::string(8, '\0')).bytes()},
      {"huge output count", body().header().varint(1).entry("outputs", SECTIONS).varint(1ull << 61, 8).output(1, 2).bytes()},
      {"one output more than bytes", body().header().varint(1).entry("outputs", SECTIONS).varint(34).output(1, 2).bytes()},
      {"huge client length", body().header().varint(1).entry("client", ps::SERIALIZE_TYPE_STRING).varint(1ull << 40, 8).bytes()},
      {"wrong format version", body().header().bytes().substr(0, 8) + "\x02" + body().varint(0).bytes()},
      {"wrong signature", "\x01\x11\x01\x02" + body().header().varint(0).bytes().substr(4)},
      {"header alone", body().header().bytes()},
      {"empty root", body().header().varint(0).bytes()},
  };
  for (const body_case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_as_general<get_outs>(c.bytes);
  }
  // Three outputs, a client and a flag give cuts inside the header, names, type bytes, lengths and
  // numbers alike.
  expect_every_prefix_as_general<get_outs>(written(outs_request(3, "cut", false)));
}

TEST(OutputRequestsBinary, OutputIndicesBodiesLoadAsTheGeneralReaderLoadsThem) {
  // The full length of a txid, which the cases of 31 and 33 bytes miss by one on either side.
  const std::string txid(32, 't');
  const std::vector<body_case> cases{
      {"txid of 31 bytes", body().header().varint(2).text("client", "").text("txid", std::string(31, 't')).bytes()},
      {"txid of 33 bytes", body().header().varint(1).text("txid", std::string(33, 't')).bytes()},
      {"txid a number", body().header().varint(1).u64("txid", 1).bytes()},
      {"client a number", body().header().varint(1).u64("client", 1).bytes()},
      {"txid before client", body().header().varint(2).text("txid", txid).text("client", "c").bytes()},
      {"txid alone, wide", body().header().varint(1, 4).text("txid", txid, 8).bytes()},
      {"txid twice", body().header().varint(2).text("txid", txid).text("txid", txid).bytes()},
      {"unknown key", body().header().varint(3).text("client", "c").text("txid", txid).u64("z", 1).bytes()},
      {"bytes after the root", body().header().varint(1).text("txid", txid).raw("\xff\xff").bytes()},
      {"empty root", body().header().varint(0).bytes()},
  };
  for (const body_case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_as_general<o_indexes>(c.bytes);
  }
  // The last request has both a filled txid and a 300-byte client, so the cuts run through each of
  // them.
  expect_every_prefix_as_general<o_indexes>(written(written_o_indexes_requests()[2]));
}
