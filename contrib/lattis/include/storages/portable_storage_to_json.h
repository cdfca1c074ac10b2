// The JSON writer of the document. Its output is what every JSON RPC response,
// JSON-RPC envelope and the miner's settings file look like, byte for byte:
// sections as "{", CR LF, members indented by two spaces per level, "key": value
// separated by "," and line ends, the closing brace indented one level less;
// arrays on one line ("[1,2]", sections meeting as "},{"); doubles as printf's
// %g (six significant digits, C locale, nan and inf as spelled there).
//
// Control bytes in strings are escaped, so any JSON parser reads the strings
// back byte for byte; bytes from 0x80 pass through unchanged (binary strings
// are then not UTF-8). Non-finite doubles are written as printf spells them.
#pragma once

#include <cstddef>
#include <string>

#include "storages/portable_storage_base.h"

namespace lattis {
namespace serialization {

// The text of a byte string between quotation marks: backspace, tab, line
// feed, form feed, carriage return, quotation mark, solidus and backslash
// escaped with a backslash, the other bytes below 0x20 as \u00XX (lower-case
// hex); every other byte as it is.
std::string escape_json_string(const std::string& text);

// Each appends to `out` at indent level `indent` (two spaces a level); line
// ends are CR LF when `line_ends` is set, nothing otherwise.
void dump_section_as_json(std::string& out, const section& sec, std::size_t indent, bool line_ends);
void dump_entry_as_json(std::string& out, const storage_entry& entry, std::size_t indent, bool line_ends);
void dump_array_as_json(std::string& out, const array_entry& array, std::size_t indent, bool line_ends);
void dump_string_as_json(std::string& out, const std::string& text);

}  // namespace serialization
}  // namespace lattis
