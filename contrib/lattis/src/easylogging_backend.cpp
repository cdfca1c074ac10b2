// The logging back end, Debian's easylogging++, compiled once into this library.
#include <easylogging++.cc>
