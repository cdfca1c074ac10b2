# Every library comes from Debian's packages (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS program_options filesystem thread chrono date_time serialization regex system locale)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LMDB REQUIRED IMPORTED_TARGET lmdb)
# libunbound's pkg-config file asks for libevent's, which Debian does not need here.
find_library(UNBOUND_LIBRARY NAMES unbound REQUIRED)
find_path(UNBOUND_INCLUDE_DIR unbound.h REQUIRED)
add_library(unbound_lib INTERFACE)
target_link_libraries(unbound_lib INTERFACE ${UNBOUND_LIBRARY})
target_include_directories(unbound_lib SYSTEM INTERFACE ${UNBOUND_INCLUDE_DIR})
# libzmq's pkg-config file also names the include folders of what libzmq
# itself is built on (Kerberos as an -isystem flag), which zmq.h does not
# need; CMake files that flag among the include folders on a build folder's
# first configure and among the compile options on every later one, so each
# configure after the first would change every command line that uses ZeroMQ
# and compile all of it again.
find_library(ZMQ_LIBRARY NAMES zmq REQUIRED)
find_path(ZMQ_INCLUDE_DIR zmq.h REQUIRED)
add_library(zmq_lib INTERFACE)
target_link_libraries(zmq_lib INTERFACE ${ZMQ_LIBRARY})
target_include_directories(zmq_lib SYSTEM INTERFACE ${ZMQ_INCLUDE_DIR})

find_library(RANDOMX_LIBRARY NAMES randomx REQUIRED)
find_path(RANDOMX_INCLUDE_DIR randomx.h REQUIRED)
add_library(randomx_lib INTERFACE)
target_link_libraries(randomx_lib INTERFACE ${RANDOMX_LIBRARY})
target_include_directories(randomx_lib SYSTEM INTERFACE ${RANDOMX_INCLUDE_DIR})

find_path(EASYLOGGING_INCLUDE_DIR easylogging++.h REQUIRED)

if(KAVREL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(KAVREL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
