// Standard normal variates truncated to an interval, by inversion on the log
// scale so that far tails stay accurate.
#ifndef SYLVANIX_NUMERIC_TRUNCATED_NORMAL_H
#define SYLVANIX_NUMERIC_TRUNCATED_NORMAL_H

namespace sylvanix {

// One draw from N(0, 1) restricted to (a, b); either bound may be infinite.
// An empty or reversed interval (or a NaN bound) returns a without drawing.
// Needs R's random-number scope.
double truncated_normal_between(double a, double b);

}  // namespace sylvanix

#endif
