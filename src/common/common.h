// Small utilities every layer uses (time texts, executable directory, process id, symbols, float
// comparison) and the two blocking helpers that drive the core synchronously from Python.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace marlo {
class BexaApi;
struct UserCommand;
}  // namespace marlo

namespace BexaSdk2 {

// Local time of now, "%Y%m%d%H%M%S " (14 digits and a blank).
std::string NowAsString();
// Directory of the running executable; empty when /proc/self/exe cannot be read.
std::filesystem::path exe_path();
unsigned int GetPID();
// Replaces every "." and "@" with "_".
std::string TrimSymbol(const std::string& symbol);
// "YYYY-MM-DD hh:mm:ss.uuuuuu" of the instant at UTC+8.
std::string EpochNanoToHumanTime(int64_t epoch_nano);
// "YYYY-MM-DD" of the day at UTC+8.
std::string GetDateStr(int64_t epoch_nano);
// True when the two values differ by less than 1e-6.
bool DoubleEqual(double a, double b);

// Steps the core until ready() is true. ready() runs with the Python lock held; each core step
// runs with it released and waits at most `seconds` milliseconds. Raises std::runtime_error once
// more than `seconds` seconds have passed. The lock is held again on every exit.
void RunUntilReady(const std::shared_ptr<marlo::BexaApi>& api, const std::function<bool()>& ready,
                   int seconds);

// Submits the command and steps the core, with the Python lock released, until the command is
// finished. The lock is held again on every exit. The result is the command's to report.
void BexaSyncRequest(const std::shared_ptr<marlo::BexaApi>& api,
                     const std::shared_ptr<marlo::UserCommand>& command, int64_t wait_ms);

}  // namespace BexaSdk2
