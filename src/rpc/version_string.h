// Whether a version text reported by a node has the shape of a version of
// this software: four groups of one or two digits, optionally followed by
// "-release" or "-" and nine lower-case hexadecimal digits.
#pragma once

#include <string>

namespace nodara {
namespace rpc {

bool is_valid_version_string(const std::string& text);

}  // namespace rpc
}  // namespace nodara
