#include "rpc/zmq_message.h"

#include <stdexcept>
#include <utility>

namespace nodara {
namespace rpc {

void Message::toJson(json::json_writer&) const {}

void Message::fromJson(const rapidjson::Value& value) { json::read_member(value, "rpc_version", rpc_version); }

bool nesting_deeper_than(const std::string& text, std::size_t max_depth) noexcept {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

Envelope::Envelope(std::string&& text, bool request) : m_text(std::move(text)) {
  if (nesting_deeper_than(m_text, MAX_REQUEST_DEPTH)) throw json::PARSE_FAIL();
  // Iterative parsing keeps the parser itself off the stack as well.
  m_doc.ParseInsitu<rapidjson::kParseIterativeFlag>(&m_text[0]);
  if (m_doc.HasParseError() || !m_doc.IsObject()) throw json::PARSE_FAIL();
  json::get_member(m_doc, "jsonrpc");
  if (request) {
    if (!json::get_member(m_doc, "method").IsString()) throw json::WRONG_TYPE("Expected string");
    json::get_member(m_doc, "params");
    const rapidjson::Value* id = json::find_member(m_doc, "id");
    if (id != nullptr && !id->IsString() && !id->IsNumber() && !id->IsNull())
      throw json::WRONG_TYPE("Expected string, number or null");
  } else if (json::find_member(m_doc, "result") == nullptr && json::find_member(m_doc, "error") == nullptr) {
    throw json::MISSING_KEY("error/result");
  }
}

std::string Envelope::method() const { return json::get_member(m_doc, "method").GetString(); }

const rapidjson::Value& Envelope::id() const { return json::get_member(m_doc, "id"); }

const rapidjson::Value& Envelope::body() const {
  if (const rapidjson::Value* params = json::find_member(m_doc, "params")) return *params;
  if (const rapidjson::Value* result = json::find_member(m_doc, "result")) return *result;
  return json::get_member(m_doc, "error");
}

error_object Envelope::error() const {
  error_object out;
  if (const rapidjson::Value* error = json::find_member(m_doc, "error")) {
    json::fromJsonValue(*error, out);
    out.use = true;
  }
  return out;
}

void write_body(json::json_writer& dest, const Message& message) {
  dest.StartObject();
  json::write_member(dest, "rpc_version", zmq_rpc_version);
  message.toJson(dest);
  dest.EndObject();
}

namespace {

lattis::byte_slice finish(json::json_writer& writer, lattis::byte_stream&& out) {
  if (!writer.IsComplete()) throw std::logic_error("Invalid JSON tree generated");
  return lattis::byte_slice(std::move(out), true);
}

lattis::byte_slice error_reply(const char* status, std::string error_text, const rapidjson::Value& id) {
  Message reply;
  reply.status = status;
  reply.error_text = std::move(error_text);
  return make_response(reply, id);
}

}  // namespace

lattis::byte_slice make_request(const std::string& method, const Message& body, std::uint32_t id) {
  lattis::byte_stream out;
  json::json_stream stream(out);
  json::json_writer writer(stream);
  writer.StartObject();
  json::write_member(writer, "jsonrpc", std::string("2.0"));
  json::write_member(writer, "id", id);
  json::write_member(writer, "method", method);
  writer.Key("params");
  write_body(writer, body);
  writer.EndObject();
  return finish(writer, std::move(out));
}

lattis::byte_slice make_response(const Message& body, const rapidjson::Value& id) {
  lattis::byte_stream out;
  json::json_stream stream(out);
  json::json_writer writer(stream);
  writer.StartObject();
  json::write_member(writer, "jsonrpc", std::string("2.0"));
  json::write_member(writer, "id", id);
  if (body.status == Message::status_ok) {
    writer.Key("result");
    write_body(writer, body);
  } else {
    error_object error;
    error.error_str = body.status;
    error.message = body.error_text;
    json::write_member(writer, "error", error);
  }
  writer.EndObject();
  return finish(writer, std::move(out));
}

lattis::byte_slice invalid_request_reply(const std::string& method, const rapidjson::Value& id) {
  return error_reply(Message::status_invalid_request, "\"" + method + "\" is not a valid request.", id);
}

lattis::byte_slice invalid_request_reply(const std::string& method) {
  return invalid_request_reply(method, rapidjson::Value());
}

lattis::byte_slice malformed_json_reply(const std::string& error_details) {
  return error_reply(Message::status_malformed_json, error_details, rapidjson::Value());
}

lattis::byte_slice too_large_reply() {
  return error_reply(Message::status_too_large, "Request exceeds maximum message size.", rapidjson::Value());
}

}  // namespace rpc

namespace json {

void toJsonValue(json_writer& dest, const rpc::error_object& error) {
  dest.StartObject();
  write_member(dest, "code", error.code);
  write_member(dest, "error_str", error.error_str);
  write_member(dest, "message", error.message);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& value, rpc::error_object& error) {
  require_object(value);
  read_member(value, "code", error.code);
  read_member(value, "error_str", error.error_str);
  read_member(value, "message", error.message);
}

}  // namespace json
}  // namespace nodara
