// Runs the kavreld program as operators do: its own HOME (so the default
// configuration file and data folder are the test's own), standard output
// and error into one file, and waits on it with deadlines. What it started
// ends with it, a detached node included.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_paths.h"

extern char** environ;

namespace daemon_test {

using namespace std::chrono_literals;

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = 60s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The options that keep a node on one loopback address, off the network,
// fast to start (no certificate to make) and in `data`.
inline std::vector<std::string> loopback_node(const std::string& ip, const std::string& data) {
  return {"--regtest", "--offline", "--non-interactive", "--data-dir", data, "--p2p-bind-ip", ip, "--rpc-bind-ip",
          ip, "--zmq-rpc-bind-ip", ip, "--rpc-ssl", "disabled", "--no-igd"};
}

// The log file of a regtest node whose --data-dir is `data`.
inline std::string regtest_log(const std::string& data) { return data + "/fake/quessel.log"; }

// Marks the processes one start made: a detached node leaves its starter's
// parent and process group behind, never its environment.
constexpr char START_TAG_VARIABLE[] = "KAVREL_TEST_START";

inline std::string next_start_tag() {
  static std::atomic<unsigned> starts{0};
  return std::to_string(::getpid()) + "." + std::to_string(++starts);
}

// The processes running the kavreld under test whose environment holds
// `entry` ("NAME=value"); no other program's environment is read.
inline std::vector<pid_t> kavreld_processes_holding(const std::string& entry) {
  std::error_code unlisted;
  const std::filesystem::path program = std::filesystem::canonical(test_support::kavreld_path(), unlisted);
  std::vector<pid_t> found;
  for (const auto& process : std::filesystem::directory_iterator("/proc", unlisted)) {
    const std::string name = process.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;  // an ended process, or another user's
    std::string runs = std::filesystem::read_symlink(process.path() / "exe", error).string();
    const std::string rebuilt = " (deleted)";  // the program was replaced while it ran
    if (runs.size() > rebuilt.size() && runs.compare(runs.size() - rebuilt.size(), rebuilt.size(), rebuilt) == 0)
      runs.resize(runs.size() - rebuilt.size());
    if (error || runs != program.string()) continue;
    const std::string environment = read_file(process.path() / "environ");
    if (('\0' + environment).find('\0' + entry + '\0') != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// True once `pid` has ended: no such process, or one nobody reaped yet.
inline bool process_ended(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || stat.compare(name_end, 3, ") Z") == 0;
}

// Kills every process holding `entry` and waits for each to end, until none
// is left (a starter killed between its two forks may leave one more).
inline void end_processes_holding(const std::string& entry) {
  wait_until([&] {
    const std::vector<pid_t> left = kavreld_processes_holding(entry);
    for (const pid_t pid : left) ::kill(pid, SIGKILL);
    for (const pid_t pid : left) wait_until([pid] { return process_ended(pid); });
    return left.empty();
  });
}

// The spawn attributes of a node started as a shell starts a foreground
// job: every signal at its default and none blocked, whatever this program
// was given (started under nohup, or in the background, it ignores SIGHUP,
// SIGINT and SIGQUIT), except the signals in `inherited`, whose disposition
// the node takes from this process. A caught signal is at its default after
// exec anyway: only the ignored ones are reset.
inline void foreground_signals(posix_spawnattr_t& attributes, std::initializer_list<int> inherited) {
  sigset_t defaults, none;
  ::sigemptyset(&defaults);
  ::sigemptyset(&none);
  for (int number = 1; number < SIGRTMIN; ++number) {
    struct sigaction now {};
    if (std::find(inherited.begin(), inherited.end(), number) != inherited.end()) continue;
    if (::sigaction(number, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) ::sigaddset(&defaults, number);
  }
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

class kavreld {
 public:
  // `inherited`: see foreground_signals.
  kavreld(const test_support::temp_dir& home, std::vector<std::string> args, std::initializer_list<int> inherited = {})
      : m_output(home / "kavreld.out"), m_tag(std::string(START_TAG_VARIABLE) + "=" + next_start_tag()) {
    args.insert(args.begin(), test_support::kavreld_path());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env_text{"HOME=" + home.path(), m_tag};
    const std::string tag_name = std::string(START_TAG_VARIABLE) + "=";
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, tag_name.c_str(), tag_name.size()) != 0)
        env_text.emplace_back(*e);
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(&e[0]);
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // The test's folder is the current folder: relative paths land there.
    ::posix_spawn_file_actions_addchdir_np(&actions, home.path().c_str());
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    foreground_signals(attributes, inherited);
    const int spawned = ::posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), env.data());
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error(std::string("cannot run kavreld: ") + std::strerror(spawned));
  }
  // Also when the test failed: a node that detached although it should have
  // been refused, or that a stop did not end, is killed here.
  ~kavreld() {
    if (m_status == NOT_ENDED) {
      ::kill(m_pid, SIGKILL);
      reap(true);
    }
    end_processes_holding(m_tag);
  }
  kavreld(const kavreld&) = delete;
  kavreld& operator=(const kavreld&) = delete;

  pid_t pid() const { return m_pid; }
  std::string output() const { return read_file(m_output); }
  void signal(int number) const { ::kill(m_pid, number); }
  bool running() {
    reap(false);
    return m_status == NOT_ENDED;
  }

  // The exit status once the program ended within the deadline; -1 for an
  // end by a signal; NOT_ENDED (after SIGKILL) when it did not end in time.
  int wait(std::chrono::milliseconds deadline = 60s) {
    if (!wait_until([this] { return !running(); }, deadline)) {
      ::kill(m_pid, SIGKILL);
      reap(true);
      return NOT_ENDED;
    }
    return m_status;
  }

  static constexpr int NOT_ENDED = -1000;

 private:
  void reap(bool block) {
    if (m_status != NOT_ENDED) return;
    int status = 0;
    const pid_t got = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    if (got == m_pid) m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string m_output;
  std::string m_tag;  // in the environment of every process this start made
  pid_t m_pid = 0;
  int m_status = NOT_ENDED;
};

// True when a TCP listener could be bound on ip:port now, as a restarted
// server binds it (connections closed a moment ago do not count).
inline bool port_free(const std::string& ip, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return bound;
}

// A listener holding ip:port for as long as it lives.
class port_holder {
 public:
  port_holder(const std::string& ip, std::uint16_t port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(m_fd, 1) != 0)
      throw std::runtime_error("cannot hold " + ip + ":" + std::to_string(port));
  }
  ~port_holder() { ::close(m_fd); }
  port_holder(const port_holder&) = delete;
  port_holder& operator=(const port_holder&) = delete;

 private:
  int m_fd;
};

// One HTTP POST over loopback; the whole response, empty when none came.
inline std::string http_post(const std::string& ip, std::uint16_t port, const std::string& path,
                             const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  std::string response;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: " + ip + "\r\nContent-Type: application/json\r\n"
                                "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                body;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;)
        response.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return response;
}

// True when `lines` appear in `text` in this order; else `missing` names the first that does not.
inline bool in_order(const std::string& text, const std::vector<std::string>& lines, std::string& missing) {
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::size_t found = text.find(line, at);
    if (found == std::string::npos) {
      missing = line;
      return false;
    }
    at = found + line.size();
  }
  return true;
}

}  // namespace daemon_test
