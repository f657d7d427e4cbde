// One market-data subscription of a script (a quote, a K-line series or a tick series), as the
// subscription registry hands it out and the web GUI lists it.
#pragma once

#include <cstdint>
#include <string>

namespace BexaSdk2 {

struct SubscribedContent {
  // 0 quote, 1 K-line series, 2 tick series.
  int type = 0;
  // The symbol as the caller gave it.
  std::string symbol;
  // -1 for a quote, 0 for a tick series, the bar length in nanoseconds for a K-line series.
  int64_t dur_nano = -1;
};

}  // namespace BexaSdk2
