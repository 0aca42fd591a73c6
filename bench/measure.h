// The one way every benchmark prints a comparison, so that all of them read
// alike and a script can collect them:
//   <label>
//   measure: ours <v> <unit>, peer <v> <unit>, ratio <r>
// The ratio is always turned so that above 1 means ours did better: ours/peer
// for rates (more is better), peer/ours for times, sizes and memory (less is
// better). A zero denominator gives inf (ours wrote nothing where the peer
// wrote something, say), or 1 when both values are zero.
#pragma once

#include <cstdio>
#include <limits>
#include <string>

namespace bench {

enum class Better { kMore, kLess };

inline double MeasureRatio(double ours, double peer, Better better) {
  const double num = better == Better::kMore ? ours : peer;
  const double den = better == Better::kMore ? peer : ours;
  if (den > 0) return num / den;
  return num > 0 ? std::numeric_limits<double>::infinity() : 1.0;
}

// `decimals` is the precision of the two values; the ratio always has three.
// An empty label prints no label line (for a group of lines under one label).
inline void PrintMeasure(const std::string& label, double ours, double peer, const char* unit,
                         Better better, int decimals = 3) {
  if (!label.empty()) std::printf("%s\n", label.c_str());
  std::printf("measure: ours %.*f %s, peer %.*f %s, ratio %.3f\n", decimals, ours, unit, decimals,
              peer, unit, MeasureRatio(ours, peer, better));
  std::fflush(stdout);
}

}  // namespace bench
