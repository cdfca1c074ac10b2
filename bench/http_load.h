// Load on an HTTP server from wrk, nginx (nginx-light) serving one static file
// as the anchor a server's figures are set beside, and the resident memory of
// a server's processes. For the benchmarks run by hand: they need wrk and
// nginx.
//
// Pinning: a server started by a benchmark (a child process, or nginx's
// master and workers) inherits the benchmark program's CPUs, so
// `taskset -c 4,5 build/bench/bench_...` gives the servers those cores; with
// KAVREL_BENCH_CLIENT_CPUS set to a taskset CPU list (e.g. 6-9) wrk runs on
// those alone, away from the server.
#pragma once

#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace http_load {

// What `command` (run by the shell) wrote to its standard output.
inline std::string run_command(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// A folder under /tmp that nginx workers (maybe another user) can read;
// empty when none could be made.
inline std::string make_folder() {
  char folder_template[] = "/tmp/kavrel-http-load-XXXXXX";
  const char* folder = ::mkdtemp(folder_template);
  if (!folder) return {};
  ::chmod(folder, 0755);
  return folder;
}

inline void remove_folder(const std::string& dir) {
  if (!dir.empty()) run_command("rm -rf '" + dir + "'");
}

// A port of `ip` free now.
inline std::uint16_t free_port(const std::string& ip = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  socklen_t size = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A wrk script, written into `dir`, that POSTs `body` (any bytes: each one is
// written as a decimal escape of a Lua string) with the given content type.
inline std::string post_script(const std::string& dir, const std::string& body, const std::string& content_type) {
  const std::string script = dir + "/post.lua";
  std::ofstream out(script);
  out << "wrk.method = \"POST\"\nwrk.headers[\"Content-Type\"] = \"" << content_type << "\"\nwrk.body = \"";
  for (const char c : body) out << '\\' << static_cast<unsigned>(static_cast<unsigned char>(c));
  out << "\"\n";
  return script;
}

struct wrk_load {
  int connections = 64;
  int threads = 2;
  int seconds = 10;
  std::string script;  // a wrk Lua script; empty for plain GETs
};

struct wrk_result {
  double requests_per_second = 0;  // 0 when wrk did not run
  bool clean = false;              // no socket error and no answer other than 2xx or 3xx
  std::string output;
};

inline wrk_result run_wrk(const std::string& url, const wrk_load& load) {
  const char* cpus = std::getenv("KAVREL_BENCH_CLIENT_CPUS");
  std::string command = cpus && *cpus ? "taskset -c " + std::string(cpus) + " " : "";
  command += "wrk -t" + std::to_string(std::min(load.threads, load.connections)) + " -c" +
             std::to_string(load.connections) + " -d" + std::to_string(load.seconds) + "s --timeout 30s ";
  if (!load.script.empty()) command += "-s " + load.script + " ";
  wrk_result result;
  result.output = run_command(command + url + " 2>&1");
  const std::size_t at = result.output.find("Requests/sec:");
  if (at == std::string::npos) return result;
  result.requests_per_second = std::atof(result.output.c_str() + at + 13);
  result.clean = result.output.find("Socket errors") == std::string::npos &&
                 result.output.find("Non-2xx") == std::string::npos;
  return result;
}

// A field of /proc/<pid>/status in KiB (VmRSS now, VmHWM the peak); 0 when absent.
inline std::uint64_t status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10);
  return 0;
}

// `field` summed over the processes, in MiB.
inline double memory_mib(const std::vector<pid_t>& pids, const std::string& field) {
  std::uint64_t kib = 0;
  for (const pid_t pid : pids) kib += status_kib(pid, field);
  return static_cast<double>(kib) / 1024;
}

// The processor time (user and system) the processes have used, in seconds.
inline double cpu_seconds(const std::vector<pid_t>& pids) {
  unsigned long long ticks = 0;
  for (const pid_t pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the name, which may hold spaces, start with the state;
    // user and system time are the 12th and 13th of them.
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(text.substr(name_end + 1));
    std::string field;
    for (int i = 1; i <= 11 && fields >> field; ++i) {
    }
    unsigned long long user = 0, system = 0;
    if (fields >> user >> system) ticks += user + system;
  }
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Sets each process's peak (VmHWM) back to its resident memory now, so that
// a later peak is that of what ran in between; false when the kernel refused.
inline bool reset_peaks(const std::vector<pid_t>& pids) {
  for (const pid_t pid : pids) {
    std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
    if (!(out << "5" << std::flush)) return false;
  }
  return !pids.empty();
}

// Waits, at most `deadline`, until the processes' resident memory holds
// still (within 1 MiB for a second): a server may still be building its
// caches when it starts answering.
inline bool wait_memory_settled(const std::vector<pid_t>& pids, std::chrono::seconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  double last = memory_mib(pids, "VmRSS");
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double now = memory_mib(pids, "VmRSS");
    if (now - last < 1 && last - now < 1) return true;
    last = now;
  }
  return false;
}

// The direct children of `pid`.
inline std::vector<pid_t> children_of(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  std::ifstream in(path);
  std::vector<pid_t> children;
  for (long child; in >> child;) children.push_back(static_cast<pid_t>(child));
  return children;
}

// nginx serving `body` as /file on ip:<a free port> with `workers` worker
// processes, its own configuration and logs in a temporary folder; stopped
// and the folder removed when it goes.
class nginx_static_file {
 public:
  explicit nginx_static_file(const std::string& body, int workers = 2, const std::string& ip = "127.0.0.1")
      : m_dir(make_folder()), m_ip(ip), m_port(free_port(ip)) {
    if (m_dir.empty()) return;
    std::ofstream(m_dir + "/file", std::ios::binary) << body;
    std::ofstream(m_dir + "/nginx.conf") << "worker_processes " << workers << ";\npid " << m_dir
                                         << "/nginx.pid;\nerror_log " << m_dir
                                         << "/error.log;\nevents { worker_connections 1024; }\nhttp {\n"
                                         << "  access_log off;\n  server { listen " << m_ip << ":" << m_port
                                         << "; root " << m_dir << "; }\n}\n";
    m_started = std::system((control() + " 2>&1").c_str()) == 0;
  }
  ~nginx_static_file() {
    if (m_started) std::system((control() + " -s stop 2>/dev/null").c_str());
    remove_folder(m_dir);
  }
  nginx_static_file(const nginx_static_file&) = delete;
  nginx_static_file& operator=(const nginx_static_file&) = delete;

  bool started() const { return m_started; }
  std::string url() const { return "http://" + m_ip + ":" + std::to_string(m_port) + "/file"; }
  const std::string& folder() const { return m_dir; }

  // The master and its workers.
  std::vector<pid_t> pids() const {
    std::ifstream in(m_dir + "/nginx.pid");
    long master = 0;
    if (!(in >> master) || master <= 0) return {};
    std::vector<pid_t> all{static_cast<pid_t>(master)};
    for (const pid_t worker : children_of(static_cast<pid_t>(master))) all.push_back(worker);
    return all;
  }

 private:
  std::string control() const { return "nginx -p " + m_dir + " -c " + m_dir + "/nginx.conf"; }

  std::string m_dir;
  std::string m_ip;
  std::uint16_t m_port;
  bool m_started = false;
};

}  // namespace http_load
