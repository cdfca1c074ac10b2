// Asio's types that headers name only by reference or as a conversion's
// result, declared without Asio's headers: a file that names an address or
// passes an event loop along then compiles none of Asio. A file that uses one
// of these types includes the Asio header that defines it.
#pragma once

namespace boost {
namespace asio {
class io_context;
namespace ip {
class address_v6;
}  // namespace ip
}  // namespace asio
}  // namespace boost
