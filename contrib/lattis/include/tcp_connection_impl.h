// Definitions of the connection template; included at the end of tcp_connection.h.
#pragma once

#include "tcp_connection_detail.h"
#include "tcp_connection_start.h"
#include "tcp_connection_write.h"
#include "tcp_connection_throttle.h"
#include "tcp_connection_read.h"
#include "tcp_connection_tls.h"
#include "tcp_connection_endpoint.h"
#include "tcp_connection_host_count.h"
#include "tcp_connection_shutdown.h"
#include "tcp_connection_timeout.h"
