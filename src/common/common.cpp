// Small utilities and the blocking helpers. The helpers give the Python lock away only around core
// steps and take it back through scoped guards, so an exception never leaves it released.
#include "common/common.h"

#include <pybind11/pybind11.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "marlo/bexa_api.h"
#include "marlo/commands.h"
#include "marlo/time.h"

namespace BexaSdk2 {

namespace py = pybind11;

std::string NowAsString() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y%m%d%H%M%S ", &local);
  return text;
}

std::filesystem::path exe_path() {
  char target[1024];
  ssize_t n = readlink("/proc/self/exe", target, sizeof(target));
  if (n <= 0) return {};
  return std::filesystem::path(std::string(target, static_cast<size_t>(n))).parent_path();
}

unsigned int GetPID() { return static_cast<unsigned int>(getpid()); }

std::string TrimSymbol(const std::string& symbol) {
  std::string trimmed = symbol;
  std::replace(trimmed.begin(), trimmed.end(), '.', '_');
  std::replace(trimmed.begin(), trimmed.end(), '@', '_');
  return trimmed;
}

namespace {

// Writes `value` (0 to 10^width - 1) as exactly `width` decimal digits.
void PutDigits(char* out, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

std::string EpochNanoToHumanTime(int64_t epoch_nano) {
  const marlo::LocalDateTime t = marlo::EpochNanoToLocalDateTime(epoch_nano, 8);
  if (t.year >= 0 && t.year <= 9999) {
    // Every field has its fixed width here, so the digits are placed directly (notices and report
    // lines format one instant each, and printf's format parsing dominated that cost).
    char text[26] = {'0', '0', '0', '0', '-', '0', '0', '-', '0', '0', ' ', '0', '0',
                     ':', '0', '0', ':', '0', '0', '.', '0', '0', '0', '0', '0', '0'};
    PutDigits(text, t.year, 4);
    PutDigits(text + 5, t.month, 2);
    PutDigits(text + 8, t.day, 2);
    PutDigits(text + 11, t.hour, 2);
    PutDigits(text + 14, t.minute, 2);
    PutDigits(text + 17, t.second, 2);
    PutDigits(text + 20, static_cast<int>(t.nanosecond / 1000), 6);
    return std::string(text, sizeof(text));
  }
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%06d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, static_cast<int>(t.nanosecond / 1000));
  return text;
}

std::string GetDateStr(int64_t epoch_nano) {
  const marlo::LocalDateTime t = marlo::EpochNanoToLocalDateTime(epoch_nano, 8);
  char text[32];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d", t.year, t.month, t.day);
  return text;
}

bool DoubleEqual(double a, double b) { return std::fabs(a - b) < 1e-6; }

void RunUntilReady(const std::shared_ptr<marlo::BexaApi>& api, const std::function<bool()>& ready,
                   int seconds) {
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::seconds(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() - start > limit) {
      throw std::runtime_error("接收数据超时，请检查客户端及网络是否正常.");
    }
    py::gil_scoped_release release;
    api->RunOnce(seconds);
  }
}

void BexaSyncRequest(const std::shared_ptr<marlo::BexaApi>& api,
                     const std::shared_ptr<marlo::UserCommand>& command, int64_t wait_ms) {
  py::gil_scoped_release release;
  api->SendCommand(command);
  while (command->status != 2) {
    api->RunOnce(wait_ms);
  }
}

}  // namespace BexaSdk2
