// What the reliability tests share: the names they use from the test-support
// library (tests/support: the run directory and its fake outside programs,
// the launcher, the failure report, the machine's processes), and whether
// the built msort gives the exit statuses it shares with morvix-shell.
#ifndef MORVIX_TESTS_RELIABILITY_RELIABILITY_H_
#define MORVIX_TESTS_RELIABILITY_RELIABILITY_H_

#include <filesystem>
#include <functional>
#include <string>

#include "support/failure_report.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/run_dir.h"
#include "support/system.h"

namespace morvix::reliability {

namespace fs = std::filesystem;
namespace report = test::report;
using test::canUnshareMounts;
using test::copyPrograms;
using test::countReports;
using test::differingFrequencyFiles;
using test::endsWithReport;
using test::enterPrivateMountNamespace;
using test::fileExists;
using test::fileSize;
using test::frequencyFileName;
using test::haveUser;
using test::isRoot;
using test::kBanner;
using test::lastReportText;
using test::Launch;
using test::oracle;
using test::processState;
using test::programPath;
using test::readFile;
using test::recordLine;
using test::RunDirTest;
using test::Running;
using test::runningChild;
using test::RunResult;
using test::runToEnd;
using test::snapshot;
using test::splitCrLf;
using test::start;
using test::stracePath;
using test::systemCallOf;
using test::TerminalRun;
using test::waitFor;
using test::writeFile;
using test::writeScript;

// Whether the built msort ends with `status` when it sorts two lines given
// as a file, with `inChild` applied first (a limit, say) and its output to
// `to`: for the tests that need the exit statuses msort shares with
// morvix-shell.
bool msortEndsWith(int status, const std::function<bool()>& inChild, const std::string& to);

}  // namespace morvix::reliability

#endif  // MORVIX_TESTS_RELIABILITY_RELIABILITY_H_
