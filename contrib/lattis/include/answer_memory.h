// Giving back the memory of large answers once they stop coming.
//
// The node fixes the allocator's thresholds so that the pages of one large
// answer (a binary block list of megabytes) stay for the next instead of
// being returned and faulted in again; each worker thread's arena then keeps
// its high-water mark for good. Here the answers' senders say when they sent
// a large one, and the idle tick gives the free pages of every arena back
// (the free tops of the threads' arenas among them, which glibc trims only
// on a free under a low threshold) once none was sent for a while: the
// pages stay while answers keep coming and go when the node is quiet.
#pragma once

#include <cstddef>

namespace lattis {

// Answers of at least this many bytes count as large: the allocator's own
// first threshold, above which it would have mapped each block on its own
// and given it back when freed.
constexpr std::size_t LARGE_ANSWER_BYTES = 128 << 10;
// How long no large answer was sent before their memory is given back.
constexpr unsigned ANSWER_QUIET_SECONDS = 10;

// Whether the idle tick gives memory back at all: off (0) until the program
// that fixed the thresholds turns it on with the trim threshold it set,
// which is in force again after each giving back (an operator's own
// allocator settings leave it off).
void return_answer_memory_when_quiet(int kept_trim_threshold);

// Called by each road that sends answers (HTTP, the peer-to-peer protocol,
// ZeroMQ), where it hands an answer's bytes to its transport, on the thread
// that built them: that thread's arena is the one that holds their pages.
// Never throws, so a transport's noexcept send may call it; out of memory,
// that thread's arena top is left for glibc's own trimming.
void note_answer_sent(std::size_t bytes) noexcept;

// Called on the idle tick: gives the free pages of every arena back when a
// large answer was sent since the last time and none for the quiet time.
// True when it did.
bool return_answer_memory_if_quiet();

namespace test_seams {
// Replaces the allocator's trim; nullptr restores it and lets go of the blocks
// threads left for a giving back under the stand-in.
void set_answer_memory_trim(void (*trim)());
}  // namespace test_seams

}  // namespace lattis
