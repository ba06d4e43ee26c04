// The job input list and the walk over the parent folders of deleted asset files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "provider_host/families/job/job_input_helpers.hpp"

namespace telvo::provider_host {
namespace {

TEST(JobInputs, OneEntryPerJobInOrder) {
  EXPECT_TRUE(collect_job_inputs(json::Array{}).empty());
  json::Value jobs = json::parse_json_value_text(
                         R"([null,true,3,"t",[1],{"other":1},{"inputs":null},{"Inputs":{"a":1}},)"
                         R"({"inputs":{"b":2,"a":[1,{"c":null}]}},{"inputs":"x"}])")
                         .value();
  const std::vector<json::Value> inputs = collect_job_inputs(jobs.as_array());
  std::string texts;
  for (const auto& entry : inputs) texts += json::to_compact_string(entry) + ";";
  EXPECT_EQ(texts, R"(null;null;null;null;null;null;null;null;{"b":2,"a":[1,{"c":null}]};"x";)");
  json::Value copy = inputs[8];
  copy.as_object().insert("z", json::Value(true));
  EXPECT_EQ(json::to_compact_string(*jobs.as_array()[8].get("inputs")), R"({"b":2,"a":[1,{"c":null}]})");
}

std::vector<std::string> walk_all(std::vector<std::string> paths) {
  AssetParentFolderWalk walk{std::move(paths), 0, {}};
  std::vector<std::string> out;
  while (auto folder = next_asset_parent_folder(walk)) out.push_back(*folder);
  EXPECT_FALSE(next_asset_parent_folder(walk).has_value());  // exhausted stays exhausted
  return out;
}

TEST(AssetParentFolderWalk, FoldersStrictlyBelowAssetsNearestFirst) {
  using V = std::vector<std::string>;
  struct Case {
    V paths;
    V folders;
  };
  const Case cases[] = {
      {{}, {}},
      {{"Assets/A/B/c.prefab", "Assets/A/B/c.prefab.meta", "Assets/d.mat"},
       {"Assets/A/B", "Assets/A", "Assets/A/B", "Assets/A"}},
      {{"Assets/x.prefab"}, {}},
      {{"Assets/A/x.prefab"}, {"Assets/A"}},
      {{"Assets\\A\\x.prefab"}, {"Assets\\A"}},
      {{"Packages/p/x.json", "/Assets/A/x.prefab", "assets/A/x.prefab", "AssetsX/A/x.prefab"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(walk_all(c.paths), c.folders) << (c.paths.empty() ? "" : c.paths[0]);
}

TEST(AssetParentFolderWalk, DrawsTheNextFolderBeforeExpandingTheNextPath) {
  AssetParentFolderWalk walk{{"Assets/A/B/c.prefab", "Assets/E/f.mat"}, 0, {}};
  EXPECT_EQ(next_asset_parent_folder(walk), "Assets/A/B");
  EXPECT_EQ(walk.next_path, 1u);
  EXPECT_EQ(next_asset_parent_folder(walk), "Assets/A");
  EXPECT_EQ(walk.next_path, 1u);
  EXPECT_EQ(next_asset_parent_folder(walk), "Assets/E");
  EXPECT_FALSE(next_asset_parent_folder(walk).has_value());
}

}  // namespace
}  // namespace telvo::provider_host
