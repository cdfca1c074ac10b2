// Whole-file reading and writing. Nothing here logs or throws.
#pragma once

#include <cstddef>
#include <string>

namespace lattis {
namespace file_io {

// True when the file system reports any kind of entry at the path.
bool file_exists(const std::string& path);
// Writes (truncating) the bytes; true when all of them were written and closed.
bool save_string_to_file(const std::string& path, const std::string& bytes);
// Reads the whole file into `out` when it holds at most `max_size` bytes; a file
// above the limit leaves `out` untouched. After a failed read `out` may have the
// file's size with undefined contents.
bool load_file_to_string(const std::string& path, std::string& out, std::size_t max_size = 1000000000);

}  // namespace file_io
}  // namespace lattis
