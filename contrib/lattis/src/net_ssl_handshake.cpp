// Per-stream TLS work: preparing a stream, judging the peer's certificate, and
// the blocking handshake with a deadline that outgoing connections use.
//
// The handshake runs on the caller's thread, which drives the event loop with
// poll_one while other threads may run the same loop. Two completions matter:
// the deadline timer's and the handshake's. Each one, when it fires first,
// cancels the other, and the call returns only after both have run, so no
// handler ever touches the state of a call that has returned. The state and the
// timer are shared with the handlers all the same, so that even an event loop
// stopped halfway cannot leave a handler pointing at freed memory.
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <memory>

#include "checked_mutex.h"
#include "clock_seam_timer.h"
#include "log/misc_log_ex.h"
#include "net/net_ssl.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "net.ssl"

namespace lattis {
namespace net_utils {

namespace {

// How long the handshaking thread sleeps between two polls of the event loop
// at most; also how soon a `stop` that answers true is noticed.
constexpr std::chrono::milliseconds HANDSHAKE_POLL_PERIOD{30};

// Whether the verified chain is the peer's certificate alone: a certificate
// found in the trusted file as it is.
bool peer_is_own_anchor(boost::asio::ssl::verify_context& ctx) {
  X509_STORE_CTX* const store_ctx = ctx.native_handle();
  STACK_OF(X509)* const chain = store_ctx ? X509_STORE_CTX_get0_chain(store_ctx) : nullptr;
  return chain && sk_X509_num(chain) == 1;
}

// Installed per stream by configure; the stream's TLS engine owns it.
class verify_callback {
 public:
  verify_callback(const ssl_options_t& options, const std::string& host) : m_options(&options), m_host(host) {}

  bool operator()(bool preverified, boost::asio::ssl::verify_context& ctx) const {
    if (preverified && passes_library_check(ctx)) return true;
    if (m_options->has_fingerprint(ctx)) return true;
    if (m_options->support_mode != ssl_support_t::autodetect) {
      MERROR("SSL certificate is not in the allowed list, connection dropped");
      return false;
    }
    MWARNING("SSL peer has not been verified");
    return true;
  }

 private:
  bool passes_library_check(boost::asio::ssl::verify_context& ctx) const {
    switch (m_options->verify_mode) {
      case ssl_verify_mode_t::verify_user_certificates:
        // The library's depth limit counts neither the peer's certificate nor
        // its trust anchor, so a certificate that a CA of the file issued
        // passes it too; only one that is itself in the file may.
        return peer_is_own_anchor(ctx);
      case ssl_verify_mode_t::verify_system_ca:
        return m_host.empty() || boost::asio::ssl::host_name_verification(m_host)(true, ctx);
      default:
        return true;
    }
  }

  const ssl_options_t* m_options;
  const std::string& m_host;
};

// What one handshake call shares with its two completion handlers.
struct handshake_wait_state {
  checked_mutex lock;
  std::condition_variable_any changed;
  boost::system::error_code result LATTIS_GUARDED_BY(lock);
  bool awaiting_timer LATTIS_GUARDED_BY(lock) = true;
  bool awaiting_handshake LATTIS_GUARDED_BY(lock) = true;
  bool timer_cancelled LATTIS_GUARDED_BY(lock) = false;
  bool handshake_cancelled LATTIS_GUARDED_BY(lock) = false;

  bool waiting() const LATTIS_REQUIRES(lock) { return awaiting_timer || awaiting_handshake; }
};

}  // namespace

template <typename Stream>
void ssl_options_t::configure(Stream& stream, typename Stream::handshake_type type, const std::string& host) const {
  stream.next_layer().set_option(boost::asio::ip::tcp::no_delay(true));
  if (type == boost::asio::ssl::stream_base::client && stream.native_handle() && !host.empty())
    SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());

