// Symbol-information serializer: the static data of an instrument (codes, ticks, limits, expiry)
// that the symbol-information query returns, one JSON object per instrument.
#pragma once

#include "marlo/records.h"
#include "marlo/serializer.h"

namespace BexaSdk2 {

// Save direction only. The query makes its document an array, appends one empty object per
// instrument, points `current_value` at it and runs DefineStruct; it then writes the whole
// document with ToString.
class InstrumentSerializer : public rapid_serialize::Serializer<InstrumentSerializer> {
 public:
  using Serializer::Serializer;

  void DefineStruct(marlo::md::Instrument& instrument);
};

}  // namespace BexaSdk2
