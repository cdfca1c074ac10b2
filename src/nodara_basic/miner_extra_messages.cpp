#include "nodara_basic/miner_extra_messages.h"

#include <cstdint>

namespace nodara {

namespace {

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string strip(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

blobdata decode_extra_message(const std::string& text) {
  blobdata out;
  std::uint32_t group = 0;
  int filled = 0;
  for (unsigned char c : text) {
    const int v = base64_value(c);
    if (v < 0) break;  // "=" or anything outside the alphabet ends the message
    group = (group << 6) | static_cast<std::uint32_t>(v);
    if (++filled == 4) {
      out.push_back(static_cast<char>(group >> 16));
      out.push_back(static_cast<char>(group >> 8));
      out.push_back(static_cast<char>(group));
      group = 0;
      filled = 0;
    }
  }
  if (filled == 2) {
    out.push_back(static_cast<char>(group >> 4));
  } else if (filled == 3) {
    out.push_back(static_cast<char>(group >> 10));
    out.push_back(static_cast<char>(group >> 2));
  }
  return out;
}

std::vector<blobdata> parse_extra_messages(const std::string& text) {
  std::vector<blobdata> messages;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    const std::string entry = strip(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    blobdata message = entry.empty() ? blobdata() : decode_extra_message(entry);
    if (message == "0") message.clear();
    messages.push_back(std::move(message));
    if (end == std::string::npos) break;
    start = text.find_first_not_of('\n', end);
    if (start == std::string::npos) {
      messages.emplace_back();  // line feeds at the very end leave one empty entry
      break;
    }
  }
  return messages;
}

}  // namespace nodara
