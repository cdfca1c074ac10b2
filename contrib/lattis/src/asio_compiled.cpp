// Boost.Asio's compiled part, built once for the whole tree. Every user of
// this library is built with BOOST_ASIO_SEPARATE_COMPILATION (CMakeLists.txt
// beside this folder), so the headers it includes declare Asio's non-template
// functions and this file alone defines them, instead of every file that
// reaches Asio compiling them again as inline code.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
