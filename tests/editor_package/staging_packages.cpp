// Writes what a staging project's Packages folder holds (the editor package's base files and the
// Modular Avatar core stub) into the folder named by the one argument, through the function that
// creates staging projects, so that the C# tests compile exactly that text.
#include <cstdio>

#include "unity_bridge/editor_package.hpp"
#include "unity_bridge/staging_projects.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <packages-folder>\n", argv[0]);
    return 2;
  }
  auto written = telvo::unity_bridge::write_editor_packages(argv[1], telvo::unity_bridge::bridge_package_base_files());
  if (!written) {
    std::fprintf(stderr, "writing the staging packages failed: %s\n", written.error().message.c_str());
    return 1;
  }
  return 0;
}
