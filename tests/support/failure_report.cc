#include "support/failure_report.h"

#include <map>
#include <regex>

namespace morvix::test {
namespace {

const std::regex& reportLineAtTheEnd() {
  static const std::regex kLine("\r\n([^\r\n]+)" + kReportTail +
                                "[0-9A-F]{4}:[0-9A-F]{4}\r\n$");
  return kLine;
}

}  // namespace

std::string reportStart(const std::string& text) { return "\r\n" + text + kReportTail; }

bool endsWithReport(const std::string& console, const std::string& text) {
  std::size_t at = console.rfind(reportStart(text));
  if (at == std::string::npos) return false;
  std::smatch match;
  const std::string rest = console.substr(at);
  return std::regex_match(rest, match, reportLineAtTheEnd()) && match[1] == text;
}

std::size_t countReports(const std::string& console) {
  std::size_t n = 0;
  for (std::size_t at = console.find(kReportTail); at != std::string::npos;
       at = console.find(kReportTail, at + 1)) {
    ++n;
  }
  return n;
}

std::optional<std::string> lastReportText(const std::string& console) {
  std::smatch match;
  if (!std::regex_search(console, match, reportLineAtTheEnd())) return std::nullopt;
  return match[1].str();
}

std::string maskLocations(std::string bytes) {
  constexpr std::string_view kAt = " an Adresse ";
  for (std::size_t at = bytes.find(kAt); at != std::string::npos; at = bytes.find(kAt, at + 1)) {
    std::size_t digits = at + kAt.size();
    if (digits + 9 <= bytes.size() && bytes[digits + 4] == ':') bytes.replace(digits, 9, "????:????");
  }
  return bytes;
}

const std::string& reportText(int number) {
  static const std::map<int, const std::string*> kTexts = {
      {5, &report::kFunctionCall}, {6, &report::kOverflow},        {7, &report::kMemory},
      {9, &report::kIndex},        {14, &report::kTextRoom},       {25, &report::kDeviceFault},
      {52, &report::kBadNameOrNumber}, {53, &report::kNotFound},   {55, &report::kAlreadyOpen},
      {57, &report::kDeviceIo},    {61, &report::kDiskFull},       {62, &report::kPastEnd},
      {64, &report::kBadName},     {67, &report::kTooManyFiles},   {68, &report::kNoDevice},
      {70, &report::kAccessDenied}, {75, &report::kAccessError},   {76, &report::kPathNotFound},
  };
  auto text = kTexts.find(number);
  return text != kTexts.end() ? *text->second : report::kNoText;
}

}  // namespace morvix::test
