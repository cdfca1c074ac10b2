// Operator-chosen programs run when something happens on the chain. The notification text is
// a program path followed by arguments, some holding tags ("%s", "%h", ...)
// that each event replaces with its values. The program is run directly with
// the words as its argument vector: no shell reads that text or the values.
#pragma once

#include <string>
#include <vector>

namespace tools {

class Notify {
 public:
  // Throws std::runtime_error for a null spec and for a program file that does not exist.
  explicit Notify(const char* spec);

  // Tag and value pairs, ended by a null tag: each tag is replaced by its value in
  // every argument, pairs applied in order; then the program is started without
  // waiting. The result of tools::spawn.
  int notify(const char* tag, const char* value, ...) const;

 private:
  std::string program_path;             // the first word of the notification text
  std::vector<std::string> arguments;   // every word, program path first
};

}  // namespace tools
