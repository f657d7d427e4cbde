// Enumerations of the core's records: futures, market-data and stock codes.
// Each is a 32-bit int enum; the texts that go with the codes live in src/field_mapping.
#pragma once

#include <cstdint>

namespace marlo {
namespace md {

enum ProductClass : int32_t {
  kCont = 1,
  kFuture = 2,
  kOption = 4,
  kCombine = 8,
  kIndex = 16,
  kSpot = 32,
  kStock = 64,
  kBond = 128,
  kFund = 256,
};

enum OptionClass : int32_t {
  kCall = 1,
  kPut = 2,
};

enum OptionExerciseType : int32_t {
  kAmerican = 1,
  kEuropean = 2,
};

}  // namespace md

namespace future {

enum Direction : int32_t {
  kBuy = 0,
  kSell = 1,
  kDirectionInvalid = 2,
};

enum Offset : int32_t {
  kOpen = 0,
  kClose = 1,
  kCloseToday = 2,
  kCloseYesterday = 3,
  kOpenAndClose = 4,
  kCloseAndOpen = 5,
  kOffsetInvalid = 6,
};

enum PriceType : int32_t {
  kLimit = 0,
  kAny = 1,
  kBest = 2,
  kFiveLevel = 3,
  kPriceTypeInvalid = 4,
};

enum OrderVolumeCondition : int32_t {
  kVolumeAny = 0,
  kVolumeMin = 1,
  kVolumeAll = 2,
  kVolumeInvalid = 3,
};

enum OrderTimeCondition : int32_t {
  kIOC = 1,
  kGFS = 2,
  kGFD = 3,
  kGTD = 4,
  kGTC = 5,
  kGFA = 6,
  kTimeInvalid = 7,
};

enum OrderStatus : int32_t {
  kStatusUnset = 0,
  kAlive = 1,
  kFinished = 2,
};

}  // namespace future

namespace security {

enum Direction : int32_t {
  kBuy = 0,
  kSell = 1,
};

enum PriceType : int32_t {
  kLimit = 0,
  kAny = 1,
};

enum OrderStatus : int32_t {
  kAlive = 0,
  kFinished = 1,
};

}  // namespace security
}  // namespace marlo
