/*
 * Maps errno values to the two things a SortError carries: errnoText() gives the message text, and
 * a function per kind of operation picks the exit status, since the same errno can end in
 * different statuses.
 */
#include "msort/failure.h"

#include <cerrno>
#include <cstring>

namespace morvix::msort {

std::string errnoText(int error) {
  // The rest of the system speaks German; the C library's texts would mix
  // languages in one message, so the common cases get their own words.
  switch (error) {
    // The texts spell umlauts in ASCII ("Geraet"), so they read the same in any ASCII-based
    // terminal encoding.
    case ENOSPC: return "kein Platz mehr auf dem Geraet";
    case EDQUOT: return "Speicherkontingent erschoepft";
    case EFBIG: return "Datei zu gross";
    case EACCES:
    case EPERM: return "Zugriff verweigert";
    case ENOENT: return "Datei oder Verzeichnis nicht gefunden";
    case ENOTDIR: return "ist kein Verzeichnis";
    case EISDIR: return "ist ein Verzeichnis";
    case EROFS: return "Dateisystem ist schreibgeschuetzt";
    case EBADF: return "ungueltiger Dateideskriptor";
    case EIO: return "Ein-/Ausgabefehler";
    case EPIPE: return "Empfaenger hat die Verbindung geschlossen";
    case EMFILE:
    case ENFILE: return "zu viele offene Dateien";
    case ENOMEM: return "Speicher reicht nicht aus";
    case ENAMETOOLONG: return "Dateiname zu lang";
    // An errno value without a case above keeps the C library's wording.
    default: return std::strerror(error);
  }
}

namespace {

bool diskFull(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

}  // namespace

int readFailureStatus(int error) {
  return error == EACCES || error == EPERM ? kExitAccess : kExitReadWrite;
}

int writeFailureStatus(int error) { return diskFull(error) ? kExitDiskFull : kExitReadWrite; }

// Unlike diskFull(), this leaves EFBIG out: it gives 6 for a failed write but 8 here.
int tempFileFailureStatus(int error) {
  return error == ENOSPC || error == EDQUOT ? kExitDiskFull : kExitNoTempFile;
}

// The errno value is passed in, so building the message cannot change it.
void raiseSystemError(int status, const std::string& what, int error) {
  throw SortError(status, what + ": " + errnoText(error));
}

}  // namespace morvix::msort
