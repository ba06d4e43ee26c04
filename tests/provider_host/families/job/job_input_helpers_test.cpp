// The job input list of an approved plan.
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

}  // namespace
}  // namespace telvo::provider_host
