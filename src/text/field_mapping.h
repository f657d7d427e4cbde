// Text tables of the core's enumerations (direction, offset, price type, conditions, statuses,
// product and option classes) and the lookups between codes and their upper-case texts.
#pragma once

#include <map>
#include <optional>
#include <string_view>

#include "marlo/enums.h"

namespace BexaSdk2 {

class FieldSerializer;

// An ordered table from enum code to its text. Every text is a string literal, so the pointers
// stay valid for the life of the process.
template <typename E>
using EnumTextMap = std::map<E, const char*>;

// One enum's text table: a copy of the map it was built from, read-only afterwards.
template <typename E>
class FieldMapping {
 public:
  using Map = EnumTextMap<E>;

  explicit FieldMapping(const Map& entries) : m_map(entries) {}

  const Map& Entries() const { return m_map; }

 private:
  Map m_map;
};

// Lookups. The tables are only searched, never changed, so they may be read from several threads
// at once. The value parameter does not take part in deduction: the table picks the enum type,
// and a code of another enum (a stock direction against the futures table) does not compile.
template <typename E>
struct EnumOf {
  using Type = E;
};

// Text of `value`, or the empty text when the table has no entry for it.
template <typename E>
const char* TextOf(const EnumTextMap<E>& table, typename EnumOf<E>::Type value) {
  auto it = table.find(value);
  return it == table.end() ? "" : it->second;
}

template <typename E>
const char* TextOf(const FieldMapping<E>& table, typename EnumOf<E>::Type value) {
  return TextOf<E>(table.Entries(), value);
}

// Code whose text equals `text` exactly (case-sensitive, whole text), the lowest code winning;
// nothing when no entry has that text. What a missing text means is the caller's decision.
template <typename E>
std::optional<E> ValueOf(const EnumTextMap<E>& table, std::string_view text) {
  for (const auto& [value, entry_text] : table) {
    if (text == entry_text) return value;
  }
  return std::nullopt;
}

template <typename E>
std::optional<E> ValueOf(const FieldMapping<E>& table, std::string_view text) {
  return ValueOf<E>(table.Entries(), text);
}

// The nine tables of the futures and market-data enumerations. They are built during static
// initialisation of field_mapping.cpp, in the order declared here, and are constant afterwards.
// Static-initialisation order across files is unspecified: code in other files that runs during
// static initialisation (initialisers of globals, static members) must not read these tables or
// call DefineEnum, or it may see a table not yet built. Read them from functions that run after
// the module has loaded.
extern const FieldMapping<marlo::md::ProductClass> g_ins_class;
extern const FieldMapping<marlo::future::PriceType> g_price_type;
extern const FieldMapping<marlo::future::OrderVolumeCondition> g_order_volume_condition;
extern const FieldMapping<marlo::future::OrderTimeCondition> g_order_time_condition;
extern const FieldMapping<marlo::future::OrderStatus> g_order_status;
extern const FieldMapping<marlo::future::Direction> g_direction_mapping;
extern const FieldMapping<marlo::future::Offset> g_offset_mapping;
extern const FieldMapping<marlo::md::OptionClass> g_option_class_mapping;
extern const FieldMapping<marlo::md::OptionExerciseType> g_option_exe_class_mapping;

// The stock enumerations have codes of their own (a live stock order has status 0, a live futures
// order status 1) and are never looked up in the futures tables. Each call builds a fresh table.
EnumTextMap<marlo::security::Direction> StockDirectionMapping();
EnumTextMap<marlo::security::PriceType> StockPriceTypeMapping();
EnumTextMap<marlo::security::OrderStatus> StockOrderStatusMapping();

// The tables the entity serializer renders enum members through: each overload returns a copy of
// the enum's global table, made on the first call (thread-safe) and kept until process exit. The
// serializer pointer only selects the overload and is never used.
const FieldMapping<marlo::future::Direction>& DefineEnum(FieldSerializer*,
                                                         const marlo::future::Direction&);
const FieldMapping<marlo::future::Offset>& DefineEnum(FieldSerializer*,
                                                      const marlo::future::Offset&);
const FieldMapping<marlo::md::ProductClass>& DefineEnum(FieldSerializer*,
                                                        const marlo::md::ProductClass&);
const FieldMapping<marlo::md::OptionClass>& DefineEnum(FieldSerializer*,
                                                       const marlo::md::OptionClass&);
const FieldMapping<marlo::md::OptionExerciseType>& DefineEnum(
    FieldSerializer*, const marlo::md::OptionExerciseType&);
const FieldMapping<marlo::future::PriceType>& DefineEnum(FieldSerializer*,
                                                         const marlo::future::PriceType&);
const FieldMapping<marlo::future::OrderVolumeCondition>& DefineEnum(
    FieldSerializer*, const marlo::future::OrderVolumeCondition&);
const FieldMapping<marlo::future::OrderTimeCondition>& DefineEnum(
    FieldSerializer*, const marlo::future::OrderTimeCondition&);
const FieldMapping<marlo::future::OrderStatus>& DefineEnum(FieldSerializer*,
                                                           const marlo::future::OrderStatus&);

}  // namespace BexaSdk2
