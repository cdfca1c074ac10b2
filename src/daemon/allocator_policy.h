// The node's settings of glibc's allocator, and the operator's.
//
// The node's large answers (binary block lists of hundreds of KB and more)
// are built and freed on whichever worker threads run their connection,
// each thread on an arena of its own. With the allocator's sliding
// thresholds an arena gives the free top of its heap back to the system
// once it passes twice the largest block freed so far, and the next answer
// has those pages faulted in and zeroed again: with many clients that is a
// large share of the node's work. Fixed at the ceiling the sliding
// thresholds reach by themselves (blocks of up to 32 MiB from the heap, up
// to 64 MiB kept free at an arena's top), the pages stay for the next
// answer; once no large answer was sent for a while, the idle tick gives
// every arena's free pages back (lattis/answer_memory.h), so a quiet node
// holds no more than under glibc's own thresholds.
//
// An operator who sets the allocator (a malloc tunable in GLIBC_TUNABLES, or
// one of glibc's MALLOC_* variables, such as MALLOC_TRIM_THRESHOLD_ or
// MALLOC_ARENA_MAX) has it as set: the node then changes nothing of it.
#pragma once

#include <string>

namespace daemonize {

// The first allocator setting of the operator's in `env` (an environment
// block as `environ` holds it): "GLIBC_TUNABLES" or a MALLOC_* variable's
// name; empty when there is none.
std::string operators_allocator_setting(const char* const* env);

// Applies the node's settings unless `env` holds one of the operator's, and
// says for the start's log which are in force.
std::string apply_allocator_policy(const char* const* env);

}  // namespace daemonize
