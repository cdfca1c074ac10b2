// The node's answer to SIGINT, SIGTERM and SIGHUP. The handler only stores
// into two lock-free atomics that live for the whole process, so a signal at any
// moment (while the node is built, while it runs, while it is torn down, or
// during another signal) neither blocks nor touches freed memory. A stop
// thread of the running daemon polls the request and stops the node.
//
// A request that arrives before the node runs is kept: the node then stops
// as soon as it has started, instead of being killed half-built.
//
// SIGHUP comes when the terminal of a console node goes away (a dropped SSH
// connection) or from a log-rotation habit; left at its default it would end
// the node at once, without saving its state. SIGQUIT keeps its default: it
// is how an operator asks for a core dump.
//
// The node asks for the same stop itself when it cannot go on (memory its
// proof-of-work hash needs cannot be had): the calls in flight are answered,
// the state is kept as at any stop, and the run ends with status 1.
#pragma once

namespace daemonize::stop_signals {

// Routes SIGINT, SIGTERM and SIGHUP (unless it was ignored when the process
// started) to the handler, ignores SIGPIPE, and gives the proof-of-work hash
// request_failing_stop for its failures. Idempotent.
void install();

// True once SIGINT, SIGTERM or SIGHUP arrived, request_failing_stop was
// called (or request_for_test).
bool requested();

// The node's own request for the stop, from any thread: it cannot go on.
// Lock-free, as the signal handler.
void request_failing_stop();
// True once request_failing_stop was called: the stop is no clean one.
bool failing_stop_requested();

// Test-only seam: what the handler does, without a signal.
void request_for_test();
// Test-only seam: forgets every request, so one process can run several daemons.
void reset_for_test();

}  // namespace daemonize::stop_signals
