// The ZeroMQ calls of the ZeroMQ server and publisher, with their failures as
// error codes: a call interrupted by a signal is made again, every other
// failure is returned, and nothing here raises (apart from the allocation of a
// received text). Every reply and notification of the interface is sent here,
// on the thread that built it, so both sends note its size for the giving
// back of large answers' memory (answer_memory.h).
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "byte_slice.h"
#include "common/expect.h"
#include "span.h"

namespace net {
namespace zmq {

// The category of ZeroMQ's error numbers. Ordinary errno values compare equal
// to the standard conditions; ZeroMQ's own (EFSM, ETERM) stay in this category.
const std::error_category& error_category() noexcept;

// The largest message receive() takes, all its parts together (10 MiB).
constexpr std::size_t max_message_size = 10 * 1024 * 1024;

// Terminates a context, waiting out signal interruptions; other errors are
// ignored.
void terminate_context(void* context) noexcept;

// One whole message, its parts joined. A message over max_message_size is
// still read to its last part, so that the next message starts clean, and is
// refused with EMSGSIZE.
expect<std::string> receive(void* socket, int flags = 0);

// One message; ZeroMQ copies the bytes.
std::error_code send(lattis::span<const std::uint8_t> payload, void* socket, int flags = 0) noexcept;

// One message over the slice's bytes without copying them. The slice is left
// empty; ZeroMQ holds its storage until the bytes are sent, and on failure it
// is released at once.
std::error_code send(lattis::byte_slice&& payload, void* socket, int flags = 0) noexcept;

}  // namespace zmq
}  // namespace net
