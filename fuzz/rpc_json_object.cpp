// The transaction and block readers on arbitrary JSON. The first byte picks
// the reader, the rest is the JSON text. What reads must write, and what it
// writes must read again and write the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "check.h"
#include "rpc/json_object.h"
#include "rpc/zmq_message.h"

namespace {

using fuzz_support::check;

template <typename T>
std::string write_json(const T& value) {
  lattis::byte_stream out;
  nodara::json::json_stream stream(out);
  nodara::json::json_writer writer(stream);
  nodara::json::toJsonValue(writer, value);
  check(writer.IsComplete());
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

template <typename T>
bool read_json(const std::string& text, T& value) {
  // The request parser's bound on nesting comes first, as it does for requests.
  if (nodara::rpc::nesting_deeper_than(text, nodara::rpc::MAX_REQUEST_DEPTH)) return false;
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (doc.HasParseError()) return false;
  try {
    nodara::json::fromJsonValue(doc, value);
  } catch (const nodara::json::JSON_ERROR&) {
    return false;
  }
  return true;
}

template <typename T>
void round_trip(const std::string& text) {
  T value;
  if (!read_json(text, value)) return;
  const std::string first = write_json(value);
  T again;
  check(read_json(first, again));
  check(write_json(again) == first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1)
    round_trip<nodara::block>(text);
  else
    round_trip<nodara::transaction>(text);
  return 0;
}
