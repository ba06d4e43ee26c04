#include "project_manager/litedb_reader.hpp"

#include <cstring>
#include <map>
#include <optional>

#include "core/encoding.hpp"
#include "core/fs.hpp"

namespace telvo::project_manager {
namespace {

constexpr std::size_t kPageSize = 8192;
constexpr std::size_t kPageHeader = 32;
constexpr std::uint64_t kMaxFileBytes = 1ull << 32;
constexpr std::string_view kMagic = "** This is a LiteDB file **";
constexpr std::uint8_t kFileVersion = 8;
constexpr std::uint8_t kDataPage = 4;
constexpr std::size_t kCollectionsOffset = 192;

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint64_t u64(const std::uint8_t* p) { return std::uint64_t(u32(p)) | (std::uint64_t(u32(p + 4)) << 32); }

using Page = const std::uint8_t*;

// A BSON reader over a bounded buffer; every read checks the bounds.
class Bson {
 public:
  explicit Bson(std::string_view bytes) : data_(reinterpret_cast<const std::uint8_t*>(bytes.data())), size_(bytes.size()) {}

  Result<json::Object, std::string> document() {
    TELVO_TRY(auto obj, read_document(0));
    return obj;
  }

 private:
  Result<json::Object, std::string> read_document(int depth) {
    if (depth > 100) return unexpected(std::string("document nested too deeply"));
    if (!need(4)) return fail();
    const std::size_t start = pos_;
    const std::uint32_t length = u32(data_ + pos_);
    if (length < 5 || start + length > size_) return fail();
    const std::size_t end = start + length;
    pos_ += 4;
    json::Object obj;
    while (pos_ < end - 1) {
      const std::uint8_t type = data_[pos_++];
      TELVO_TRY(auto name, cstring(end));
      TELVO_TRY(auto value, read_value(type, depth, end));
      obj.insert(std::move(name), std::move(value));
    }
    if (pos_ != end - 1 || data_[pos_] != 0) return fail();
    pos_ = end;
    return obj;
  }

  Result<json::Value, std::string> read_value(std::uint8_t type, int depth, std::size_t end) {
    auto take = [&](std::size_t n) -> Result<const std::uint8_t*, std::string> {
      if (pos_ + n > end) return fail();
      const std::uint8_t* p = data_ + pos_;
      pos_ += n;
      return p;
    };
    switch (type) {
      case 0x01: {
        TELVO_TRY(auto p, take(8));
        double d;
        std::uint64_t bits = u64(p);
        std::memcpy(&d, &bits, 8);
        return json::Value(d);
      }
      case 0x02: {
        TELVO_TRY(auto p, take(4));
        const std::uint32_t n = u32(p);
        if (n == 0) return fail();
        TELVO_TRY(auto s, take(n));
        if (s[n - 1] != 0) return fail();
        return json::Value(std::string(reinterpret_cast<const char*>(s), n - 1));
      }
      case 0x03: {
        TELVO_TRY(auto o, read_document(depth + 1));
        return json::Value(std::move(o));
      }
      case 0x04: {
        TELVO_TRY(auto o, read_document(depth + 1));
        json::Array a;
        for (auto& m : o) a.push_back(std::move(m.value));
        return json::Value(std::move(a));
      }
      case 0x05: {
        TELVO_TRY(auto p, take(4));
        const std::uint32_t n = u32(p);
        TELVO_TRY(auto sub, take(1));
        (void)sub;
        TELVO_TRY(auto bytes, take(n));
        return json::Value(core::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes), n)));
      }
      case 0x07: {
        TELVO_TRY(auto p, take(12));
        return json::Value(core::hex_encode(std::string_view(reinterpret_cast<const char*>(p), 12)));
      }
      case 0x08: {
        TELVO_TRY(auto p, take(1));
        return json::Value(*p != 0);
      }
      case 0x09:
      case 0x12: {
        TELVO_TRY(auto p, take(8));
        return json::Value(static_cast<std::int64_t>(u64(p)));
      }
      case 0x0A:
      case 0x7F:
      case 0xFF:
        return json::Value();
      case 0x10: {
        TELVO_TRY(auto p, take(4));
        return json::Value(static_cast<std::int32_t>(u32(p)));
      }
      case 0x13: {
        TELVO_TRY(auto p, take(16));
        return json::Value(core::hex_encode(std::string_view(reinterpret_cast<const char*>(p), 16)));
      }
      default:
        return unexpected("unsupported BSON type " + std::to_string(type));
    }
  }

  Result<std::string, std::string> cstring(std::size_t end) {
    const std::size_t start = pos_;
    while (pos_ < end && data_[pos_] != 0) ++pos_;
    if (pos_ >= end) return fail();
    std::string s(reinterpret_cast<const char*>(data_ + start), pos_ - start);
    ++pos_;
    return s;
  }

  bool need(std::size_t n) const { return pos_ + n <= size_; }
  Unexpected<std::string> fail() const { return unexpected(std::string("malformed BSON document")); }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The pages of the data file with the confirmed log pages laid over them.
struct PageSet {
  std::string data;
  std::map<std::uint32_t, std::string> overlay;

