// mavikadm's command line: the commands, their targets and options, and
// the values the platform would not take, all refused before anything is
// read or written.
#ifndef MAVIKADM_COMMAND_LINE_H
#define MAVIKADM_COMMAND_LINE_H

#include <map>
#include <set>
#include <string>

#include "mavik_internal.h"

namespace mavikadm {

extern const char kUsage[];

// What a store name, a container name and a key link carry: UTF-8 text
// without line ends or other control characters, since a key link is a
// file of lines and the platform drops a value it cannot convert.
bool IsPlainText(const std::string& text);
bool IsUsableName(const std::string& name);

struct Target {
  mavik::Location location = mavik::Location::user;
  std::string name;
};

// "<user|machine>/<name>".
bool ParseTarget(const std::string& text, Target& target);

// A command: the file it takes after its target (named for a command line
// without it; null for none) and its options, of which --no-pin is the one
// without a value.
struct Command {
  const char* name;
  const char* file;
  std::set<std::string> options;
};

const Command* FindCommand(const std::string& name);

using Options = std::map<std::string, std::string>;

// "--name value" options after the positional arguments; what is wrong with
// them, or an empty text.
std::string ParseOptions(int argc, char** argv, int first, const Command& command, Options& options);

std::string OptionValue(const Options& options, const char* name, const std::string& fallback = std::string());

bool ParseDescriptor(const std::string& text, int& fd);

// The option values the platform would not take, refused as the command
// line is: what is wrong, or an empty text.
std::string CheckValues(const Command& command, const Options& options);

}  // namespace mavikadm

#endif
