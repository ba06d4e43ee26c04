// A small VPM package folder for the local artifact tests.
#pragma once

#include <filesystem>
#include <string>

#include "unity_bridge/fake_unity.hpp"

namespace telvo::unity_bridge::testing {

inline std::filesystem::path make_package(const std::filesystem::path& dir) {
  write_text(dir / "package.json", R"({"name":"abc.def","version":"0.1.0"})");
  write_text(dir / "a-b", "dash");
  write_text(dir / "a/b", "slash");
  write_text(dir / "Runtime/Foo.prefab", std::string(200000, 'p'));
  std::filesystem::create_directories(dir / "Empty");
  return dir;
}

}  // namespace telvo::unity_bridge::testing
