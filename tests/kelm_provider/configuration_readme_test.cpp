// The README's "Configuration" section names every environment variable the program reads: the
// names of platform/environment_variables.hpp, the only names platform::EnvLookup takes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "platform/environment_variables.hpp"

namespace telvo::platform {
namespace {

// The text from the "## Configuration" heading to the next heading of its level.
std::string readme_configuration_section() {
  std::ifstream in(std::filesystem::path(TELVO_SOURCE_DIR) / "README.md", std::ios::binary);
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto start = text.find("\n## Configuration\n");
  if (start == std::string::npos) return {};
  const auto end = text.find("\n## ", start + 1);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(ConfigurationReadme, NamesEveryVariableTheProgramReads) {
  const std::string section = readme_configuration_section();
  ASSERT_FALSE(section.empty()) << "no \"## Configuration\" section in " << TELVO_SOURCE_DIR << "/README.md";
  std::set<std::string_view> names;
  for (const EnvironmentVariable& variable : kEnvironmentVariables) {
    EXPECT_TRUE(names.insert(variable.name).second) << variable.name << " is listed twice";
    EXPECT_FALSE(variable.use.empty()) << variable.name << " says not what it is for";
    // In code quotes, so that TMP is not found inside TMPDIR.
    EXPECT_NE(section.find("`" + std::string(variable.name) + "`"), std::string::npos)
        << variable.name << " is read by the program, and README.md's Configuration section does not name it";
  }
}

}  // namespace
}  // namespace telvo::platform
