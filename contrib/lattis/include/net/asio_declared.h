// Asio's types that headers name only by reference or as a declared
// function's result, declared without Asio's headers: a file that names an
// address, passes an event loop along or holds TLS settings then compiles
// none of Asio. A file that uses one of these types includes the Asio header
// that defines it.
#pragma once

namespace boost {
namespace asio {
class io_context;
namespace ip {
class address_v6;
}  // namespace ip
namespace ssl {
class context;
class verify_context;
}  // namespace ssl
}  // namespace asio
}  // namespace boost
