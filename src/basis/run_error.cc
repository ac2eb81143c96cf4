/*
 * Throws the error number together with the location computed from the caller's place.
 */
#include "basis/run_error.h"

namespace morvix {

void raiseRunError(ErrorNumber number, SourcePlace where) {
  throw RunError{number, where.location()};
}

}  // namespace morvix
