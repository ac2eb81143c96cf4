/*
 * Runs the whole program: parse the arguments, check the directory, summarize it, write the
 * outputs, then report problems and choose the exit code. Without file outputs the summary goes to
 * standard output; otherwise only the requested files are written. Messages are collected and sent
 * to standard error after the outputs.
 */
#include "report/report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "report/data.h"
#include "report/display.h"
#include "report/html.h"
#include "report/options.h"
#include "report/output.h"
#include "report/summary.h"
#include "report/terminal.h"

namespace morvix::report {
namespace {

// Gives up silently on a real error, as there is no other place to report it.
void writeStandardError(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

bool complete(const Summary& summary) {
  return summary.runLogError.empty() && summary.check.state == results::RunState::kComplete;
}

}  // namespace

// The exit code ranks errors first: a failed output or a read error outweighs an incomplete run.
int runReport(const std::vector<std::string>& args) {
  Options options;
  try {
    options = parseOptions(args);
  } catch (const UsageError& e) {
    writeStandardError(std::string(e.what()) + "\n");
    return kExitError;
  }
  if (options.help || options.version) {
    try {
      writeOutput("-", options.help ? helpText() : versionText());
    } catch (const OutputError& e) {
      writeStandardError(std::string(e.what()) + "\n");
      return kExitError;
    }
    return 0;
  }

  struct stat st;
  std::string problem;
  if (::stat(options.directory.c_str(), &st) != 0) {
    problem = errnoText(errno);
  } else if (!S_ISDIR(st.st_mode)) {
    problem = "kein Verzeichnis";
  }
  if (!problem.empty()) {
    writeStandardError("morvix-report: " + shown(options.directory, false) + ": " + problem +
                       "\n'morvix-report --help' zeigt die Aufrufform.\n");
    return kExitError;
  }
  // The default "." run in /a/b becomes "/a/b/." and normalizes to "/a/b/", whose file name is
  // empty; the step below drops that trailing slash but spares the root.
  std::filesystem::path directory = std::filesystem::absolute(options.directory).lexically_normal();
  // "/a/b/" is shown as "/a/b".
  if (!directory.has_filename() && directory != directory.root_path()) {
    directory = directory.parent_path();
  }
  Summary summary = summarize(directory, options.top);

  bool failed = false;
  std::string messages;
  // An OutputError skips the outputs after it: if the HTML page fails, neither JSON nor TSV is
  // written. writeTsv also returns problems as text, which counts as failure too.
  try {
    if (!options.fileOutputs()) {
      writeOutput("-", renderTerminal(summary, options.labels, detectTerminalStyle()));
    } else {
      // The state of the run goes to standard error here, since no terminal summary is printed to
      // show it.
      if (!complete(summary)) {
        messages += "morvix-report: " + shown(runStateSentence(summary), false) + "\n";
      }
      if (!options.htmlFile.empty()) {
        writeOutput(options.htmlFile, renderHtml(summary, options.labels, options.top));
      }
      if (!options.jsonFile.empty()) {
        writeOutput(options.jsonFile, renderJson(summary, options.labels, options.top));
      }
      if (!options.tsvDirectory.empty()) {
        std::string problems = writeTsv(options.tsvDirectory, summary);
        if (!problems.empty()) failed = true;
        messages += problems;
      }
    }
  } catch (const OutputError& e) {
    messages += std::string(e.what()) + "\n";
    failed = true;
  }
  if (!summary.runLogError.empty()) {
    messages += "morvix-report: " + shown(summary.runLogError, false) + "\n";
  }
  for (const ChannelSummary& c : summary.channels) {
    if (!c.error.empty()) messages += "morvix-report: " + shown(c.error, false) + "\n";
  }
  writeStandardError(messages);
  if (failed || summary.anyError()) return kExitError;
  return complete(summary) ? kExitComplete : kExitNotComplete;
}

}  // namespace morvix::report