  // A server with nothing to check a client against does not ask for a certificate.
  if (verify_mode == ssl_verify_mode_t::verify_none ||
      (type == boost::asio::ssl::stream_base::server && allowed_fingerprints.empty() && ca_file_path.empty())) {
    stream.set_verify_mode(boost::asio::ssl::verify_none);
    return;
  }
  stream.set_verify_mode(boost::asio::ssl::verify_peer | boost::asio::ssl::verify_fail_if_no_peer_cert);
  stream.set_verify_callback(verify_callback{*this, host});
}

bool ssl_options_t::has_fingerprint(boost::asio::ssl::verify_context& ctx) const {
  if (allowed_fingerprints.empty()) return false;
  X509_STORE_CTX* const store_ctx = ctx.native_handle();
  if (!store_ctx) {
    MERROR("Error getting verify_context handle");
    return false;
  }
  STACK_OF(X509)* const chain = X509_STORE_CTX_get0_chain(store_ctx);
  X509* const peer = chain && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
  if (!peer) {
    MERROR("No certificate found in verify_context");
    return false;
  }
  std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE, 0);
  unsigned int digest_size = 0;
  if (!X509_digest(peer, EVP_sha256(), digest.data(), &digest_size)) {
    MERROR("Failed to create certificate fingerprint");
    return false;
  }
  digest.resize(digest_size);
  const auto found = std::lower_bound(allowed_fingerprints.begin(), allowed_fingerprints.end(), digest);
  return found != allowed_fingerprints.end() && *found == digest;
}

namespace {

// What one handshake call shares with the steps and handlers that run it.
template <typename Stream>
struct handshake_call {
  Stream& stream;
  boost::asio::strand<boost::asio::io_context::executor_type> strand;
  std::shared_ptr<handshake_wait_state> state;
  std::shared_ptr<lattis::steady_timer> deadline;
};

// The deadline's wait: when it fires first, it cuts the handshake short.
template <typename Stream>
void arm_handshake_deadline(const handshake_call<Stream>& call) {
  const auto& state = call.state;
  const auto& deadline = call.deadline;
  const auto& strand = call.strand;
  Stream& stream = call.stream;
  // The timer's handler runs on the strand too, so that cancelling the socket
  // never races the handshake's own operations on it.
  deadline->async_wait(boost::asio::bind_executor(strand, [state, deadline, &stream](const boost::system::error_code&) {
    scoped_lock lock(state->lock);
    state->awaiting_timer = false;
    state->changed.notify_all();
    if (!state->timer_cancelled) {
      state->handshake_cancelled = true;
      // Cancelling ends the operation in flight; the shutdown also ends the
      // one the handshake would start next, when the deadline falls between
      // two of its steps.
      boost::system::error_code ignored;
      stream.next_layer().cancel(ignored);
      stream.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    }
  }));
}

// The handshake itself, started from the strand unless the deadline has
// already fired; when it finishes first, it cancels the deadline.
template <typename Stream>
void start_handshake_on_strand(const handshake_call<Stream>& call, boost::asio::ssl::stream_base::handshake_type type,
                               lattis::span<const std::uint8_t> initial_bytes) {
  const auto& state = call.state;
  const auto& deadline = call.deadline;
  const auto& strand = call.strand;
  Stream& stream = call.stream;
  boost::asio::post(strand, [state, deadline, strand, &stream, type, initial_bytes] {
    scoped_lock lock(state->lock);
    if (state->handshake_cancelled) {
      state->awaiting_handshake = false;
      state->result = boost::asio::error::operation_aborted;
      state->changed.notify_all();
      return;
    }
    stream.async_handshake(
        type, boost::asio::buffer(initial_bytes.data(), initial_bytes.size()),
        boost::asio::bind_executor(strand, [state, deadline](const boost::system::error_code& error, std::size_t) {
          scoped_lock lock(state->lock);
          state->awaiting_handshake = false;
          state->changed.notify_all();
          // Once the deadline or `stop` has cut the handshake short, whatever
          // its last step saw (a cancelled read, or the end of a shut-down
          // stream) is reported as the abort it is.
          state->result = error && state->handshake_cancelled ? boost::asio::error::operation_aborted : error;
          if (!state->handshake_cancelled) {
            state->timer_cancelled = true;
            deadline->cancel();
          }
        }));
  });
}

// `stop` has answered true: the handshake still under way ends, and so does
// the deadline's wait.
template <typename Stream>
void cut_handshake_on_stop(const handshake_call<Stream>& call) LATTIS_REQUIRES(call.state->lock) {
  Stream& stream = call.stream;
  if (call.state->awaiting_handshake && !call.state->handshake_cancelled) {
    call.state->handshake_cancelled = true;
    // Closed on the strand, and only if the handshake has not finished by then.
    boost::asio::post(call.strand, [state = call.state, &stream] {
      scoped_lock inner(state->lock);
      if (!state->awaiting_handshake) return;
      boost::system::error_code ignored;
      stream.next_layer().close(ignored);
    });
  }
  if (call.state->awaiting_timer && !call.state->timer_cancelled) {
    call.state->timer_cancelled = true;
    call.deadline->cancel();
  }
}

// Drives the event loop until both completions have run (or the loop stops),
// asking `stop` once per round until it answers true.
template <typename Stream>
void poll_until_handshake_settles(boost::asio::io_context& io_context, const handshake_call<Stream>& call,
                                  const std::function<bool()>& stop) {
  bool stop_fired = false;
  while (!io_context.stopped()) {
    io_context.poll_one();
    scoped_lock lock(call.state->lock);
    if (!stop_fired && stop && stop()) {
      stop_fired = true;
      cut_handshake_on_stop(call);
    }
    call.state->changed.wait_for(lock, HANDSHAKE_POLL_PERIOD, [&] {
      call.state->lock.assert_held();  // the wait tests its condition with the lock taken again
      return !call.state->waiting();
    });
    if (!call.state->waiting()) break;
  }
}

// The call's outcome once the loop has been left.
boost::system::error_code handshake_outcome(handshake_wait_state& state) {
  scoped_lock lock(state.lock);
  boost::system::error_code result = state.result;
  // An event loop stopped under us before the handshake finished is no success.
  if (!result && state.awaiting_handshake) result = boost::asio::error::operation_aborted;
  return result;
}

// The handshake's body, of internal linkage like the wait state its
// handlers share.
template <typename Stream>
bool run_handshake(const ssl_options_t& options, boost::asio::io_context& io_context, Stream& stream,
                   boost::asio::ssl::stream_base::handshake_type type, lattis::span<const std::uint8_t> initial_bytes,
                   const std::string& host, std::chrono::milliseconds timeout, const std::function<bool()>& stop) {
  options.configure(stream, type, host);
  if (io_context.stopped()) io_context.restart();

  const handshake_call<Stream> call{stream, boost::asio::make_strand(io_context),
                                    std::make_shared<handshake_wait_state>(),
                                    std::make_shared<lattis::steady_timer>(io_context, timeout)};
  arm_handshake_deadline(call);
  start_handshake_on_strand(call, type, initial_bytes);
  poll_until_handshake_settles(io_context, call, stop);

  const boost::system::error_code result = handshake_outcome(*call.state);
  if (result) {
    boost::system::error_code ignored;
    stream.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    stream.next_layer().close(ignored);
    MERROR("SSL handshake failed, connection dropped: " << result.message());
    return false;
  }
  MDEBUG("SSL handshake success");
  return true;
}

}  // namespace

