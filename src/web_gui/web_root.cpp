// Finds the web GUI's static root: the environment setting first, else the page directory that
// the build and the install place next to the extension module.
#include "web_gui/web_root.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace BexaSdk2 {

std::string ShippedWebRoot() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ShippedWebRoot), &info) == 0 || info.dli_fname == nullptr) {
    return std::string();
  }
  std::error_code ec;
  const std::filesystem::path object = std::filesystem::canonical(info.dli_fname, ec);
  if (ec) return std::string();
  const std::filesystem::path root = object.parent_path() / kShippedWebDir;
  if (!std::filesystem::is_directory(root, ec)) return std::string();
  return root.string();
}

std::string WebRoot() {
  const char* configured = std::getenv("BEXASDK2_WEB_PATH");
  if (configured != nullptr && configured[0] != '\0') return configured;
  return ShippedWebRoot();
}

}  // namespace BexaSdk2
