// The node's answer to SIGINT and SIGTERM. The handler only stores into two
// lock-free atomics that live for the whole process, so a signal at any
// moment (while the node is built, while it runs, while it is torn down, or
// during another signal) neither blocks nor touches freed memory. A stop
// thread of the running daemon polls the request and stops the node.
//
// A request that arrives before the node runs is kept: the node then stops
// as soon as it has started, instead of being killed half-built.
#pragma once

namespace daemonize::stop_signals {

// Routes SIGINT and SIGTERM to the handler and ignores SIGPIPE. Idempotent.
void install();

// True once SIGINT or SIGTERM arrived (or request_for_test was called).
bool requested();

// Test-only seam: what the handler does, without a signal.
void request_for_test();
// Test-only seam: forgets a request, so one process can run several daemons.
void reset_for_test();

}  // namespace daemonize::stop_signals