template <typename Stream>
bool ssl_options_t::handshake(boost::asio::io_context& io_context, Stream& stream, typename Stream::handshake_type type,
                              lattis::span<const std::uint8_t> initial_bytes, const std::string& host,
                              std::chrono::milliseconds timeout, const std::function<bool()>& stop) const {
  return run_handshake(*this, io_context, stream, type, initial_bytes, host, timeout, stop);
}

// The two stream kinds in use: owning its socket (the blocking client) and
// over a connection's own socket.
template void ssl_options_t::configure(ssl_stream&, boost::asio::ssl::stream_base::handshake_type,
                                       const std::string&) const;
template void ssl_options_t::configure(ssl_stream_over_socket&, boost::asio::ssl::stream_base::handshake_type,
                                       const std::string&) const;
template bool ssl_options_t::handshake(boost::asio::io_context&, ssl_stream&, boost::asio::ssl::stream_base::handshake_type,
                                       lattis::span<const std::uint8_t>, const std::string&, std::chrono::milliseconds,
                                       const std::function<bool()>&) const;
template bool ssl_options_t::handshake(boost::asio::io_context&, ssl_stream_over_socket&,
                                       boost::asio::ssl::stream_base::handshake_type, lattis::span<const std::uint8_t>,
                                       const std::string&, std::chrono::milliseconds,
                                       const std::function<bool()>&) const;

}  // namespace net_utils
}  // namespace lattis
