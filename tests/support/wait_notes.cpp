#include "support/wait_notes.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace telvo::testing {
namespace {

struct Notes {
  std::mutex mutex;
  unsigned long long next = 0;
  std::map<unsigned long long, std::string> open;
};

// Never destroyed: a note may end on a thread that outlives static destruction.
Notes& notes() {
  static Notes* const all = new Notes;
  return *all;
}

}  // namespace

WaitNote::WaitNote(std::string what) {
  Notes& all = notes();
  std::lock_guard lock(all.mutex);
  id_ = all.next++;
  all.open.emplace(id_, std::move(what));
}

WaitNote::~WaitNote() {
  Notes& all = notes();
  std::lock_guard lock(all.mutex);
  all.open.erase(id_);
}

std::vector<std::string> open_wait_notes() {
  Notes& all = notes();
  std::lock_guard lock(all.mutex);
  std::vector<std::string> texts;
  for (const auto& [id, what] : all.open) texts.push_back(what);
  return texts;
}

}  // namespace telvo::testing
