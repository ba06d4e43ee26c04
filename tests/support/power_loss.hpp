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
// A recorder can also make the run meet a fault at its n-th change below the folder, as a crash
// test of a storage engine does: that change fails (the file layer answers EIO without making it),
// or the run stops there, as if the process had died at that change. A test runs the operation
// once to count its changes (changes()), then once per position.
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

  // The moment of the answer: nothing after it is recorded, and the file layer is left alone.
  void stop();

  enum class Fault {
    Fail,  // the change answers an I/O error without being made; later ones are made
    // The change and every later one, below the folder or not, answer an I/O error unmade until
    // stop(): the process is dead from there. Recording ends at that change, so
    // apply_worst_power_loss() then gives a power loss at the moment of the stop.
    Stop,
  };
  // The run meets `fault` at its `change`-th change below the folder, counted from 1 in the order
  // the changes are told (a close is not counted; a write, flush or truncate of a file opened below
  // the folder is).
  void fault_at(std::size_t change, Fault fault);
  // How many changes below the folder the run has told so far, a faulted one included.
  std::size_t changes() const;
  // Whether the run reached the change fault_at() named.
  bool faulted() const;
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
  bool stopped_ = false;  // met a Stop: every change fails
  std::size_t changes_ = 0;
  std::size_t fault_change_ = 0;  // 0: none
  Fault fault_ = Fault::Fail;
  bool faulted_ = false;
  std::vector<Node> nodes_;
  std::map<int, int> descriptors_;  // descriptor -> node
  std::vector<std::string> log_;
  std::map<core::FileChange, std::size_t> counts_;
};

}  // namespace telvo::testing
