// Channel reduction: each of the ten channel value files into its frequency
// file morvix.Ks, through the outside sort msort and the counting pass.
#ifndef MORVIX_FREQUENCY_REDUCTION_H_
#define MORVIX_FREQUENCY_REDUCTION_H_

#include <cstdint>

namespace morvix {

// For channels 1 to 10 in turn: "Kanal K" on the console, close the channel
// value file, sort it into morvix.msr, count it into the count file
// morvix.K, sort that descending into morvix.Ks, remove the count file.
// REQUIRES: channels 1 to 10 open for output on morvix.1 to morvix.10;
// channel 19 free. On return morvix.msr still exists.
void reduceChannels(std::uint64_t totalLineCount);

}  // namespace morvix

#endif  // MORVIX_FREQUENCY_REDUCTION_H_
