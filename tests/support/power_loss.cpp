#include "support/power_loss.hpp"

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

namespace telvo::testing {

namespace fs = std::filesystem;
using core::FileChange;

namespace {

std::string shown(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const char* change_name(FileChange change) {
  switch (change) {
    case FileChange::CreateNewFile: return "create-new";
    case FileChange::OpenTruncated: return "open-truncated";
    case FileChange::OpenOrCreate: return "open-or-create";
    case FileChange::Write: return "write";
    case FileChange::Truncate: return "truncate";
    case FileChange::FlushOpenFile: return "flush-open-file";
    case FileChange::Close: return "close";
    case FileChange::FlushFile: return "flush-file";
    case FileChange::FlushFolder: return "flush-folder";
    case FileChange::FlushFileSystem: return "flush-file-system";
    case FileChange::CreateFolders: return "create-folders";
    case FileChange::CreateFolder: return "create-folder";
    case FileChange::Rename: return "rename";
    case FileChange::Link: return "link";
    case FileChange::RemoveFile: return "remove-file";
    case FileChange::RemoveFolder: return "remove-folder";
    case FileChange::RemoveTree: return "remove-tree";
  }
  return "?";
}

bool by_descriptor(FileChange change) {
  return change == FileChange::Write || change == FileChange::Truncate || change == FileChange::FlushOpenFile ||
         change == FileChange::Close;
}

}  // namespace

PowerLossRecorder::PowerLossRecorder(fs::path folder) : root_(std::move(folder).lexically_normal()) {
  if (!root_.has_filename()) root_ = root_.parent_path();
  Node top;
  top.folder = true;
  nodes_.push_back(std::move(top));
  (void)core::set_file_observer(this);
}

PowerLossRecorder::~PowerLossRecorder() { stop(); }

void PowerLossRecorder::stop() {
  if (core::file_observer() == this) (void)core::set_file_observer(nullptr);
  std::lock_guard lock(mutex_);
  recording_ = false;
}

std::string PowerLossRecorder::log() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const std::string& line : log_) out += line + "\n";
  return out;
}

std::size_t PowerLossRecorder::count(FileChange change) const {
  std::lock_guard lock(mutex_);
  const auto found = counts_.find(change);
  return found == counts_.end() ? 0 : found->second;
}

std::optional<std::vector<PowerLossRecorder::Name>> PowerLossRecorder::inside(const fs::path& path) const {
  const fs::path relative = path.lexically_normal().lexically_relative(root_);
  if (relative.empty()) return std::nullopt;
  std::vector<Name> parts;
  for (const fs::path& part : relative) {
    if (part == "..") return std::nullopt;
    if (part.empty() || part == ".") continue;
    parts.push_back(part.native());
  }
  return parts;
}

std::optional<fs::path> PowerLossRecorder::live_path(int node) const {
  if (node == 0) return root_;
  if (node < 0 || nodes_[node].names.empty()) return std::nullopt;
  const auto& [folder, name] = nodes_[node].names.front();
  std::optional<fs::path> above = live_path(folder);
  if (!above) return std::nullopt;
  return *above / name;
}

int PowerLossRecorder::new_node(bool folder) {
  Node node;
  node.folder = folder;
  node.complete = folder;  // a new folder is empty
  nodes_.push_back(std::move(node));
  return static_cast<int>(nodes_.size()) - 1;
}

int PowerLossRecorder::import(const fs::path& real) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(real, error);
  const int id = new_node(fs::is_directory(status));
  Node& node = nodes_[id];
  node.complete = false;
  if (fs::is_regular_file(status)) {
    node.flushed = read_bytes(real);
  } else if (!node.folder) {
    node.other = true;
  }
  return id;
}

int PowerLossRecorder::lookup(int folder, const Name& name) {
  if (folder < 0 || !nodes_[folder].folder) return -1;
  if (auto found = nodes_[folder].live.find(name); found != nodes_[folder].live.end()) return found->second;
  if (nodes_[folder].complete) return -1;
  const std::optional<fs::path> above = live_path(folder);
  if (!above) return -1;
  const fs::path real = *above / name;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(real, error))) return -1;
  // Found there before the run changed it: on the disk.
  const int id = import(real);
  nodes_[folder].live[name] = id;
  nodes_[folder].flushed_names[name] = id;
  nodes_[id].names.emplace_back(folder, name);
  return id;
}

int PowerLossRecorder::resolve(const std::vector<Name>& parts) {
  int node = 0;
  for (const Name& part : parts) {
    node = lookup(node, part);
    if (node < 0) return -1;
  }
  return node;
}

int PowerLossRecorder::resolve_parent(const std::vector<Name>& parts) {
  if (parts.empty()) return -1;
  return resolve(std::vector<Name>(parts.begin(), parts.end() - 1));
}

