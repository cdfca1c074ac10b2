// Definitions of the connection template; included at the end of tcp_connection.h.
#pragma once

#include "net/detail/tcp_connection_detail.h"
#include "net/detail/tcp_connection_start.inl"
#include "net/detail/tcp_connection_write.inl"
#include "net/detail/tcp_connection_throttle.inl"
#include "net/detail/tcp_connection_read.inl"
#include "net/detail/tcp_connection_tls.inl"
#include "net/detail/tcp_connection_endpoint.inl"
#include "net/detail/tcp_connection_host_count.inl"
#include "net/detail/tcp_connection_shutdown.inl"
#include "net/detail/tcp_connection_timeout.inl"
