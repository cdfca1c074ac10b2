// The JSON-RPC 2.0 envelope of the ZeroMQ interface and the base of every
// request and response body.
//
// A request text is parsed in place in the buffer it arrived in. Its nesting
// is bounded before parsing: the text comes from any local process, and a
// document nested without bound would exhaust the stack of the code that walks
// it (the readers and the re-writing of parsed values recurse).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <rapidjson/document.h>

#include "byte_slice.h"
#include "rpc/json_object.h"

namespace nodara {
namespace rpc {

// Major version 2 in the upper 16 bits, minor version 0 in the lower.
constexpr std::uint32_t zmq_rpc_version = 131072;

// The deepest nesting of arrays and objects a request may have. The deepest
// form the interface carries (a transaction's MLSAG responses inside a
// request's parameters) nests about a dozen levels.
constexpr std::size_t MAX_REQUEST_DEPTH = 128;

// The JSON-RPC error of this interface: "code", "error_str", "message".
struct error_object {
  bool use = false;  // set once an error object has been read into it
  std::int32_t code = 1;
  std::string error_str;
  std::string message;
};

class Message {
 public:
  static constexpr const char* status_ok = "OK";
  static constexpr const char* status_retry = "Retry";
  static constexpr const char* status_failed = "Failed";
  static constexpr const char* status_invalid_request = "Invalid request type";
  static constexpr const char* status_malformed_json = "Malformed json";
  static constexpr const char* status_too_large = "Request too large";

  Message() = default;
  Message(const Message&) = default;
  Message& operator=(const Message&) = default;
  virtual ~Message() = default;

  // Writes the message's own members into an object the caller has opened.
  virtual void toJson(json::json_writer& dest) const;
  // Reads "rpc_version"; the messages' own overrides read their members.
  virtual void fromJson(const rapidjson::Value& value);

  std::string status = status_ok;
  std::string error_text;
  std::uint32_t rpc_version = 0;
};

class Envelope {
 public:
  // Parses `text` in place; throws the JSON mapping errors (see zmq_message.cpp).
  Envelope(std::string&& text, bool request);
  Envelope(const Envelope&) = delete;
  Envelope& operator=(const Envelope&) = delete;

  std::string method() const;
  const rapidjson::Value& id() const;
  const rapidjson::Value& body() const;
  error_object error() const;

 private:
  std::string m_text;
  rapidjson::Document m_doc;
};

// True when `text` opens more than `max_depth` arrays or objects inside one
// another (brackets inside strings do not count).
bool nesting_deeper_than(const std::string& text, std::size_t max_depth) noexcept;

void write_body(json::json_writer& dest, const Message& message);
lattis::byte_slice make_request(const std::string& method, const Message& body, std::uint32_t id);
lattis::byte_slice make_response(const Message& body, const rapidjson::Value& id);
lattis::byte_slice invalid_request_reply(const std::string& method, const rapidjson::Value& id);
lattis::byte_slice invalid_request_reply(const std::string& method);
lattis::byte_slice malformed_json_reply(const std::string& error_details);
lattis::byte_slice too_large_reply();

}  // namespace rpc

namespace json {
void toJsonValue(json_writer& dest, const rpc::error_object& error);
void fromJsonValue(const rapidjson::Value& value, rpc::error_object& error);
}  // namespace json

}  // namespace nodara
