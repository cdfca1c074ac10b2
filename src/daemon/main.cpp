#include "daemon/entry_point.h"

int main(int argc, const char** argv) { return daemonize::kavreld_main(argc, argv); }
