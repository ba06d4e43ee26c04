// Download adoption maps the adopted file to its product when the delivery's URLs name one the
// library knows: a product page in the chain, or a downloadable captured under a product.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "acquisition/warehouse/warehouse_download_adopt.hpp"
#include "bdl_store/download_event_rules.hpp"
#include "bdl_store/download_records.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "core/time.hpp"
#include "zip_test_support.hpp"

namespace telvo::acquisition::test {
namespace {

namespace fs = std::filesystem;

class FixedClock final : public core::Clock {
 public:
  std::string now_timestamp() const override { return "2026-03-03T00:00:00.000Z"; }
};

class AdoptMappingTest : public ArchiveStoreFixture {
 protected:
  void SetUp() override {
    ArchiveStoreFixture::SetUp();
    staging_ = dir_ / "downloads-staging";
    fs::create_directories(staging_);
  }

  void add_product(const std::string& native_id) {
    exec("INSERT INTO products (product_id, native_product_id, source_url, status, content_hash, "
         "observed_at, processor_version) VALUES ('booth:" + native_id + "', '" + native_id +
         "', 'u', 'complete', 'h', 't', 'p')");
  }

  void append(bdl_store::DownloadEventKind kind, const std::string& id, const std::string& source_url,
              const std::vector<std::string>& chain, const std::string& content) {
    bdl_store::DownloadEventV01 e;
    e.schema_version = "0.1";
    e.kind = kind;
    e.download_id = id;
    e.attempt = 1;
    e.source_url = source_url;
    e.url_chain = chain;
    e.occurred_at = kind == bdl_store::DownloadEventKind::Started ? "2026-03-01T00:00:00.000Z"
                                                                   : "2026-03-01T00:00:01.000Z";
    if (kind == bdl_store::DownloadEventKind::Completed) {
      e.stored_path = (staging_ / ("dl-" + id)).string();
      e.received_bytes = content.size();
      e.suggested_file_name = "Pack.zip";
    }
    auto appended = bdl_store::validate_download_event_append(*store_, e);
    ASSERT_TRUE(appended.has_value()) << bdl_store::format_download_event_error(appended.error());
  }

  FixedClock clock_;
  fs::path staging_;
};

TEST_F(AdoptMappingTest, MapsToTheProductTheUrlsName) {
  struct Case {
    const char* download_id;
    std::string source_url;
    std::vector<std::string> chain;
    const char* expected;  // product mapped, or "" for none
  };
  add_product("4242");
  add_product("77");
  ASSERT_TRUE(bdl_store::upsert_product_downloadables(*store_, "booth:77", {{555, "Pack.zip"}},
                                                      "2026-02-01T00:00:00.000Z", std::nullopt,
                                                      std::nullopt)
                  .has_value());
  const Case cases[] = {
      {"1", "https://booth.pm/downloadables/999", {"https://booth.pm/ja/items/4242"}, "booth:4242"},
      {"2", "https://booth.pm/downloadables/555", {"https://cdn.example/x"}, "booth:77"},
      {"3", "https://booth.pm/downloadables/556", {"https://cdn.example/x"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.download_id);
    // Distinct content per download, so that each adoption is its own artifact.
    const std::string content = std::string("bytes of ") + c.download_id;
    write_bytes(staging_ / (std::string("dl-") + c.download_id), content);
    append(bdl_store::DownloadEventKind::Started, c.download_id, c.source_url, c.chain, content);
    append(bdl_store::DownloadEventKind::Completed, c.download_id, c.source_url, c.chain, content);
    const auto adopted = adopt_download(root_, *store_, clock_, c.download_id);
    ASSERT_TRUE(adopted.has_value());
    EXPECT_EQ(query("SELECT COALESCE(group_concat(product_id||' '||channel), '') FROM "
                    "artifact_mappings WHERE artifact_sha256='" + content_hash(content) + "'"),
              std::string(c.expected).empty() ? "" : std::string(c.expected) + " download_adoption");
  }
}

}  // namespace
}  // namespace telvo::acquisition::test
