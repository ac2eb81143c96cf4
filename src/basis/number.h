// Numbers: every counter of the program is a single-precision value, shown
// by numberText and handed to operations as a whole number by toWhole.
// Failures are raised at `where`, the caller's step.
//
// divideNumbers belongs to the program's number model although no step of
// the run divides: it is the one operation with error 11.
#ifndef MORVIX_BASIS_NUMBER_H_
#define MORVIX_BASIS_NUMBER_H_

#include <cstdint>

#include "basis/run_error.h"
#include "basis/text.h"

namespace morvix {

// The decimal text of x: a sign position (blank or '-'), then plain form up
// to seven significant digits, or exponent form ("1.234568E+07"); 2 to 13
// bytes, no trailing blank. Never fails.
Text numberText(float x);

// The whole number nearest to x, ties to even; error 6 outside
// -32,768..32,767 (and for a value that is not a number).
int toWhole(float x, SourcePlace where = SourcePlace());

// a + b rounded to single precision; error 6 when the sum overflows.
float addNumbers(float a, float b, SourcePlace where = SourcePlace());
// a / b rounded to single precision; error 11 when b is zero, 6 on overflow.
float divideNumbers(float a, float b, SourcePlace where = SourcePlace());

// The decimal digits of n with a leading blank, as numberText writes a whole
// number below 10,000,000; used where counts must stay exact beyond the
// single-precision range.
Text wholeCountText(std::uint64_t n);

}  // namespace morvix

#endif  // MORVIX_BASIS_NUMBER_H_
