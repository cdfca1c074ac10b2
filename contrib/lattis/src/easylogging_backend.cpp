// The logging back end, Debian's easylogging++, compiled once into this library.
// Its storage pointer starts out null (constant-initialised, so it is null
// before any static constructor runs) and is made by el::base::ensureStorage
// (log_writer.cpp) with the system's line builder and dispatch callback.
#include <easylogging++.cc>

INITIALIZE_NULL_EASYLOGGINGPP
