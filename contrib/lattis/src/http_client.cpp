#include "net/http_client.h"

#include <algorithm>

#include "clock_seam.h"
#include "log/escape_for_log.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "net.http"

namespace lattis {
namespace net_utils {
namespace http {
namespace {

using clock = std::chrono::steady_clock;

bool splits_lines(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

constexpr std::size_t REQUEST_RESERVE = 2048;

}  // namespace

http_simple_client::http_simple_client()
    : m_reader(
          m_reply, [this](std::string& piece) { return handle_target_data(piece); },
          [this](const http_response_info& reply) { return on_header(reply); }) {}

void http_simple_client::set_server(std::string host, std::string port, std::optional<login> user,
                                    ssl_options_t ssl) {
  const scoped_lock lock(m_mutex);
  disconnect();
  m_server_host = std::move(host);
  m_server_port = std::move(port);
  m_authenticator = user ? http_client_auth(*user) : http_client_auth();
  m_transport.set_ssl_options(std::move(ssl));
}

void http_simple_client::set_response_limits(std::uint64_t max_body, std::chrono::milliseconds deadline) {
  const scoped_lock lock(m_mutex);
  m_max_body = max_body;
  m_deadline = deadline;
}

void http_simple_client::set_connector(blocked_mode_client::connect_function connect) {
  const scoped_lock lock(m_mutex);
  m_transport.set_connect_function(std::move(connect));
}

std::string http_simple_client::server_address() {
  const scoped_lock lock(m_mutex);
  if (m_server_host.empty()) return {};
  return m_server_host + ":" + m_server_port;
}

bool http_simple_client::connect(std::chrono::milliseconds timeout) {
  const scoped_lock lock(m_mutex);
  return m_transport.connect(m_server_host, m_server_port, timeout);
}

bool http_simple_client::disconnect() {
  const scoped_lock lock(m_mutex);
  return m_transport.shutdown();
}

bool http_simple_client::interrupt() { return m_transport.interrupt(); }

bool http_simple_client::is_connected(bool* ssl) {
  const scoped_lock lock(m_mutex);
  return m_transport.is_connected(ssl);
}

bool http_simple_client::handle_target_data(std::string& piece) {
  const scoped_lock lock(m_mutex);
  m_reply.m_body.append(piece);
  piece.clear();
  return true;
}

bool http_simple_client::on_header(const http_response_info&) { return true; }

bool http_simple_client::http_get(std::string_view uri, std::chrono::milliseconds timeout, std::string_view body,
                                  const http_response_info** response, const fields_list& fields) {
  const scoped_lock lock(m_mutex);
  return invoke(uri, "GET", body, timeout, response, fields);
}

bool http_simple_client::http_post(std::string_view uri, std::string_view body, std::chrono::milliseconds timeout,
                                   const http_response_info** response, const fields_list& fields) {
  const scoped_lock lock(m_mutex);
  return invoke(uri, "POST", body, timeout, response, fields);
}

bool http_simple_client::read_response(std::chrono::milliseconds timeout, clock::time_point end) {
  std::string buffer;
  while (!m_reader.finished()) {
    std::chrono::milliseconds wait = timeout;
    if (end != clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - steady_now());
      if (left.count() <= 0) {
        MERROR("Response not complete within " << m_deadline.count() << " ms");
        m_transport.shutdown();  // the rest of the response must not be read as the next one
        return false;
      }
      wait = std::min(wait, left);
    }
    if (!m_transport.recv(buffer, wait)) {
      if (steady_now() >= end)
        MERROR("Response not complete within " << m_deadline.count() << " ms");
      else
        MERROR("Unexpected recv fail");
      disconnect();
      return false;
    }
    m_reader.feed(std::move(buffer));
    buffer.clear();
  }
  // Whatever is left of an answer that failed or was cut short would be read
  // as the answer of the next exchange on a kept-alive connection.
  if (m_reader.state() == reply_failed) {
    MTRACE("Returning false because of wrong state machine. state: " << static_cast<int>(m_reader.state()));
    disconnect();
    return false;
  }
  if (m_reader.asks_to_close() || m_reader.left_bytes_unread()) disconnect();
  return true;
}

bool http_simple_client::invoke(std::string_view uri, std::string_view method, std::string_view body,
                                std::chrono::milliseconds timeout, const http_response_info** response,
                                const fields_list& fields) {
  const scoped_lock lock(m_mutex);
  bool refused = splits_lines(uri) || splits_lines(method) || splits_lines(m_server_host);
  for (const auto& field : fields) refused = refused || splits_lines(field.first) || splits_lines(field.second);
  if (refused) {
    MERROR("Refusing a request whose URI, method, host or fields hold CR, LF or NUL: "
           << escape_for_log(method) << " " << escape_for_log(uri));
    return false;
  }
  const clock::time_point end = m_deadline.count() > 0 ? steady_now() + m_deadline : clock::time_point::max();

  if (!is_connected()) {
    if (!m_auto_connect) {
      MWARNING("Auto connect attempt to " << m_server_host << ":" << m_server_port << " disabled");
      return false;
    }
    MDEBUG("Reconnecting...");
    if (!connect(timeout)) {
      MDEBUG("Failed to connect to " << m_server_host << ":" << m_server_port);
      return false;
    }
  }

  std::string request;
  request.reserve(REQUEST_RESERVE);
  request.append(method).append(" ").append(uri).append(" HTTP/1.1\r\n");
  request.append("Host: ").append(m_server_host).append("\r\n");
  request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  for (const auto& field : fields) request.append(field.first).append(": ").append(field.second).append("\r\n");
  const std::size_t prefix = request.size();

  for (int attempt = 0; attempt < 2; ++attempt) {
    if (const auto field = m_authenticator.make_auth_field(method, uri))
      request.append(field->first).append(": ").append(field->second).append("\r\n");
    request.append("\r\n");
    // Head and body in one write: written apart, the body waits under
    // Nagle's rule for the server's delayed acknowledgement of the head,
    // 40 ms on every call with a body.
    std::string wire;
    wire.reserve(request.size() + body.size());
    wire.append(request).append(body.data(), body.size());
    if (!m_transport.send(wire, timeout)) {
      MERROR("HTTP_CLIENT: Failed to SEND");
      return false;
    }
    m_reader.start(m_max_body);
    if (!read_response(timeout, end)) return false;
    if (m_reply.m_status_code != 401) {
      if (response) *response = &m_reply;
      return true;
    }
    if (!m_authenticator.current_session()) break;
    const auto status = m_authenticator.handle_challenge(m_reply);
    if (status == http_client_auth::bad_challenge) {
      MERROR("Bad server response for authentication");
      return false;
    }
    if (status == http_client_auth::bad_credentials) break;
    request.resize(prefix);
  }
  MERROR("Client has incorrect username/password for server requiring authentication");
  return false;
}

}  // namespace http
}  // namespace net_utils
}  // namespace lattis
