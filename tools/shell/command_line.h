// Splitting one command line of morvix-shell into its words and its redirections of the
// standard streams. Nothing is resolved or opened here.

#ifndef MORVIX_SHELL_COMMAND_LINE_H_
#define MORVIX_SHELL_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace morvix::shell {

struct Redirection {
  enum class Kind { kInput, kOutput, kAppend };  // "<name", ">name", ">>name"
  Kind kind;
  std::string name;
};

struct CommandLine {
  std::vector<std::string> words;         // the command and its arguments, in order
  std::vector<Redirection> redirections;  // in the order they appear in the line
};

struct ParsedLine {
  bool ok = false;
  std::string error;  // the German message when !ok
  CommandLine line;
};

// Words are separated by blanks (space, tab). '<', '>' and ">>" start a redirection wherever
// they stand, also inside a word ("dir/b>x"); blanks after the sign are skipped and the name
// runs to the next blank, '<', '>' or '|'. A sign without a name, and any '|' (there are no
// pipes), make the line a syntax error. No quoting: every other byte is part of a word.
ParsedLine parseCommandLine(std::string_view text);

}  // namespace morvix::shell

#endif  // MORVIX_SHELL_COMMAND_LINE_H_
