// Makes outside bytes (DNS answers, peer data, request bodies) safe to put in a
// log line: the sender must be able neither to forge further lines nor to fill
// the log. It lives in the utility library so that the decoders there (the
// portable storage readers) escape what they log the same way as everyone else.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lattis {

// The longest text a log line carries from one outside value.
constexpr std::size_t LOG_ESCAPE_DEFAULT_LIMIT = 256;

// Printable ASCII other than the backslash stays as it is; every other byte
// becomes \xNN (a backslash becomes \\). Input past `limit` bytes is dropped and
// marked by "..." at the end.
std::string escape_for_log(std::string_view bytes, std::size_t limit = LOG_ESCAPE_DEFAULT_LIMIT);

}  // namespace lattis
