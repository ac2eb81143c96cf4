/*
 * Splits a line in one pass from left to right: each character extends the current word, closes
 * it, starts a redirection whose name is consumed at once, or ends the parse with an error.
 */
#include "shell/command_line.h"

namespace morvix::shell {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool endsName(char c) { return isBlank(c) || c == '<' || c == '>' || c == '|'; }

}  // namespace

ParsedLine parseCommandLine(std::string_view text) {
  ParsedLine parsed;
  std::string word;
  bool inWord = false;
  auto finishWord = [&] {
    if (inWord) parsed.line.words.push_back(word);
    word.clear();
    inWord = false;
  };
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '|') {
      // Passing '|' on as an argument would quietly do something else than the user meant.
      parsed.error = "Syntaxfehler - Pipes mit | gibt es hier nicht";
      return parsed;
    }
    if (isBlank(c)) {
      finishWord();
      ++i;
      continue;
    }
    if (c != '<' && c != '>') {
      word += c;
      inWord = true;
      ++i;
      continue;
    }
    // The sign closes the word before it, so "2>x" gives the word "2" and output to "x".
    finishWord();
    Redirection redirection{Redirection::Kind::kInput, {}};
    if (c == '>') {
      const bool append = i + 1 < text.size() && text[i + 1] == '>';
      redirection.kind = append ? Redirection::Kind::kAppend : Redirection::Kind::kOutput;
      if (append) ++i;
    }
    ++i;
    while (i < text.size() && isBlank(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !endsName(text[i])) ++i;
    // In "a>>>b" two signs make an append and the third stops the name before it begins.
    if (i == start) {
      parsed.error = "Syntaxfehler - Umleitung ohne Dateiname";
      return parsed;
    }
    redirection.name = std::string(text.substr(start, i - start));
    parsed.line.redirections.push_back(std::move(redirection));
  }
  finishWord();
  // After an error, line may hold words gathered so far.
  parsed.ok = true;
  return parsed;
}

}  // namespace morvix::shell
