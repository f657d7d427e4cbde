// Where the web GUI's static files come from: the directory named by BEXASDK2_WEB_PATH, or,
// when that is unset or empty, the page shipped beside the extension module.
#pragma once

#include <string>

namespace BexaSdk2 {

// Name of the shipped page's directory beside the module file (build tree and install).
inline constexpr char kShippedWebDir[] = "bexasdk2_web";

// The directory beside the file this code was loaded from (the module, or a test program)
// that holds the shipped page; empty when it cannot be found.
std::string ShippedWebRoot();

// The root to serve, read at every request: BEXASDK2_WEB_PATH when set and not empty, else the
// shipped page. An empty result serves nothing (every static request gets 404).
std::string WebRoot();

}  // namespace BexaSdk2
