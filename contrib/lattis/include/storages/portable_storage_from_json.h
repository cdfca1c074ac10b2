// The JSON reader of the document: one pass over the text with a small state
// machine per object, storing every value straight into the document.
//
// What it makes: strings become string entries; a number becomes an unsigned
// 64-bit value, a signed 64-bit value (a leading minus) or a double (a point or
// an exponent); true and false bools; objects sections; arrays typed arrays
// whose first element fixes the kind, later elements of another kind or
// number class being refused. null and [] store nothing. A repeated name
// replaces the earlier value, except that an object merges into an earlier
// object of that name; loading into a document that holds entries merges the
// same way.
//
// Beyond JSON it accepts what its clients send and rely on: keywords in any
// letter case, a comma before a closing brace, text after the top-level
// object, a text that ends inside the top-level object after a complete
// member, leading zeros, \' and \v escapes, raw control bytes in strings,
// vertical tab and form feed as whitespace. It refuses arrays of arrays, null
// inside arrays, a top level that is not an object, and objects nested more
// than 100 deep.
#pragma once

#include <string>

#include "storages/portable_storage.h"

namespace lattis {
namespace serialization {
namespace json {

// Objects nested this deep are refused (the top level is depth 0).
constexpr unsigned int max_json_depth = 100;

// Parses the text into `storage`; false (with a log line) when it is refused.
// Entries stored before a failure stay in the document.
bool load_from_json(const std::string& buff_json, portable_storage& storage);

// Parses one object starting at `sec_buf_begin` (leading whitespace allowed)
// into `current_section` (null: the root). Returns at the object's closing
// brace, with `sec_buf_begin` moved onto it, or at the end of the text, with
// `sec_buf_begin` left as it was. Throws std::runtime_error on any error.
void run_handler(hsection current_section, std::string::const_iterator& sec_buf_begin,
                 std::string::const_iterator buf_end, portable_storage& storage, unsigned int recursion);

}  // namespace json
}  // namespace serialization
}  // namespace lattis
