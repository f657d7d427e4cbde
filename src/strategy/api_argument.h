// The API object a strategy tool (TargetPosTask, BexaMarketMaker) is built on, taken from the
// tool's `api` argument.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

namespace BexaSdk2 {

class BexaPythonApi;

// The text of the TypeError for an `api` argument that is None.
inline constexpr char kApiArgumentNoneText[] = "api 参数不能为 None, 请传入 BexaApi 实例.";

// `api` converted as the binding converts it: an object that is not a constructed BexaApi fails
// with the binding's cast error; None, which the conversion would let through as no object,
// raises TypeError with kApiArgumentNoneText.
std::shared_ptr<BexaPythonApi> ApiArgument(const pybind11::object& api);

}  // namespace BexaSdk2
