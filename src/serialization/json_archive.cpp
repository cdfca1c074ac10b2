#include "serialization/json_archive.h"

#include <ios>

#include "hex.h"

void json_archive<true>::make_indent() {
  if (!indent) return;
  m_stream << '\n';
  for (std::uint64_t i = 0; i < indent_depth; ++i) m_stream << "  ";
}

void json_archive<true>::tag(const char* key) {
  if (!object_begin) m_stream << ", ";
  make_indent();
  m_stream << '"' << key << "\": ";
  object_begin = false;
}

void json_archive<true>::begin_object() {
  m_stream << '{';
  ++indent_depth;
  object_begin = true;
}

void json_archive<true>::end_object() {
  --indent_depth;
  make_indent();
  m_stream << '}';
}

void json_archive<true>::begin_array(std::uint64_t size) {
  inner_array_size = size;
  ++indent_depth;
  m_stream << "[ ";
}

void json_archive<true>::end_array() {
  --indent_depth;
  if (inner_array_size != 0) make_indent();
  m_stream << ']';
}

void json_archive<true>::write_number(std::uint64_t value) { m_stream << std::dec << value; }

void json_archive<true>::write_number_signed(std::int64_t value) { m_stream << std::dec << value; }

void json_archive<true>::serialize_blob(const void* data, std::size_t size, const char* delimiter) {
  m_stream << delimiter;
  lattis::hex::write(m_stream, lattis::to_byte_span(data, size));
  m_stream << delimiter;
}
