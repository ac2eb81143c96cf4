/*
 * Puts the words for an errno behind the caller's text and throws both as a MergeError with the
 * exit status the caller chose.
 */
#include "merge/failure.h"

#include <cerrno>
#include <cstring>

namespace morvix::merge {

// Values that call for the same words share a case, such as EMFILE and ENFILE. A value not listed
// gets the system's own text from strerror.
std::string errnoText(int error) {
  // The rest of the system speaks German, and so do msort's messages, which
  // may stand right above ours.
  switch (error) {
    case ENOSPC: return "kein Platz mehr auf dem Geraet";
    case EDQUOT: return "Speicherkontingent erschoepft";
    case EFBIG: return "Datei zu gross";
    case EACCES:
    case EPERM: return "Zugriff verweigert";
    case ENOENT: return "Datei oder Verzeichnis nicht gefunden";
    case ENOTDIR: return "ist kein Verzeichnis";
    case EISDIR: return "ist ein Verzeichnis";
    case EROFS: return "Dateisystem ist schreibgeschuetzt";
    case EIO: return "Ein-/Ausgabefehler";
    case EMFILE:
    case ENFILE: return "zu viele offene Dateien";
    case ENOMEM: return "Speicher reicht nicht aus";
    case ENAMETOOLONG: return "Dateiname zu lang";
    case EEXIST: return "existiert schon";
    case EXDEV: return "liegt auf einem anderen Dateisystem";
    default: return std::strerror(error);
  }
}

// With "a.tmp" and ENOSPC the message reads "a.tmp: kein Platz mehr auf dem Geraet".
void raiseSystemError(Status status, const std::string& what, int error) {
  throw MergeError(status, what + ": " + errnoText(error));
}

}  // namespace morvix::merge
