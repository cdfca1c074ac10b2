// A scripted remote node (tests/models/bootstrap_daemon_script.py) for the
// bootstrap forwarding tests: started on a loopback address of its own, told
// what to answer, asked what it was sent, and stopped with the test.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "support/child_process.h"
#include "support/test_paths.h"

namespace rpc_test {

class scripted_daemon {
 public:
  // `tls_name`: the committed credentials (tests/data/net_ssl) it then
  // speaks TLS with, and nothing else; empty: plain HTTP.
  explicit scripted_daemon(const std::string& host = "127.0.0.3", const std::string& tls_name = "") : m_host(host) {
    std::vector<std::string> command{KAVREL_PYTHON, test_support::test_models_dir() + "/bootstrap_daemon_script.py",
                                     host};
    if (!tls_name.empty()) {
      const std::string base = test_support::test_data_dir() + "/net_ssl/" + tls_name;
      command.insert(command.end(), {base + ".crt", base + ".key"});
    }
    const test_support::started_child child = test_support::start_child(command);
    m_pid = child.pid;
    m_pipe = ::fdopen(child.output_fd, "r");
    char line[64] = {};
    if (m_pipe == nullptr || std::fgets(line, sizeof(line), m_pipe) == nullptr ||
        std::string(line).rfind("PORT ", 0) != 0) {
      stop();
      throw std::runtime_error("the scripted daemon did not start");
    }
    m_port = std::stoi(std::string(line + 5));
    m_control.set_server(host + ":" + std::to_string(m_port), std::nullopt);
  }
  ~scripted_daemon() { stop(); }
  scripted_daemon(const scripted_daemon&) = delete;
  scripted_daemon& operator=(const scripted_daemon&) = delete;

  std::string address() const { return m_host + ":" + std::to_string(m_port); }

  // `json`: members NAME -> REPLY as the script's usage tells.
  void script(const std::string& json) { post("/__script", json); }
  void reset() { post("/__reset", "{}"); }
  // The answer to "/getinfo" with these heights and status.
  void set_info(std::uint64_t height, std::uint64_t target, const std::string& status = "OK") {
    script(R"({"/getinfo": {"json": {"status": ")" + status + R"(", "height": )" + std::to_string(height) +
           R"(, "target_height": )" + std::to_string(target) + "}}}");
  }

  // The requests seen, the script's JSON list.
  std::string requests() {
    const lattis::net_utils::http::http_response_info* reply = nullptr;
    if (!m_control.invoke("/__requests", "GET", "", std::chrono::seconds(10), &reply) || reply == nullptr)
      throw std::runtime_error("the scripted daemon did not list its requests");
    return reply->m_body;
  }
  std::size_t request_count() {
    const std::string list = requests();
    std::size_t count = 0;
    for (std::size_t at = list.find("\"path\""); at != std::string::npos; at = list.find("\"path\"", at + 1)) ++count;
    return count;
  }

 private:
  void post(const std::string& path, const std::string& body) {
    const lattis::net_utils::http::http_response_info* reply = nullptr;
    if (!m_control.invoke(path, "POST", body, std::chrono::seconds(10), &reply) || reply == nullptr ||
        reply->m_status_code != 200)
      throw std::runtime_error("the scripted daemon refused " + path);
  }
  void stop() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      test_support::wait_child(m_pid);
      m_pid = -1;
    }
    if (m_pipe != nullptr) std::fclose(m_pipe);
    m_pipe = nullptr;
  }

  std::string m_host;
  int m_port = 0;
  pid_t m_pid = -1;
  FILE* m_pipe = nullptr;
  lattis::net_utils::http::http_simple_client m_control;
};

}  // namespace rpc_test
