// A machine for the environment detectors: a temporary tree holding the Windows drives
// (<root>/drives/C/...) and a home folder (<root>/home), a JSON registry built in the test, and
// an environment table. Windows path texts are written through the same path mapper the probe
// uses.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "core/json_value.hpp"
#include "orchestrator/environment/environment_probe.hpp"
#include "orchestrator/environment/system_facts.hpp"
#include "platform/process_runner.hpp"
#include "platform/registry_source.hpp"
#include "support/temp_dir.hpp"

namespace telvo::orchestrator::testing {

class FakeMachine {
 public:
  FakeMachine() : mapper_(dir_.path() / "drives") {
    std::filesystem::create_directories(dir_.path() / "drives");
    std::filesystem::create_directories(home());
  }

  std::filesystem::path root() const { return dir_.path(); }
  std::filesystem::path home() const { return dir_.path() / "home"; }
  const platform::PathMapper& mapper() const { return mapper_; }

  // The native path of a text: a drive path below the drives, a POSIX path as it is.
  std::filesystem::path native(const std::string& text) const { return *mapper_.to_native(text); }

  void file(const std::string& text, const std::string& content = std::string(64, 'x')) {
    auto path = native(text);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  void folder(const std::string& text) { std::filesystem::create_directories(native(text)); }

  void value(platform::RegistryHive hive, const std::string& key, const std::string& name, json::Value v) {
    key_object(hive, key)["values"].as_object().set(name, std::move(v));
  }
  void subkeys(platform::RegistryHive hive, const std::string& key, std::vector<std::string> names) {
    json::Array list;
    for (auto& n : names) list.emplace_back(json::Value(std::move(n)));
    key_object(hive, key)["subkeys"] = json::Value(std::move(list));
  }
  std::shared_ptr<const platform::RegistrySource> registry() const {
    json::Object doc;
    for (const auto& [hive, keys] : hives_) {
      json::Object hive_object;
      for (const auto& [key, parts] : keys) {
        json::Object k;
        for (const auto& [name, v] : parts) k.insert(name, v);
        hive_object.insert(key, json::Value(std::move(k)));
      }
      doc.insert(hive, json::Value(std::move(hive_object)));
    }
    return std::make_shared<platform::JsonRegistrySource>(json::Value(std::move(doc)));
  }

  // The environment the probe is built from: HOME is the fake home unless `env` names one.
  EnvironmentProbe probe(std::map<std::string, std::string, std::less<>> env = {}) const {
    if (!env.count("HOME")) env["HOME"] = home().string();
    EnvironmentProbeInputs inputs{platform::fixed_environment(env), registry(), mapper_, std::nullopt};
    return new_environment_probe(inputs);
  }

 private:
  std::map<std::string, json::Value>& key_object(platform::RegistryHive hive, const std::string& key) {
    auto& parts = hives_[std::string(platform::registry_hive_short_name(hive))][key];
    if (!parts.count("values")) parts["values"] = json::Value(json::Object{});
    return parts;
  }

  telvo::testing::TempDir dir_;
  platform::PathMapper mapper_;
  std::map<std::string, std::map<std::string, std::map<std::string, json::Value>>> hives_;
};

// Linux system sources that name nothing below `root`: the registry alone speaks.
inline LinuxSystemSources no_linux_sources(const std::filesystem::path& root) {
  LinuxSystemSources s;
  s.os_release = root / "no-os-release";
  s.pci_devices = root / "no-pci";
  s.pci_ids = {};
  s.kernel_release = false;
  return s;
}

// A process runner that answers from a table and records what it was asked to run.
class ScriptedRunner final : public platform::ProcessRunner {
 public:
  Result<platform::ProcessOutcome, core::IoError> run_process_cancellable(const platform::ProcessSpec& spec,
                                                                          const platform::IsCancelled&) override {
    specs.push_back(spec);
    if (error) return unexpected(*error);
    return outcome;
  }
  platform::ProcessOutcome outcome;
  std::optional<core::IoError> error;
  std::vector<platform::ProcessSpec> specs;
};

}  // namespace telvo::orchestrator::testing
