// Ends the commands a core step answered: marks them finished in submission order and runs their
// completion functions, carrying over to the next step what an exception interrupted.
#pragma once

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>
#include <vector>

#include "marlo/bexa_api.h"
#include "marlo/commands.h"

namespace marlo {
namespace core {

// Entry: a submitted command with `command`, its completion function `done` (may be empty) and
// its submission number `seq`.
template <typename Entry>
class CommandCompletions {
 public:
  // Sets status 2 on every command of `finished`, in submission order, then runs the completion
  // functions of `refused` (already finished outside a step), of `finished` and of those carried
  // over from earlier steps, in submission order. With `error` set the step failed after its
  // publication: nothing runs, everything is kept for the next step and the error is rethrown.
  // An exception from a completion function keeps the ones not yet run for the next step and
  // leaves. Returns true when a command was finished or a completion function ran.
  bool Finish(std::vector<Entry> finished, std::vector<Entry> refused, std::exception_ptr error) {
    std::sort(finished.begin(), finished.end(), EarlierSubmitted);
    for (auto& entry : finished) entry.command->status = kCommandFinished;
    const bool finished_any = !finished.empty();
    std::vector<Entry> completions = std::move(refused);
    for (auto& entry : finished) {
      if (entry.done) completions.push_back(std::move(entry));
    }
    if (error) {
      m_left.insert(m_left.end(), std::make_move_iterator(completions.begin()),
                    std::make_move_iterator(completions.end()));
      std::rethrow_exception(error);
    }
    const bool ran = Run(std::move(completions));
    return finished_any || ran;
  }

 private:
  static bool EarlierSubmitted(const Entry& a, const Entry& b) { return a.seq < b.seq; }

  bool Run(std::vector<Entry> entries) {
    entries.insert(entries.end(), std::make_move_iterator(m_left.begin()),
                   std::make_move_iterator(m_left.end()));
    m_left.clear();
    std::sort(entries.begin(), entries.end(), EarlierSubmitted);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      CommandCallback done = std::move(entries[i].done);
      try {
        done(entries[i].command);
      } catch (...) {
        m_left.assign(std::make_move_iterator(entries.begin() + i + 1),
                      std::make_move_iterator(entries.end()));
        throw;
      }
    }
    return !entries.empty();
  }

  std::vector<Entry> m_left;  // completion functions an exception kept from running
};

}  // namespace core
}  // namespace marlo
