// Helpers of the quote operations of the API object: the quote-received test that get_quote and
// get_quote_list wait on.
#pragma once

#include <string>

#include "marlo/node_db.h"

namespace BexaSdk2 {

// True when the store holds the symbol's instrument, its latest published snapshot exists and
// that snapshot's trading day (the text after the quote time, filled by the first market data)
// is not empty.
bool QuoteReceived(marlo::BexaNodeDb& db, const std::string& symbol);

}  // namespace BexaSdk2
