#include "file_io_utils.h"

#include <fstream>

#include <boost/filesystem/operations.hpp>

namespace lattis {
namespace file_io {

bool file_exists(const std::string& path) {
  boost::system::error_code ec;
  const boost::filesystem::file_type type = boost::filesystem::status(path, ec).type();
  return type != boost::filesystem::file_not_found && type != boost::filesystem::status_error;
}

bool save_string_to_file(const std::string& path, const std::string& bytes) {
  try {
    std::ofstream file;
    file.exceptions(std::ofstream::failbit | std::ofstream::badbit);
    file.open(path, std::ios_base::binary | std::ios_base::out | std::ios_base::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    return true;
  } catch (...) {
    return false;
  }
}

bool load_file_to_string(const std::string& path, std::string& out, std::size_t max_size) {
  try {
    std::ifstream file;
    file.exceptions(std::ifstream::failbit | std::ifstream::badbit);
    file.open(path, std::ios_base::binary | std::ios_base::in | std::ios_base::ate);
    const std::streamoff size = file.tellg();
    if (size < 0 || static_cast<unsigned long long>(size) > max_size) return false;
    out.resize(static_cast<std::size_t>(size));
    file.seekg(0, std::ios_base::beg);
    file.read(&out[0], static_cast<std::streamsize>(size));
    file.close();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace file_io
}  // namespace lattis
