// Scripted DNS answers for tests: a resolver whose queries are answered from a
// table through the resolver's test-only seam, installed as the process-wide
// instance for one scope. Nothing is sent to any server.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/dns_utils.h"

namespace test_support {

// The record data of a TXT record holding one character string.
inline std::string txt_rdata(const std::string& text) { return std::string(1, static_cast<char>(text.size())) + text; }

inline tools::dns_raw_answer failed_answer() { return {}; }

inline tools::dns_raw_answer txt_answer(const std::vector<std::string>& texts, bool secure, bool bogus,
                                        const std::string& why_bogus = "") {
  tools::dns_raw_answer answer;
  answer.resolved = true;
  answer.secure = secure;
  answer.bogus = bogus;
  answer.why_bogus = why_bogus;
  for (const std::string& text : texts)
    answer.records.push_back(txt_rdata(text));
  return answer;
}
inline tools::dns_raw_answer secure_txt(const std::vector<std::string>& texts) { return txt_answer(texts, true, false); }
inline tools::dns_raw_answer bogus_txt(const std::vector<std::string>& texts) {
  return txt_answer(texts, false, true, "signature expired");
}
inline tools::dns_raw_answer insecure_txt(const std::vector<std::string>& texts) {
  return txt_answer(texts, false, false);
}

// A resolver that answers each host name from the table (a failed query for a
// name not in it), serving as the process-wide resolver while it lives.
class scripted_resolver {
 public:
  explicit scripted_resolver(std::map<std::string, tools::dns_raw_answer> answers) : m_answers(std::move(answers)) {
    tools::DNSResolver::test_options options;
    // Forwarding to the loopback address set at construction: no probe, and no
    // system configuration read; the seam answers every query anyway.
    options.dns_public = "tcp://127.0.0.1";
    options.query = [this](const std::string& host, int) {
      const auto found = m_answers.find(host);
      return found == m_answers.end() ? failed_answer() : found->second;
    };
    m_resolver = tools::DNSResolver::create_for_test(std::move(options));
    tools::DNSResolver::set_instance_for_test(m_resolver.get());
  }
  ~scripted_resolver() { tools::DNSResolver::set_instance_for_test(nullptr); }
  scripted_resolver(const scripted_resolver&) = delete;
  scripted_resolver& operator=(const scripted_resolver&) = delete;

 private:
  const std::map<std::string, tools::dns_raw_answer> m_answers;  // read-only while queries run
  std::unique_ptr<tools::DNSResolver> m_resolver;
};

}  // namespace test_support
