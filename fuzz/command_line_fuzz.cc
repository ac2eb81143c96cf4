// Fuzzes the command-line parser of morvix-shell: words and redirections
// are compared with a small model of the parsing rules, and every word and
// redirection name is checked to be non-empty and free of blanks and signs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "shell/command_line.h"

namespace morvix::fuzz {
namespace {

using shell::CommandLine;
using shell::ParsedLine;
using shell::Redirection;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool endsName(char c) { return isBlank(c) || c == '<' || c == '>' || c == '|'; }

// Blanks separate words; '<', '>' and ">>" start a redirection anywhere,
// blanks after the sign are skipped and the name runs to the next blank or
// sign; a sign without a name and any '|' are errors.
bool modelParse(std::string_view text, CommandLine& out) {
  std::string word;
  auto endWord = [&] {
    if (!word.empty()) out.words.push_back(word);
    word.clear();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '|') return false;
    if (isBlank(c)) {
      endWord();
      ++i;
    } else if (c == '<' || c == '>') {
      endWord();
      Redirection r{Redirection::Kind::kInput, {}};
      if (c == '>') {
        bool append = i + 1 < text.size() && text[i + 1] == '>';
        r.kind = append ? Redirection::Kind::kAppend : Redirection::Kind::kOutput;
        if (append) ++i;
      }
      ++i;
      while (i < text.size() && isBlank(text[i])) ++i;
      while (i < text.size() && !endsName(text[i])) r.name.push_back(text[i++]);
      if (r.name.empty()) return false;
      out.redirections.push_back(r);
    } else {
      word.push_back(c);
      ++i;
    }
  }
  endWord();
  return true;
}

bool cleanPart(const std::string& part) {
  if (part.empty()) return false;
  for (char c : part) {
    if (endsName(c)) return false;
  }
  return true;
}

void checkParse(std::string_view text) {
  ParsedLine parsed = shell::parseCommandLine(text);
  CommandLine model;
  bool modelOk = modelParse(text, model);
  if (parsed.ok != modelOk) {
    dump("line", text);
    check(false, modelOk ? "a good line refused" : "a bad line accepted");
  }
  if (!parsed.ok) {
    check(!parsed.error.empty(), "a refused line carries a message");
    return;
  }
  for (const std::string& w : parsed.line.words) check(cleanPart(w), "word empty or unclean");
  for (const Redirection& r : parsed.line.redirections) {
    check(cleanPart(r.name), "redirection name empty or unclean");
  }
  bool same = parsed.line.words == model.words &&
              parsed.line.redirections.size() == model.redirections.size();
  for (std::size_t i = 0; same && i < model.redirections.size(); ++i) {
    same = parsed.line.redirections[i].kind == model.redirections[i].kind &&
           parsed.line.redirections[i].name == model.redirections[i].name;
  }
  if (!same) {
    dump("line", text);
    for (const std::string& w : parsed.line.words) dump("word", w);
    for (const Redirection& r : parsed.line.redirections) dump("redirection", r.name);
    check(false, "words or redirections differ from the model");
  }
}

}  // namespace
}  // namespace morvix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morvix::fuzz::checkParse(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