void PowerLossRecorder::complete(int node) {
  if (node < 0 || !nodes_[node].folder || nodes_[node].complete) return;
  if (const std::optional<fs::path> real = live_path(node)) {
    std::error_code error;
    std::vector<Name> names;
    for (fs::directory_iterator it(*real, error), end; !error && it != end; it.increment(error)) {
      names.push_back(it->path().filename().native());
    }
    for (const Name& name : names) (void)lookup(node, name);
  }
  nodes_[node].complete = true;
  std::vector<int> below;
  for (const auto& [name, child] : nodes_[node].live) below.push_back(child);
  for (int child : below) complete(child);
}

void PowerLossRecorder::drop_name(int folder, const Name& name) {
  if (folder < 0) return;
  const auto found = nodes_[folder].live.find(name);
  if (found == nodes_[folder].live.end()) return;
  auto& names = nodes_[found->second].names;
  std::erase(names, std::pair<int, Name>(folder, name));
  nodes_[folder].live.erase(found);
}

void PowerLossRecorder::add_name(int folder, const Name& name, int node) {
  if (folder < 0 || node < 0) return;
  drop_name(folder, name);
  nodes_[folder].live[name] = node;
  nodes_[node].names.emplace_back(folder, name);
}

void PowerLossRecorder::flush_file(int node) {
  if (node < 0 || nodes_[node].folder || nodes_[node].other) return;
  if (const std::optional<fs::path> real = live_path(node)) nodes_[node].flushed = read_bytes(*real);
}

void PowerLossRecorder::flush_below(int node) {
  if (node < 0) return;
  if (!nodes_[node].folder) return flush_file(node);
  nodes_[node].flushed_names = nodes_[node].live;
  std::vector<int> below;
  for (const auto& [name, child] : nodes_[node].live) below.push_back(child);
  for (int child : below) flush_below(child);
}

void PowerLossRecorder::note(const std::string& line) { log_.push_back(line); }

void PowerLossRecorder::fault_at(std::size_t change, Fault fault) {
  std::lock_guard lock(mutex_);
  fault_change_ = change;
  fault_ = fault;
}

std::size_t PowerLossRecorder::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

bool PowerLossRecorder::faulted() const {
  std::lock_guard lock(mutex_);
  return faulted_;
}

core::FileChangeVerdict PowerLossRecorder::before(const core::FileEvent& event) {
  std::lock_guard lock(mutex_);
  if (stopped_) return core::FileChangeVerdict::Fail;
  if (!recording_) return core::FileChangeVerdict::Perform;
  const bool descriptor = by_descriptor(event.change);
  const auto parts = descriptor ? std::nullopt : inside(*event.path);
  const auto second = !descriptor && event.second != nullptr ? inside(*event.second) : std::nullopt;
  const bool below = descriptor ? event.change != FileChange::Close && descriptors_.contains(event.descriptor)
                                : parts.has_value() || second.has_value();
  if (below && ++changes_ == fault_change_) {
    faulted_ = true;
    if (fault_ == Fault::Stop) {
      stopped_ = true;
      recording_ = false;
      note(std::string("stopped at ") + change_name(event.change) +
           (parts ? " " + shown(event.path->lexically_normal().lexically_relative(root_)) : std::string()));
    }
    return core::FileChangeVerdict::Fail;
  }
  if (descriptor) return core::FileChangeVerdict::Perform;
  // Everything the change reaches is taken into the model as it is before the change.
  switch (event.change) {
    case FileChange::CreateFolders:
    case FileChange::CreateFolder:
      if (parts) {
        int node = 0;
        for (const Name& part : *parts) {
          node = lookup(node, part);
          if (node < 0) break;
        }
      }
      break;
    case FileChange::Rename:
    case FileChange::RemoveFolder:
    case FileChange::RemoveTree:
      // What leaves its place is taken whole, so that it can be put back.
      if (parts) complete(resolve(*parts));
      if (second) complete(resolve(*second));
      break;
    default:
      if (parts) (void)resolve(*parts);
      if (second) (void)resolve_parent(*second);
      break;
  }
  return core::FileChangeVerdict::Perform;
}

