// The Python class Quote (a live instrument with its quote) and the docstrings of the BexaApi
// methods that hand quotes out.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "marlo/md_records.h"

namespace BexaSdk2 {

// Registers Quote with its 61 properties, 53 snapshot methods and its text form.
void BindingQuote(pybind11::module_& m);

// Days from `now_ns` to the instrument's expiry: the difference in days plus one, truncated
// toward zero (so half a day past the expiry still gives 0).
int32_t ExpireRestDays(int64_t expire_datetime, int64_t now_ns);

// The trading periods of the instrument: {"day": [[start, end], ...], "night": [...]}.
pybind11::dict TradingTimeDict(const marlo::md::Instrument& instrument);

extern const char* const kGetQuoteDoc;
extern const char* const kGetQuoteListDoc;

}  // namespace BexaSdk2
