// The native object behind the Python class TargetPosTask: finds or creates, through the API
// object, the core's target-position agent of an account, symbol and trading unit, and forwards
// every new target to it.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "marlo/extension.h"

namespace BexaSdk2 {

class BexaTargetPosTask {
 public:
  // A str `price` is the price text ("ACTIVE", "PASSIVE"); any other object, None included,
  // means the text "ACTIVE" with that object as the price callable (None: no callable).
  BexaTargetPosTask(const pybind11::object& api, const std::string& symbol,
                    const pybind11::object& price, const std::string& offset_priority,
                    const pybind11::object& account, int trading_unit);

  // Hands the target to the agent; it acts on it in its next step.
  void SetTargetVolume(int volume);

  std::shared_ptr<marlo::extension::TargetPosAgent> m_agent;
};

}  // namespace BexaSdk2
