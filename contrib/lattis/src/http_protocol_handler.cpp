#include "net/http_protocol_handler.h"

#include <ctime>
#include <utility>

#include "answer_memory.h"
#include "log/escape_for_log.h"
#include "http_ascii.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "net.http"

namespace lattis {
namespace net_utils {
namespace http {
namespace {

using ascii::equal_no_case;

void trim(std::string& text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t begin = 0, end = text.size();
  while (begin < end && space(text[begin])) ++begin;
  while (end > begin && space(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
}

const std::string* find_other_field(const http_header_info& header, const char* name) {
  for (const auto& field : header.m_other_fields)
    if (equal_no_case(field.first, name)) return &field.second;
  return nullptr;
}

}  // namespace

std::string http_date(std::time_t when) {
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return std::string(text, length);
}

simple_http_connection_handler::simple_http_connection_handler(i_service_endpoint* sender, server_settings& config,
                                                               connection_context_base& context)
    : m_config(config),
      m_context(context),
      m_sender(sender),
      m_reader(
          config.m_max_request_bytes,
          [this](http_request_info& request) { return handle_request_and_send_response(request); }, &context,
          [this] { return !m_sender || m_sender->has_send_room(); }) {}

simple_http_connection_handler::~simple_http_connection_handler() {
  if (m_host_counted) m_config.uncount_connection(m_context.m_remote_address);
}

void simple_http_connection_handler::on_start() {
  if (try_count_connection()) return;
  MDEBUG(m_context << "Connection refused: its host or the server is at its connection limit");
  if (m_sender) m_sender->close(false);
}

bool simple_http_connection_handler::count_connection() {
  m_config.count_connection(m_context.m_remote_address);
  m_host_counted = true;
  return true;
}

bool simple_http_connection_handler::try_count_connection() {
  m_host_counted = m_config.try_count_connection(m_context.m_remote_address);
  return m_host_counted;
}

bool simple_http_connection_handler::handle_recv(const void* data, std::size_t size) {
  return goes_on(m_reader.deliver(std::string_view(static_cast<const char*>(data), size)));
}

bool simple_http_connection_handler::resume_requests() { return goes_on(m_reader.resume()); }

bool simple_http_connection_handler::goes_on(bool read_ok) const { return read_ok && !m_reader.closing(); }

bool simple_http_connection_handler::refuse_cross_site(const http_request_info& request,
                                                       http_response_info& response) const {
  const std::string& origin = request.m_header_info.m_origin;
  const bool allowed = !origin.empty() && m_config.is_origin_allowed(origin);
  if (allowed) return false;
  const std::string* fetch_site = find_other_field(request.m_header_info, "Sec-Fetch-Site");
  const bool cross_site = fetch_site && equal_no_case(*fetch_site, "cross-site");
  if (origin.empty() && !cross_site) return false;
  MWARNING(m_context << "Refused a request from origin \"" << escape_for_log(origin)
                     << "\": not listed in rpc-access-control-origins");
  response.m_status_code = 403;
  response.m_status_text = "Forbidden";
  return true;
}

bool simple_http_connection_handler::handle_request_and_send_response(http_request_info& request) {
  http_response_info response;
  bool result = true;
  if (request.m_method == method_options) {
    response.m_status_code = 200;
    response.m_status_text = "OK";
  } else if (!refuse_cross_site(request, response)) {
    result = handle_request(request, response);
    if (response.m_status_code == 500) m_reader.set_closing();
  }
  std::string text = build_response_header(response, request);
  MTRACE("HTTP_RESPONSE_HEAD: << \r\n" << text);
  if (!response.m_body.empty() && request.m_method != method_head) text += response.m_body;
  note_answer_sent(text.size());
  if (m_sender) m_sender->do_send(byte_slice(std::move(text)));
  return result;
}

std::string simple_http_connection_handler::build_response_header(const http_response_info& response,
                                                                   http_request_info& request) {
  std::string text = "HTTP/1.1 " + std::to_string(response.m_status_code) + " " + response.m_status_text + "\r\n";
  text += "Server: Lattis-based\r\nContent-Length: " + std::to_string(response.m_body.size()) + "\r\n";
  if (!response.m_mime_type.empty()) text += "Content-Type: " + response.m_mime_type + "\r\n";
  text += "Last-Modified: " + http_date(std::time(nullptr)) + "\r\n";
  text += "Accept-Ranges: bytes\r\n";
  std::string& connection = request.m_header_info.m_connection;
  trim(connection);
  if (equal_no_case(connection, "close")) {
    text += "Connection: close\r\n";
    m_reader.set_closing();
  }
  const std::string& origin = request.m_header_info.m_origin;
  if (!origin.empty() && m_config.is_origin_allowed(origin)) {
    text += "Access-Control-Allow-Origin: " + origin + "\r\n";
    text += "Access-Control-Expose-Headers: www-authenticate\r\n";
    if (request.m_method == method_options)
      text += "Access-Control-Allow-Headers: Content-Type, Authorization, X-Requested-With\r\n";
    text += "Access-Control-Allow-Methods: POST, PUT, GET, OPTIONS\r\n";
  }
  for (const auto& field : response.m_extra_fields) text += field.first + ": " + field.second + "\r\n";
  text += "\r\n";
  return text;
}

http_custom_handler::http_custom_handler(i_service_endpoint* sender, server_settings& config,
                                         connection_context_base& context)
    : simple_http_connection_handler(sender, config, context),
      m_digest(config.m_login ? http_server_digest_auth(*config.m_login, config.m_random) : http_server_digest_auth()) {}

bool http_custom_handler::on_thread_start() { return m_config.m_phandler && m_config.m_phandler->thread_started(); }

bool http_custom_handler::on_thread_stop() { return m_config.m_phandler && m_config.m_phandler->thread_stopping(); }

bool http_custom_handler::handle_request(const http_request_info& request, http_response_info& response) {
  if (!m_config.m_phandler) {
    MERROR("m_config.m_phandler is NULL!!!!");
    return false;
  }
  if (m_digest.has_login()) {
    if (std::optional<http_response_info> challenge = m_digest.check_request(request)) {
      response = std::move(*challenge);
      return true;
    }
  }
  response.m_mime_type = "text/plain";
  response.m_status_code = 200;
  response.m_status_text = "OK";
  response.m_body.clear();
  return m_config.m_phandler->handle_http_request(request, response, m_context);
}

}  // namespace http
}  // namespace net_utils
}  // namespace lattis
