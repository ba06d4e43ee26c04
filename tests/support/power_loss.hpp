// What a power loss would leave of a run, worked out from the changes core's file layer made.
//
// A PowerLossRecorder, while it records, is the file layer's observer (core/file_observer.hpp):
// it notes every create, write, flush, rename, link and removal below its folder, in order, and
// keeps a model of the folder in which each file and folder is one node (an inode), reached by
// names that live in their folders. The model tells what is on the disk for sure: a file's bytes
// as of its last flush (none for a new file never flushed) and a folder's names as of its last
// flush. Whatever the run found already there counts as on the disk; what it never touched (the
// SQLite files, which flush themselves) is left out of the model and out of the state below.
//
// apply_worst_power_loss(), after stop(), turns the folder into the worst state a power loss at
// the moment of stop() could leave under the strict rules a crash-consistency study assumes:
// every write not flushed since is dropped (the file holds what it held at its last flush, or
// nothing), and every create, rename, link or removal in a folder not flushed since is undone.
// A flush of the file system (sync_file_system) puts every file and folder below its folder on
// the disk. The program's own start-up then reads that state.
//
// Threads: the observer may be called from any thread; the other members from the test's.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/file_observer.hpp"

namespace telvo::testing {

class PowerLossRecorder final : public core::FileObserver {
 public:
  // Starts recording the changes below `folder` (which exists).
  explicit PowerLossRecorder(std::filesystem::path folder);
  ~PowerLossRecorder() override;
  PowerLossRecorder(const PowerLossRecorder&) = delete;
  PowerLossRecorder& operator=(const PowerLossRecorder&) = delete;

  // The moment of the answer: nothing after it is recorded.
  void stop();
  // The recorded changes in order, one line each ("rename Packages/.a.tmp Packages/a"), for
  // failure messages.
  std::string log() const;
  // How many changes of that kind were recorded below the folder.
  std::size_t count(core::FileChange change) const;
  // Rewrites the folder into the worst power-loss state at stop(); stops first if still running.
  void apply_worst_power_loss();

  core::FileChangeVerdict before(const core::FileEvent& event) override;
  void after(const core::FileEvent& event, bool succeeded) override;

 private:
  using Name = std::filesystem::path::string_type;
  struct Node {
    bool folder = false;
    bool other = false;  // a link or special file: never rewritten
    std::string flushed;  // a file's bytes on the disk
    std::map<Name, int> live, flushed_names;
    bool complete = false;  // a folder whose every entry is in `live`
    std::vector<std::pair<int, Name>> names;  // where it lives now
  };

  std::optional<std::vector<Name>> inside(const std::filesystem::path& path) const;
  std::optional<std::filesystem::path> live_path(int node) const;
  int import(const std::filesystem::path& real);
  int lookup(int folder, const Name& name);
  int resolve(const std::vector<Name>& parts);
  int resolve_parent(const std::vector<Name>& parts);
  void complete(int node);
  void add_name(int folder, const Name& name, int node);
  void drop_name(int folder, const Name& name);
  void flush_file(int node);
  void flush_below(int node);
  int new_node(bool folder);
  void note(const std::string& line);
  void restore(int node, const std::filesystem::path& real, bool live_here);
  void rebuild(int node, const std::filesystem::path& real);

  std::filesystem::path root_;
  mutable std::mutex mutex_;
  bool recording_ = true;
  std::vector<Node> nodes_;
  std::map<int, int> descriptors_;  // descriptor -> node
  std::vector<std::string> log_;
  std::map<core::FileChange, std::size_t> counts_;
};

}  // namespace telvo::testing
