// The whole-text readers of snapshot manifests and fingerprint caches, and component-wise path
// equality.
#include <gtest/gtest.h>

#include "orchestrator/snapshot_documents.hpp"

namespace telvo::orchestrator {
namespace {

const char* kManifest =
    R"({"schemaVersion":2,"snapshotId":"s","projectIdentity":"sha256:x","scopes":["Assets"],)"
    R"("entries":[{"path":"Assets/a","size":3}],"verified":true})";

TEST(SnapshotManifestReader, AcceptedAndRefusedTexts) {
  auto base = parse_snapshot_manifest_json(kManifest);
  ASSERT_TRUE(base) << base.error().to_string();
  EXPECT_EQ(base->entries, (std::vector<SnapshotManifestEntry>{{"Assets/a", 3}}));

  const char* same[] = {
      R"({"x":{"y":[1,{"z":2}]},"schemaVersion":2,"snapshotId":"s","projectIdentity":"sha256:x",)"
      R"("scopes":["Assets"],"entries":[["Assets/a",3]],"verified":true})",
      R"([2,"s","sha256:x",["Assets"],[{"path":"Assets/a","size":3}],true])",
  };
  for (const char* text : same) {
    auto m = parse_snapshot_manifest_json(text);
    ASSERT_TRUE(m) << text;
    EXPECT_EQ(*m, *base);
  }
  EXPECT_TRUE(parse_snapshot_manifest_json(std::string(kManifest) + "\n  "));
  EXPECT_EQ(parse_snapshot_manifest_json(R"([255,"s","p",[],[],false])")->schema_version, 255);

  struct Refused {
    const char* text;
    const char* names;  // a word the message must carry, or ""
  };
  const Refused refused[] = {
      {R"([2,"s","sha256:x",["Assets"],[]])", "5"},
      {R"([2,"s","sha256:x",[],[],true,1])", ""},
      {R"({"schemaVersion":2,"projectIdentity":"p","scopes":[],"entries":[]})", "snapshotId"},
      {R"({"schemaVersion":2,"SnapshotId":"s","projectIdentity":"p","scopes":[],"entries":[],"verified":true})",
       "snapshotId"},
      {R"([256,"s","p",[],[],true])", ""},
      {R"([-1,"s","p",[],[],true])", ""},
      {R"([2.0,"s","p",[],[],true])", ""},
      {R"([2,"s","p",[],[{"path":"a","path":"b","size":1}],true])", "path"},
      {R"([2,"s","p",null,[],true])", ""},
      {R"([2,"s","p",[],null,true])", ""},
      {"", ""},
      {"\xEF\xBB\xBF[2,\"s\",\"p\",[],[],true]", ""},
      {R"([2,"s","p",[],[],true]x)", ""},
  };
  for (const Refused& r : refused) {
    auto m = parse_snapshot_manifest_json(r.text);
    ASSERT_FALSE(m) << r.text;
    EXPECT_NE(m.error().to_string().find(r.names), std::string::npos) << m.error().to_string();
  }
}

TEST(FingerprintCacheReader, WidthsAndRepeatedPaths) {
  auto doc = parse_fingerprint_cache_document_json(
      R"({"version":2,"files":{"a":{"size":18446744073709551615,"modifiedSecs":1,)"
      R"("modifiedNanos":4294967295,"sha256":"x"},"b":[1,2,3,"y"],"a":[5,6,7,"z"]}})");
  ASSERT_TRUE(doc) << doc.error().to_string();
  ASSERT_EQ(doc->files.size(), 2u);
  EXPECT_EQ(doc->files.at("a"), (FingerprintCacheEntry{5, 6, 7, "z"}));
  EXPECT_FALSE(parse_fingerprint_cache_document_json(
      R"({"version":2,"files":{"a":[1,2,4294967296,"x"]}})"));
  EXPECT_FALSE(parse_fingerprint_cache_document_json(R"({"version":2,"files":[]})"));
}

TEST(PathsEqualByComponents, Spellings) {
  EXPECT_TRUE(paths_equal_by_components("/p/.telvo/snapshots", "/p//.telvo/snapshots/"));
  EXPECT_TRUE(paths_equal_by_components("/p/./.telvo", "/p/.telvo"));
  EXPECT_FALSE(paths_equal_by_components("/p/a/../.telvo", "/p/.telvo"));
  EXPECT_FALSE(paths_equal_by_components("/p/Snapshots", "/p/snapshots"));
  EXPECT_FALSE(paths_equal_by_components("p/a", "/p/a"));
}

}  // namespace
}  // namespace telvo::orchestrator
