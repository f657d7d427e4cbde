// Entity text renderer: the compact JSON object that Python prints for a futures or stock order,
// trade, account or position and for a quote, with fixed keys in a fixed order.
#pragma once

#include <cstdint>
#include <string>

#include "marlo/records.h"
#include "marlo/serializer.h"
#include "text/field_mapping.h"

namespace BexaSdk2 {

// Symbol of the instrument's underlying as the core last published it: the `symbol` of the
// snapshot record of the underlying's store node; the empty text when the link has no node or
// the node has no snapshot. The link's own key is deliberately not used.
std::string UnderlyingSymbolOf(const marlo::md::Instrument& instrument);

// Nanoseconds since the epoch as seconds (a double), the form instrument times are shown in.
inline double EpochNanoToSeconds(int64_t epoch_nano) {
  return static_cast<double>(epoch_nano) / 1e9;
}

// Renders records in the save direction only. Each overload lists one record type's keys in
// their fixed order; enum members go through the DefineEnum tables of field_mapping.h, stock
// enums through the stock tables. Records are never changed.
class FieldSerializer : public rapid_serialize::Serializer<FieldSerializer> {
 public:
  void DefineStruct(marlo::future::Order& order);
  void DefineStruct(marlo::future::Trade& trade);
  void DefineStruct(marlo::future::Account& account);
  void DefineStruct(marlo::future::Position& position);
  void DefineStruct(marlo::security::Account& account);
  void DefineStruct(marlo::security::Position& position);
  void DefineStruct(marlo::security::Order& order);
  void DefineStruct(marlo::security::Trade& trade);
  void DefineStruct(marlo::md::Instrument& instrument);
};

// The rendering idiom in one call: a fresh serializer, the record saved, the document written.
template <typename Record>
std::string EntityText(const Record& record) {
  FieldSerializer serializer;
  serializer.SaveStruct(record);
  std::string text;
  serializer.ToString(&text);
  return text;
}

}  // namespace BexaSdk2