  std::optional<Page> page(std::uint32_t id) const {
    if (auto it = overlay.find(id); it != overlay.end()) return reinterpret_cast<Page>(it->second.data());
    if ((std::uint64_t(id) + 1) * kPageSize > data.size()) return std::nullopt;
    return reinterpret_cast<Page>(data.data() + std::size_t(id) * kPageSize);
  }
  std::uint32_t count() const {
    std::uint32_t n = static_cast<std::uint32_t>(data.size() / kPageSize);
    for (const auto& [id, p] : overlay) n = std::max(n, id + 1);
    return n;
  }
};

void overlay_log(const std::string& log, PageSet& pages) {
  // Pages of a transaction count once the transaction has a confirmed page; later ones win.
  std::map<std::uint32_t, std::vector<std::size_t>> by_transaction;
  std::vector<std::uint32_t> order;
  for (std::size_t off = 0; off + kPageSize <= log.size(); off += kPageSize) {
    const auto* p = reinterpret_cast<Page>(log.data() + off);
    const std::uint32_t tx = u32(p + 14);
    if (!by_transaction.count(tx)) order.push_back(tx);
    by_transaction[tx].push_back(off);
    if (p[18] != 0) {
      for (std::size_t o : by_transaction[tx]) {
        const auto* q = reinterpret_cast<Page>(log.data() + o);
        pages.overlay[u32(q)] = log.substr(o, kPageSize);
      }
      by_transaction.erase(tx);
    }
  }
}

// The bytes of one data block item: (extend flag, next page, next index, payload).
struct Block {
  bool extend = false;
  std::uint32_t next_page = 0xFFFFFFFF;
  std::uint8_t next_index = 0xFF;
  std::string_view payload;
};

std::optional<Block> block_at(Page page, std::uint8_t index) {
  if (index > page[30]) return std::nullopt;
  const std::size_t slot = kPageSize - (std::size_t(index) + 1) * 4;
  const std::uint16_t length = u16(page + slot);
  const std::uint16_t position = u16(page + slot + 2);
  if (position == 0 || length < 6 || position < kPageHeader || std::size_t(position) + length > slot) return std::nullopt;
  Block b;
  b.extend = page[position] != 0;
  b.next_page = u32(page + position + 1);
  b.next_index = page[position + 5];
  b.payload = std::string_view(reinterpret_cast<const char*>(page + position + 6), length - 6u);
  return b;
}

}  // namespace

std::filesystem::path litedb_log_path(const std::filesystem::path& database) {
  auto log = database;
  log.replace_filename((database.stem() += "-log") += database.extension());
  return log;
}

Result<std::vector<json::Object>, std::string> read_litedb_collection(const std::filesystem::path& database,
                                                                      std::string_view collection) {
  PageSet pages;
  auto data = core::read_file(database, kMaxFileBytes);
  if (!data) {
    if (data.error().is_not_found()) return std::vector<json::Object>{};
    return unexpected(data.error().to_string());
  }
  pages.data = std::move(*data);
  if (!pages.data.empty() && pages.data[0] == 1) return unexpected(std::string("encrypted LiteDB files are not supported"));
  if (auto log = core::read_file(litedb_log_path(database), kMaxFileBytes)) overlay_log(*log, pages);

  auto header = pages.page(0);
  if (!header || std::memcmp(*header + kPageHeader, kMagic.data(), kMagic.size()) != 0)
    return unexpected(std::string("not a LiteDB database"));
  if ((*header)[kPageHeader + kMagic.size()] != kFileVersion)
    return unexpected(std::string("unsupported LiteDB file version"));
  Bson map_reader(std::string_view(reinterpret_cast<const char*>(*header + kCollectionsOffset),
                                   kPageSize - kCollectionsOffset));
  auto collections = map_reader.document();
  if (!collections) return unexpected("collection map: " + collections.error());
  const json::Value* id_value = collections->find(collection);
  if (id_value == nullptr) return std::vector<json::Object>{};
  if (!id_value->is_unsigned()) return unexpected(std::string("collection map: invalid page id"));
  const auto collection_page = static_cast<std::uint32_t>(id_value->as_unsigned());

  std::vector<json::Object> docs;
  const std::uint32_t total = pages.count();
  for (std::uint32_t id = 1; id < total; ++id) {
    auto page = pages.page(id);
    if (!page || (*page)[4] != kDataPage || u32(*page + 19) != collection_page) continue;
    for (unsigned index = 0; index <= (*page)[30]; ++index) {
      auto first = block_at(*page, static_cast<std::uint8_t>(index));
      if (!first || first->extend) continue;
      std::string bytes(first->payload);
      Block current = *first;
      for (std::uint32_t hops = 0; current.next_page != 0xFFFFFFFF; ++hops) {
        if (hops > total) return unexpected(std::string("data block chain loops"));
        auto next_page = pages.page(current.next_page);
        if (!next_page) return unexpected(std::string("data block points past the file"));
        auto next = block_at(*next_page, current.next_index);
        if (!next || !next->extend) return unexpected(std::string("broken data block chain"));
        bytes += next->payload;
        current = *next;
      }
      Bson doc_reader(bytes);
      auto doc = doc_reader.document();
      if (!doc) return unexpected(doc.error());
      docs.push_back(std::move(*doc));
    }
  }
  return docs;
}

}  // namespace telvo::project_manager
