// Text helpers of the JSON mapping tests: parse a test text, write a value,
// and read a text back to the error it throws.
#pragma once

#include <stdexcept>
#include <string>

// Every reader and writer these templates call must be declared above them:
// they live in nodara::json, beside none of the types they read, so a call in
// a template finds only those declared before it (the error object's are in
// zmq_message.h), whichever test file of a batch includes this header first.
#include "rpc/json_object.h"
#include "rpc/zmq_message.h"

namespace json_test {

using namespace nodara::json;

inline rapidjson::Document parse(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  if (doc.HasParseError()) throw std::runtime_error("test JSON does not parse: " + text);
  return doc;
}

template <typename T>
std::string write(const T& value) {
  lattis::byte_stream out;
  json_stream stream(out);
  json_writer writer(stream);
  toJsonValue(writer, value);
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// The text of the error that reading `text` into `value` throws, "" when it
// reads without one.
template <typename T>
std::string read_error(const std::string& text, T& value) {
  rapidjson::Document doc = parse(text);
  try {
    fromJsonValue(doc, value);
  } catch (const JSON_ERROR& e) {
    return e.what();
  }
  return "";
}

// The same into a fresh T; `text` may be a bare value (it is read from inside
// an array).
template <typename T>
std::string read_error(const std::string& text) {
  rapidjson::Document doc = parse("[" + text + "]");
  T value{};
  try {
    fromJsonValue(doc[0], value);
  } catch (const JSON_ERROR& e) {
    return e.what();
  }
  return "";
}

inline std::string wrong(const std::string& word) { return "Json value has incorrect type, expected: " + word; }

}  // namespace json_test
