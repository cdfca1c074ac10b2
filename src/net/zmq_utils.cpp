#include "net/zmq_utils.h"

#include <zmq.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "answer_memory.h"
#include "common/error.h"
#include "race_annotations.h"

namespace net {
namespace zmq {

namespace {

class zmq_category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "error::error_category()"; }

  std::string message(int value) const override {
    const char* text = zmq_strerror(value);
    return text ? text : "zmq_strerror failure";
  }

  std::error_condition default_error_condition(int value) const noexcept override {
    // ZeroMQ's own numbers have no standard condition.
    if (value == EFSM || value == ETERM) return std::error_condition{value, *this};
    return std::error_condition{value, std::generic_category()};
  }
};

// The error of the last failed call; a failure never reads as success.
std::error_code last_error() noexcept {
  const int number = zmq_errno();
  if (number == 0) return make_error_code(common_error::invalid_error_code);
  return std::error_code{number, error_category()};
}

// Frees a part sent without a copy, on whichever thread libzmq is done with
// it (its I/O thread for a part it dropped).
void release_sent_part(void* data, void* storage) noexcept {
  lattis::race_acquire(data);
  lattis::release_byte_slice_data(data, storage);
}

}  // namespace

const std::error_category& error_category() noexcept {
  static const zmq_category instance;
  return instance;
}

void terminate_context(void* context) noexcept {
  while (zmq_term(context) != 0 && zmq_errno() == EINTR) {
  }
}

expect<std::string> receive(void* socket, const int flags) {
  std::string payload;
  // Kept across interruptions, so that a message over the limit is refused as
  // a whole even when a signal falls between two of its parts.
  bool too_big = false;
  for (;;) {
    zmq_msg_t part;
    zmq_msg_init(&part);
    int outcome = -1;
    int error = 0;
    while (zmq_msg_recv(&part, socket, flags) >= 0) {
      // A part sent without a copy is read here in the bytes its sender wrote.
      lattis::race_acquire(zmq_msg_data(&part));
      const std::size_t size = zmq_msg_size(&part);
      too_big = too_big || payload.size() > max_message_size || size > max_message_size - payload.size();
      if (!too_big) payload.append(static_cast<const char*>(zmq_msg_data(&part)), size);
      if (zmq_msg_more(&part)) continue;
      if (too_big)
        error = EMSGSIZE;
      else
        outcome = 0;
      break;
    }
    if (outcome < 0 && error == 0) error = zmq_errno();
    zmq_msg_close(&part);

    if (outcome == 0) return payload;
    if (error != EINTR) {
      if (error == 0) return make_error_code(common_error::invalid_error_code);
      return std::error_code{error, error_category()};
    }
  }
}

std::error_code send(const lattis::span<const std::uint8_t> payload, void* socket, const int flags) noexcept {
  lattis::note_answer_sent(payload.size());
  while (zmq_send(socket, payload.data(), payload.size(), flags) < 0) {
    if (zmq_errno() != EINTR) return last_error();
  }
  return {};
}

std::error_code send(lattis::byte_slice&& payload, void* socket, const int flags) noexcept {
  void* const data = const_cast<std::uint8_t*>(payload.data());
  const std::size_t size = payload.size();
  lattis::note_answer_sent(size);
  lattis::byte_slice_buffer storage = payload.take_buffer();

  zmq_msg_t message;
  if (zmq_msg_init_data(&message, data, size, release_sent_part, storage.get()) != 0)
    return last_error();  // `storage` drops the reference
  storage.release();  // the message holds it now
  // The receiver reads these bytes where they are (see receive), and the
  // thread that is done with them frees them (release_sent_part).
  lattis::race_release(data);

  while (zmq_msg_send(&message, socket, flags) < 0) {
    if (zmq_errno() != EINTR) {
      const std::error_code error = last_error();
      zmq_msg_close(&message);  // releases the storage
      return error;
    }
  }
  return {};
}

}  // namespace zmq
}  // namespace net