void PowerLossRecorder::after(const core::FileEvent& event, bool succeeded) {
  std::lock_guard lock(mutex_);
  if (!recording_) return;
  const auto parts = event.path != nullptr ? inside(*event.path) : std::nullopt;
  const auto second = event.second != nullptr ? inside(*event.second) : std::nullopt;
  int descriptor_node = -1;
  if (by_descriptor(event.change)) {
    const auto found = descriptors_.find(event.descriptor);
    if (found == descriptors_.end()) return;  // a file outside the folder, or not opened by name
    descriptor_node = found->second;
  } else if (!parts && !second) {
    return;
  }

  std::ostringstream line;
  line << change_name(event.change);
  if (by_descriptor(event.change)) {
    const std::optional<fs::path> at = live_path(descriptor_node);
    line << " " << (at ? shown(at->lexically_relative(root_)) : std::string("(no name)"));
    if (event.change == FileChange::Write || event.change == FileChange::Truncate) line << " " << event.bytes;
  } else {
    line << " " << (parts ? shown(event.path->lexically_normal().lexically_relative(root_)) : shown(*event.path));
    if (event.second != nullptr) {
      line << " " << (second ? shown(event.second->lexically_normal().lexically_relative(root_)) : shown(*event.second));
    }
  }
  if (!succeeded) line << " (failed)";
  note(line.str());
  if (!succeeded) return;
  ++counts_[event.change];

  switch (event.change) {
    case FileChange::CreateNewFile:
    case FileChange::OpenTruncated:
    case FileChange::OpenOrCreate: {
      if (!parts || parts->empty()) return;
      const int folder = resolve_parent(*parts);
      if (folder < 0) return;
      int node = -1;
      if (auto found = nodes_[folder].live.find(parts->back()); found != nodes_[folder].live.end()) {
        node = found->second;
      } else {
        node = new_node(false);  // made now: nothing of it is on the disk yet
        add_name(folder, parts->back(), node);
      }
      descriptors_[event.descriptor] = node;
      return;
    }
    case FileChange::Write:
    case FileChange::Truncate:
      return;  // the bytes are read from the file when it is flushed
    case FileChange::FlushOpenFile:
      flush_file(descriptor_node);
      return;
    case FileChange::Close:
      descriptors_.erase(event.descriptor);
      return;
    case FileChange::FlushFile:
      if (parts) flush_file(resolve(*parts));
      return;
    case FileChange::FlushFolder:
      if (parts) {
        const int node = resolve(*parts);
        if (node >= 0 && nodes_[node].folder) nodes_[node].flushed_names = nodes_[node].live;
      }
      return;
    case FileChange::FlushFileSystem:
      if (parts) flush_below(resolve(*parts));
      return;
    case FileChange::CreateFolders:
    case FileChange::CreateFolder: {
      if (!parts) return;
      int node = 0;
      for (const Name& part : *parts) {
        if (!nodes_[node].folder) return;
        if (auto found = nodes_[node].live.find(part); found != nodes_[node].live.end()) {
          node = found->second;
          continue;
        }
        const int made = new_node(true);
        add_name(node, part, made);
        node = made;
      }
      return;
    }
    case FileChange::Rename: {
      int node = -1;
      int from_folder = -1;
      if (parts && !parts->empty()) {
        from_folder = resolve_parent(*parts);
        if (from_folder >= 0) {
          const auto found = nodes_[from_folder].live.find(parts->back());
          if (found != nodes_[from_folder].live.end()) node = found->second;
        }
      }
      if (node >= 0) drop_name(from_folder, parts->back());
      if (!second || second->empty()) return;  // gone out of the folder
      const int to_folder = resolve_parent(*second);
      if (to_folder < 0) return;
      if (node < 0) {
        // Come in from outside: there now, on the disk only once its folder is flushed.
        drop_name(to_folder, second->back());
        const std::optional<fs::path> above = live_path(to_folder);
        if (!above) return;
        node = import(*above / second->back());
        complete(node);
      }
      add_name(to_folder, second->back(), node);
      return;
    }
    case FileChange::Link: {
      if (!parts || !second || second->empty()) return;
      const int node = resolve(*parts);
      add_name(resolve_parent(*second), second->back(), node);
      return;
    }
    case FileChange::RemoveFile:
    case FileChange::RemoveFolder:
    case FileChange::RemoveTree:
      if (parts && !parts->empty()) drop_name(resolve_parent(*parts), parts->back());
      return;
  }
}

void PowerLossRecorder::rebuild(int node, const fs::path& real) {
  std::error_code error;
  if (nodes_[node].other) return;
  if (!nodes_[node].folder) {
    write_bytes(real, nodes_[node].flushed);
    return;
  }
  fs::create_directory(real, error);
  for (const auto& [name, child] : nodes_[node].flushed_names) rebuild(child, real / name);
}

void PowerLossRecorder::restore(int node, const fs::path& real, bool live_here) {
  if (!live_here) {
    rebuild(node, real);
    return;
  }
  std::set<Name> names;
  for (const auto& [name, child] : nodes_[node].flushed_names) names.insert(name);
  for (const auto& [name, child] : nodes_[node].live) names.insert(name);
  for (const Name& name : names) {
    const auto kept = nodes_[node].flushed_names.find(name);
    const auto there = nodes_[node].live.find(name);
    const int flushed = kept == nodes_[node].flushed_names.end() ? -1 : kept->second;
    const int live = there == nodes_[node].live.end() ? -1 : there->second;
    const fs::path path = real / name;
    std::error_code error;
    if (flushed < 0) {
      fs::remove_all(path, error);
      continue;
    }
    if (nodes_[flushed].other) continue;
    if (nodes_[flushed].folder && live == flushed) {
      restore(flushed, path, true);
      continue;
    }
    if (!nodes_[flushed].folder && live == flushed && read_bytes(path) == nodes_[flushed].flushed) continue;
    fs::remove_all(path, error);
    rebuild(flushed, path);
  }
}

void PowerLossRecorder::apply_worst_power_loss() {
  stop();
  std::lock_guard lock(mutex_);
  // What moved away is put back from the model, never from the disk: the order of places does
  // not matter.
  restore(0, root_, true);
}

}  // namespace telvo::testing
