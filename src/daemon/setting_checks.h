// The settings made of words, judged as soon as the options are read: a
// mistyped word must stop the start with the option and the value, not leave
// the node on another mode than the operator chose, nor silence its log.
// (Whole numbers are judged while the options are read, against their
// descriptors' ranges; ports in port_options.h.)
#pragma once

#include <string>

#include <boost/program_options/variables_map.hpp>

namespace daemonize {

// Throws for the first refused of: the environment variable KAVREL_LOGS (an
// empty text, or a text that does not install every rule it holds: a pair
// the rules' parser drops, or a number outside the presets, leaves the log
// without its rules, errors included); then command_line::invalid_value for
// "log-level" (given empty, or a rule text with a pair the parser drops),
// "db-sync-mode" (a field outside its
// grammar) and "check-updates" (no mode's word). Before refusing KAVREL_LOGS
// it installs the default rules, which carry the refusal to the log.
void check_setting_words(const boost::program_options::variables_map& vm);

// Throws command_line::invalid_value for the first option naming a file or a
// folder ("data-dir", "log-file", "config-file", "pidfile", the key and
// certificates of the RPC server, ...) given empty or blank: the node would
// take the working folder, or the data folder itself, for the file or
// folder. Judged before anything is made in a folder.
void check_path_settings(const boost::program_options::variables_map& vm);

// Throws std::runtime_error for a setting given without the one it needs,
// naming both: "--pidfile" without "--detach" (a node in the foreground
// writes no PID file, and would otherwise say nothing of the one asked for).
void check_settings_needing_others(const boost::program_options::variables_map& vm);

// The environment variable with which the functional and network tests ask
// every node they start to check the read-snapshot rule of the locks
// (checked_mutex.h): a thread that breaks it then stops the node instead of
// leaving it to wait for ever the day a growth of the store meets it.
constexpr const char SNAPSHOT_RULE_VARIABLE[] = "KAVREL_CHECK_SNAPSHOT_RULE";

// Whether KAVREL_CHECK_SNAPSHOT_RULE asks for the check: "1" does, "0" or no
// variable does not; any other value throws, naming the variable and the
// value, as a mistyped setting does.
bool snapshot_rule_check_asked();

// Judges KAVREL_CURVE_BACKEND as the node takes it: a value that names no
// backend (the empty text among them), or a backend this processor lacks,
// throws, naming the variable and the value, where the choice of the test
// programs would fall back without a word. Then logs the backend in use and
// what chose it.
void check_curve_backend_setting();

// Makes the log file's folder and opens the file for appending (making it
// where there is none), without blocking: why it cannot be the node's log,
// naming the file and the setting (its folder cannot be made, the system
// refuses the open, or it is no regular file: a folder, a FIFO, a device
// such as /dev/full), or empty when it can. The log writer itself would go on
// without a file it cannot open, and wait in the open of a FIFO for ever.
std::string log_file_refusal(const std::string& path);

// Throws std::runtime_error naming the log file and the system's reason when
// the last line given to it did not reach it: called after the first line of
// a start, for a log on a disk without room is no log either.
void check_log_written(const std::string& path);

}  // namespace daemonize
