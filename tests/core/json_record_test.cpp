#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_codec.hpp"
#include "core/json_codec_path.hpp"
#include "core/json_parse.hpp"
#include "core/json_record.hpp"
#include "core/json_write.hpp"
#include "core/utf16.hpp"
#include "support/not_utf8_path.hpp"

namespace telvo::json::record_test {

// ---- Fixture records ------------------------------------------------------------------------

enum class Link : std::uint8_t { usb, wifi };
enum class Shade : std::uint8_t { light, dark, mid };
TELVO_JSON_DECLARE_ENUM(Link);
TELVO_JSON_DECLARE_ENUM(Shade);
TELVO_JSON_ENUM(Link, "usb", "wifi")
TELVO_JSON_ENUM(Shade, "light", "dark", "mid")

// One member per presence mode; refuses unknown keys.
struct Sample {
  std::string name;
  std::optional<std::string> note;
  std::uint32_t count = 7;
  std::optional<std::uint64_t> size;
  std::optional<std::string> region;
  friend bool operator==(const Sample&, const Sample&) = default;
};
TELVO_JSON_DECLARE_RECORD(Sample);
TELVO_JSON_RECORD(Sample, "Sample", refuse_unknown,
    field<&R::name>("name"),
    field<&R::note>("note"),
    field<&R::count>("count").defaulted(),
    field<&R::size>("size").defaulted(),
    field<&R::region>("region").null_refused())

// Three defaulted members before a required one.
struct Lead {
  bool a = false;
  std::string b;
  std::uint32_t c = 0;
  std::string d;
};
TELVO_JSON_DECLARE_RECORD(Lead);
TELVO_JSON_RECORD(Lead, "Lead", refuse_unknown,
    field<&R::a>("a").defaulted(), field<&R::b>("b").defaulted(), field<&R::c>("c").defaulted(),
    field<&R::d>("d"))

// A record whose name in messages differs from its type name; skips unknown keys.
struct LibrarySyncBegin {
  std::string run_id;
  Link link = Link::usb;
  std::optional<Shade> shade;
  std::vector<std::string> items;
  std::map<std::string, std::string> labels;
  friend bool operator==(const LibrarySyncBegin&, const LibrarySyncBegin&) = default;
};
TELVO_JSON_DECLARE_RECORD(LibrarySyncBegin);
TELVO_JSON_RECORD(LibrarySyncBegin, "Begin", skip_unknown,
    field<&R::run_id>("runId"),
    field<&R::link>("link"),
    field<&R::shade>("shade"),
    field<&R::items>("items").defaulted(),
    field<&R::labels>("labels").defaulted())

struct Numbers {
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::size_t usize = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  double f64 = 0;
};
TELVO_JSON_DECLARE_RECORD(Numbers);
TELVO_JSON_RECORD(Numbers, "Numbers", refuse_unknown,
    field<&R::u8>("u8").defaulted(), field<&R::u16>("u16").defaulted(),
    field<&R::u32>("u32").defaulted(), field<&R::u64>("u64").defaulted(),
    field<&R::usize>("usize").defaulted().usize(), field<&R::i32>("i32").defaulted(),
    field<&R::i64>("i64").defaulted(), field<&R::f64>("f64").defaulted())

// Writer presence marks.
struct Marks {
  std::string id;
  std::optional<std::string> maybe;
  std::optional<std::string> gone;
  std::vector<std::string> tags;
  bool flag = false;
  bool saved = true;
  std::uint64_t count = 0;
  double ratio = 0.5;
  std::int64_t delta = 0;
  std::vector<std::filesystem::path> paths;
};
TELVO_JSON_DECLARE_RECORD(Marks);
TELVO_JSON_RECORD(Marks, "Marks", refuse_unknown,
    field<&R::id>("id"),
    field<&R::maybe>("maybe"),
    field<&R::gone>("gone").omit_when_absent(),
    field<&R::tags>("tags").omit_when_empty(),
    field<&R::flag>("flag").omit_when_false(),
    field<&R::saved>("saved").omit_when_true(),
    field<&R::count>("count").omit_when_zero(),
    field<&R::ratio>("ratio"),
    field<&R::delta>("delta"),
    field<&R::paths>("paths"))

struct Holder {
  std::vector<Marks> marks;
};
TELVO_JSON_DECLARE_RECORD(Holder);
TELVO_JSON_RECORD(Holder, "Holder", refuse_unknown, field<&R::marks>("marks"))

// Flattened members and a check after reading.
struct Stamp {
  std::string at;
  std::uint32_t seq = 0;
};
TELVO_JSON_DECLARE_RECORD(Stamp);
TELVO_JSON_RECORD(Stamp, "Stamp", refuse_unknown, field<&R::at>("at"), field<&R::seq>("seq"))

struct Flat {
  std::string id;
  Stamp stamp;
  bool done = false;
};
Result<void, std::string> id_not_empty(const Flat& f) {
  if (f.id.empty()) return unexpected(std::string("id must not be empty"));
  return {};
}
TELVO_JSON_DECLARE_RECORD(Flat);
TELVO_JSON_RECORD(Flat, "Flat", refuse_unknown,
    field<&R::id>("id"), flatten<&R::stamp>(), field<&R::done>("done"), check<&id_not_empty>())

// A record spliced from its bases; the second base does not start where the record does.
struct Note {
  std::string text;
};
TELVO_JSON_DECLARE_RECORD(Note);
TELVO_JSON_RECORD(Note, "Note", refuse_unknown, field<&R::text>("text"))

struct Noted : Note, Stamp {
  bool done = false;
};
TELVO_JSON_DECLARE_RECORD(Noted);
TELVO_JSON_RECORD(Noted, "Noted", refuse_unknown,
    field<&R::done>("done"), flatten_base<R, Stamp>(), flatten_base<R, Note>())

// A hand-written kind ("3x4"), and a member read by a hand-written codec (a text kept upper-case).
struct Size {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
TELVO_JSON_DECLARE_KIND(Size);
WriteResult write_size(const Size& s) { return WriteResult(std::to_string(s.w) + "x" + std::to_string(s.h)); }
Result<void, ReadError> read_size(Value& v, Size& out) {
  std::string text;
  TELVO_TRY_VOID(Codec<std::string>::read(v, text));
  const auto x = text.find('x');
  if (x == std::string::npos) return unexpected(ReadError::plain("invalid size `" + text + "`"));
  out.w = static_cast<std::uint32_t>(std::stoul(text.substr(0, x)));
  out.h = static_cast<std::uint32_t>(std::stoul(text.substr(x + 1)));
  return {};
}
TELVO_JSON_KIND(Size, write_size, read_size)

struct UpperCodec {
  static WriteResult write(const std::string& s) { return Codec<std::string>::write(s); }
  static Result<void, ReadError> read(Value& v, std::string& out) {
    TELVO_TRY_VOID(Codec<std::string>::read(v, out));
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return {};
  }
  static Result<void, ReadError> read_text(TextIn& in, std::string& out) {
    TELVO_TRY_VOID(Codec<std::string>::read_text(in, out));
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return {};
  }
};

struct Sized {
  Size size;
  std::optional<Size> max;
  std::string code;
};
TELVO_JSON_DECLARE_RECORD(Sized);
TELVO_JSON_RECORD(Sized, "Sized", refuse_unknown,
    field<&R::size>("size"), field<&R::max>("max"), field<&R::code>("code").with<UpperCodec>())

// Free-form values, for nesting.
struct Deep {
  Value v;
};
TELVO_JSON_DECLARE_RECORD(Deep);
TELVO_JSON_RECORD(Deep, "Deep", skip_unknown, field<&R::v>("v").defaulted())

// The digest cache document, read straight from its bytes.
struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t modified_secs = 0;
  std::uint32_t modified_nanos = 0;
};
struct HashEntry {
  FileStamp stamp;
  std::string sha256;
};
struct HashDocument {
  std::uint8_t version = 0;
  std::map<std::string, HashEntry> entries;
};
TELVO_JSON_DECLARE_RECORD(FileStamp);
TELVO_JSON_DECLARE_RECORD(HashEntry);
TELVO_JSON_DECLARE_RECORD(HashDocument);
TELVO_JSON_RECORD(FileStamp, "FileStamp", skip_unknown,
    field<&R::size>("size"), field<&R::modified_secs>("modifiedSecs"), field<&R::modified_nanos>("modifiedNanos"))
TELVO_JSON_RECORD(HashEntry, "HashEntry", skip_unknown, field<&R::stamp>("stamp"), field<&R::sha256>("sha256"))
TELVO_JSON_RECORD(HashDocument, "HashDocument", skip_unknown,
    field<&R::version>("version"), field<&R::entries>("entries"))

// ---- Helpers --------------------------------------------------------------------------------

// Reads `json` by the value reader (after parsing) and gives the result or the error text.
template <typename T>
Result<T, std::string> via_value(std::string_view json) {
  auto parsed = parse_json_value_text(json);
  if (!parsed) return unexpected("parse: " + parsed.error().to_string());
  auto r = from_value<T>(std::move(*parsed));
  if (!r) return unexpected(r.error().to_string());
  return std::move(*r);
}

template <typename T>
Result<T, std::string> via_text(std::string_view json) {
  auto r = from_text<T>(json);
  if (!r) return unexpected(r.error().to_string());
  return std::move(*r);
}

template <typename T>
std::string error_of(const Result<T, std::string>& r) {
  return r ? std::string("<read>") : r.error();
}

template <typename T>
std::string compact(const T& v) {
  auto w = to_value(v);
  if (!w) return "<write error: " + w.error().message + ">";
  return to_compact_string(*w);
}

std::string nest(std::size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

// ---- Presence modes -------------------------------------------------------------------------

struct PresenceCase {
  const char* json;
  const char* expected;  // compact form of the record read, or the value reader's error
};

TEST(JsonRecordPresence, ObjectAndArrayFormsFollowEachPresenceMode) {
  const PresenceCase cases[] = {
      // object form
      {R"({"name":"a"})", R"({"name":"a","note":null,"count":7,"size":null,"region":null})"},
      {R"({"name":"a","note":null,"count":3,"size":null})",
       R"({"name":"a","note":null,"count":3,"size":null,"region":null})"},
      {R"({"name":"a","note":"n","size":9,"region":"eu"})",
       R"({"name":"a","note":"n","count":7,"size":9,"region":"eu"})"},
      {R"({})", "missing field `name`"},
      {R"({"note":"n"})", "missing field `name`"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"name":"a","count":null})", "invalid type: null, expected u32"},
      {R"({"name":"a","region":null})", "invalid type: null, expected a string"},
      // array form: optional members need their element, defaulted ones may be left off
      {R"([])", "invalid length 0, expected struct Sample with 5 elements"},
      {R"(["a"])", "invalid length 1, expected struct Sample with 5 elements"},
      {R"(["a",null])", R"({"name":"a","note":null,"count":7,"size":null,"region":null})"},
      {R"(["a","n",3])", R"({"name":"a","note":"n","count":3,"size":null,"region":null})"},
      {R"(["a",null,3,4,"eu"])", R"({"name":"a","note":null,"count":3,"size":4,"region":"eu"})"},
      {R"(["a",null,3,4,null])", "invalid type: null, expected a string"},
      {R"(["a",null,3,4,"eu",1])", "invalid length 6, expected fewer elements in array"},
      // neither form
      {R"(null)", "invalid type: null, expected struct Sample"},
      {R"("a")", R"(invalid type: string "a", expected struct Sample)"},
      {R"(5)", "invalid type: integer `5`, expected struct Sample"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = via_value<Sample>(c.json);
    EXPECT_EQ(r ? compact(*r) : r.error(), c.expected);
    // The text reader reads the same record; its errors carry a position as well.
    auto t = via_text<Sample>(c.json);
    if (r) {
      ASSERT_TRUE(t) << t.error();
      EXPECT_EQ(*t, *r);
    } else if (std::string(c.expected).find("fewer elements") == std::string::npos) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().substr(0, r.error().size() + 4), r.error() + " at ");
    }
  }
}

TEST(JsonRecordPresence, InvalidLengthCountsTheDefaultedMembersThatTookTheirDefault) {
  EXPECT_EQ(error_of(via_value<Lead>("[]")), "invalid length 3, expected struct Lead with 4 elements");
  EXPECT_EQ(error_of(via_text<Lead>("[]")),
            "invalid length 3, expected struct Lead with 4 elements at line 1 column 2");
  EXPECT_EQ(error_of(via_value<Stamp>(R"(["x"])")), "invalid length 1, expected struct Stamp with 2 elements");
}

TEST(JsonRecordPresence, NameInMessagesMayDifferFromTheTypeName) {
  EXPECT_EQ(error_of(via_value<LibrarySyncBegin>("true")),
            "invalid type: boolean `true`, expected struct Begin");
  EXPECT_EQ(error_of(via_value<LibrarySyncBegin>("[]")),
            "invalid length 0, expected struct Begin with 5 elements");
  EXPECT_EQ(error_of(via_value<Deep>("[1,2]")), "invalid length 2, expected fewer elements in array");
  EXPECT_EQ(error_of(via_value<Deep>("[1,2]")).find("1 element"), std::string::npos);
}

// ---- Unknown keys ---------------------------------------------------------------------------

TEST(JsonRecordUnknownKeys, RefusingRecordReportsWhicheverComesFirst) {
  const std::string keys = "expected one of `name`, `note`, `count`, `size`, `region`";
  EXPECT_EQ(error_of(via_value<Sample>(R"({"name":"a","Name":"b"})")), "unknown field `Name`, " + keys);
  EXPECT_EQ(error_of(via_value<Sample>(R"({"x":null,"name":1})")), "unknown field `x`, " + keys);
  EXPECT_EQ(error_of(via_value<Sample>(R"({"name":1,"x":null})")), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(error_of(via_value<Sample>(R"({"x":1})")), "unknown field `x`, " + keys);
  EXPECT_EQ(error_of(via_value<Stamp>(R"({"x":1})")), "unknown field `x`, expected `at` or `seq`");
  EXPECT_EQ(error_of(via_value<Holder>(R"({"x":1})")), "unknown field `x`, expected `marks`");
  // Text: at the key's closing quote, before its value is read.
  EXPECT_EQ(error_of(via_text<Sample>(R"({"name":"a", "x": [1,)")), "unknown field `x`, " + keys + " at line 1 column 16");
}

TEST(JsonRecordUnknownKeys, SkippingRecordPassesOverAnyValue) {
  const char* json = R"({"x":{"deep":[1,{"y":null}]},"runId":"r","link":"usb","x":[]})";
  auto v = via_value<LibrarySyncBegin>(json);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->run_id, "r");
  // An unknown key may come twice in text; a known one may not.
  auto t = via_text<LibrarySyncBegin>(json);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(*t, *v);
  EXPECT_EQ(error_of(via_text<LibrarySyncBegin>(R"({"x":{,}})")), "key must be a string at line 1 column 7");
}

// ---- Text reader: duplicates, positions, array form -------------------------------------------

TEST(JsonRecordText, DuplicateFieldIsRefusedBeforeItsValue) {
  EXPECT_EQ(error_of(via_text<Sample>(R"({"name":"a","name":"a"})")), "duplicate field `name` at line 1 column 18");
  EXPECT_EQ(error_of(via_text<Sample>(R"({"note":null,"note":)")), "duplicate field `note` at line 1 column 19");
  // The value reader sees one entry with the later value.
  auto v = via_value<Sample>(R"({"name":"a","name":"b"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->name, "b");
}

// Keys in any order, and keys with escapes, name the same fields as keys in the table's order.
TEST(JsonRecordText, KeysInAnyOrderAndWithEscapes) {
  const struct {
    const char* json;
    const char* expected;  // compact form of the record read, or the error
  } cases[] = {
      {R"({"name":"a","note":null,"count":3,"size":4,"region":"eu"})",
       R"({"name":"a","note":null,"count":3,"size":4,"region":"eu"})"},
      {R"({"region":"eu","size":4,"count":3,"note":null,"name":"a"})",
       R"({"name":"a","note":null,"count":3,"size":4,"region":"eu"})"},
      {R"({"count":3,"n\u0061me":"a","\u0073ize":4})", R"({"name":"a","note":null,"count":3,"size":4,"region":null})"},
      {R"({"count":3,"name":"a","count":3})", "duplicate field `count` at line 1 column 29"},
      {R"({"name":"a","na\u006De":"b"})", "duplicate field `name` at line 1 column 23"},
      {R"({"name":"a","\u0078":1})", "unknown field `x`, expected one of `name`, `note`, `count`, `size`, `region` at line 1 column 20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto t = via_text<Sample>(c.json);
    EXPECT_EQ(t ? compact(*t) : t.error(), c.expected);
  }
}

TEST(JsonRecordText, MissingFieldIsReportedAtTheClosingBrace) {
  EXPECT_EQ(error_of(via_text<Sample>("{}")), "missing field `name` at line 1 column 2");
  EXPECT_EQ(error_of(via_text<Sample>("{\n  \"note\": \"x\"\n}\n")), "missing field `name` at line 3 column 1");
  EXPECT_EQ(error_of(via_text<Stamp>(R"({"seq":1})")), "missing field `at` at line 1 column 9");
}

TEST(JsonRecordText, ArrayFormTooLongIsTrailingCharacters) {
  EXPECT_EQ(error_of(via_text<Sample>(R"(["a",null,3,4,"eu",1])")), "trailing characters at line 1 column 20");
  EXPECT_EQ(error_of(via_text<Sample>(R"(["a",null,3,4,"eu",])")), "trailing comma at line 1 column 20");
  EXPECT_EQ(error_of(via_text<Sample>(R"(["a",null,3,4,"eu",)")), "trailing characters at line 1 column 19");
  EXPECT_EQ(error_of(via_text<Sample>(R"(["a",null,3,4,"eu")")), "EOF while parsing a list at line 1 column 18");
  EXPECT_EQ(error_of(via_text<Sample>(R"(["a",null )")), "EOF while parsing a list at line 1 column 10");
  EXPECT_EQ(error_of(via_text<Sample>(R"(["a" null])")), "expected `,` or `]` at line 1 column 6");
  EXPECT_EQ(error_of(via_text<Sample>(R"(["a"])")), "invalid length 1, expected struct Sample with 5 elements at line 1 column 5");
}

TEST(JsonRecordText, DocumentRules) {
  EXPECT_EQ(error_of(via_text<Sample>("")), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(error_of(via_text<Sample>("  \n ")), "EOF while parsing a value at line 2 column 1");
  EXPECT_EQ(error_of(via_text<Sample>(R"({"name":"a"} x)")), "trailing characters at line 1 column 14");
  EXPECT_EQ(error_of(via_text<Sample>(R"({"name":"a"}{"name":"a"})")), "trailing characters at line 1 column 13");
  EXPECT_TRUE(via_text<Sample>("{\"name\":\"a\"} \n\r\t"));
  EXPECT_EQ(error_of(via_text<Sample>(R"({"name":"a",})")), "trailing comma at line 1 column 13");
  EXPECT_EQ(error_of(via_text<Sample>("\xEF\xBB\xBF{}")), "expected value at line 1 column 1");
  EXPECT_EQ(error_of(via_text<Sample>(R"("a")")), R"(invalid type: string "a", expected struct Sample at line 1 column 3)");
  EXPECT_EQ(error_of(via_text<Sample>(R"({"name":[1]})")), "invalid type: sequence, expected a string at line 1 column 8");
}

TEST(JsonRecordText, NestingLimitCountsKnownMembersButNotSkippedValues) {
  // The record's own object is the first level.
  EXPECT_TRUE(via_text<Deep>("{\"v\":" + nest(126, '[', ']') + "}"));
  EXPECT_EQ(error_of(via_text<Deep>("{\"v\":" + nest(127, '[', ']') + "}")),
            "recursion limit exceeded at line 1 column 132");
  EXPECT_TRUE(via_text<Deep>("{\"x\":" + nest(1000, '[', ']') + "}"));
  // A list is a level as well.
  EXPECT_TRUE(via_text<std::vector<Value>>("[" + nest(126, '[', ']') + "]"));
  EXPECT_EQ(error_of(via_text<std::vector<Value>>("[" + nest(127, '[', ']') + "]")),
            "recursion limit exceeded at line 1 column 128");
}

TEST(JsonRecordText, ByteSliceReaderChecksKnownTextsOnly) {
  const std::string bad = "{\"name\":\"\xFF\"}";
  auto r = from_slice<Sample>(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "invalid unicode code point at line 1 column 11");
  EXPECT_TRUE(from_text<Sample>(bad));  // the text reader trusts its input
  const std::vector<std::uint8_t> good = {'[', '"', 0xC3, 0xA9, '"', ',', 'n', 'u', 'l', 'l', ']'};
  auto from_bytes = from_slice<Sample>(std::span<const std::uint8_t>(good));
  ASSERT_TRUE(from_bytes);
  EXPECT_EQ(from_bytes->name, "\xC3\xA9");
  EXPECT_TRUE(from_slice<LibrarySyncBegin>("{\"runId\":\"r\",\"link\":\"usb\",\"x\":\"\xFF\"}"));
  EXPECT_FALSE(from_slice<LibrarySyncBegin>("{\"runId\":\"r\",\"link\":\"us\xFF\"}"));
}

TEST(JsonRecordText, DigestCacheDocumentFromBytes) {
  struct Case {
    const char* json;
    const char* expected;  // "ok" or the full error text
  };
  const Case cases[] = {
      {R"({"version":1,"entries":{}})", "ok"},
      {R"({"entries":{},"version":1,"other":[{"x":null}]})", "ok"},
      {R"({"version":1,"version":1,"entries":{}})", "duplicate field `version` at line 1 column 22"},
      {R"([1,{}])", "ok"},
      {R"([1,{},3])", "trailing characters at line 1 column 7"},
      {R"([1,{},])", "trailing comma at line 1 column 7"},
      {R"([1])", "invalid length 1, expected struct HashDocument with 2 elements at line 1 column 3"},
      {R"({"version":256,"entries":{}})", "invalid value: integer `256`, expected u8 at line 1 column 14"},
      {R"({"version":-1,"entries":{}})", "invalid value: integer `-1`, expected u8 at line 1 column 13"},
      {R"({"version":1.0,"entries":{}})", "invalid type: floating point `1.0`, expected u8 at line 1 column 14"},
      {R"({"version":"1","entries":{}})", R"(invalid type: string "1", expected u8 at line 1 column 14)"},
      {R"({"version":1,"entries":null})", "invalid type: null, expected a map at line 1 column 27"},
      {R"({"version":1,"entries":[]})", "invalid type: sequence, expected a map at line 1 column 23"},
      {R"({"version":1,"entries":{"k":{"stamp":[1,2,4294967296],"sha256":"s"}}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 52"},
      {R"({"version":1,"entries":{"k":{"stamp":[1,2,1000000000],"sha256":"s"}}})", "ok"},
      {R"({"version":1,"entries":{"k":{"stamp":[1,2],"sha256":"s"}}})",
       "invalid length 2, expected struct FileStamp with 3 elements at line 1 column 42"},
      {R"({"version":1,"entries":{"k":["s"]}})", "invalid type: string \"s\", expected struct FileStamp at line 1 column 32"},
      {R"({"version":1,"entries":{"k":5}})", "invalid type: integer `5`, expected struct HashEntry at line 1 column 29"},
      {"{\"version\":1,\"entries\":{}}\n", "ok"},
      {"{\"version\":1,\"entries\":{}}x", "trailing characters at line 1 column 27"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = from_slice<HashDocument>(std::string_view(c.json));
    EXPECT_EQ(r ? std::string("ok") : r.error().to_string(), c.expected);
  }
  auto twice = from_slice<HashDocument>(std::string_view(
      R"({"version":1,"entries":{"b":{"stamp":[1,2,3],"sha256":"x"},"a":{"stamp":{"size":1,"modifiedSecs":2,"modifiedNanos":3},"sha256":"y"},"b":{"stamp":[4,5,6],"sha256":"z"}}})"));
  ASSERT_TRUE(twice) << twice.error().to_string();
  ASSERT_EQ(twice->entries.size(), 2u);
  EXPECT_EQ(twice->entries.begin()->first, "a");
  EXPECT_EQ(twice->entries.at("b").sha256, "z");
  EXPECT_EQ(twice->entries.at("b").stamp.size, 4u);
}

// ---- Integers -------------------------------------------------------------------------------

struct NumberCase {
  const char* json;
  const char* expected;  // compact record or error (value reader)
};

TEST(JsonRecordIntegers, RangeAndKindMatrix) {
  const NumberCase cases[] = {
      {R"({"u32":4294967295})", "4294967295"},
      {R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"u32":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"u32":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"u32":1e3})", "invalid type: floating point `1000.0`, expected u32"},
      {R"({"u32":-0})", "invalid type: floating point `-0.0`, expected u32"},
      {R"({"u32":"5"})", R"(invalid type: string "5", expected u32)"},
      {R"({"u32":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u32"},
      {R"({"u32":null})", "invalid type: null, expected u32"},
      {R"({"u32":true})", "invalid type: boolean `true`, expected u32"},
      {R"({"u32":[]})", "invalid type: sequence, expected u32"},
      {R"({"u32":{}})", "invalid type: map, expected u32"},
      {R"({"u8":255})", "255"},
      {R"({"u8":256})", "invalid value: integer `256`, expected u8"},
      {R"({"u16":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"u64":18446744073709551615})", "18446744073709551615"},
      {R"({"u64":-5})", "invalid value: integer `-5`, expected u64"},
      {R"({"usize":-5})", "invalid value: integer `-5`, expected usize"},
      {R"({"usize":2.5})", "invalid type: floating point `2.5`, expected usize"},
      {R"({"i32":-2147483648})", "-2147483648"},
      {R"({"i32":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"i64":-9223372036854775808})", "-9223372036854775808"},
      {R"({"i64":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"i64":0.5})", "invalid type: floating point `0.5`, expected i64"},
      {R"({"f64":3})", "3.0"},
      {R"({"f64":-7})", "-7.0"},
      {R"({"f64":"x"})", R"(invalid type: string "x", expected f64)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = via_value<Numbers>(c.json);
    auto t = via_text<Numbers>(c.json);
    if (!v) {
      EXPECT_EQ(v.error(), c.expected);
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().substr(0, v.error().size()), v.error());
      continue;
    }
    ASSERT_TRUE(t) << t.error();
    // The one member the case set, read back through the writer.
    auto written = to_value(*v);
    ASSERT_TRUE(written);
    const std::string key = std::string(c.json).substr(2, std::string(c.json).find('"', 2) - 2);
    EXPECT_EQ(to_compact_string(*written->get(key)), c.expected);
    EXPECT_EQ(to_compact_string(*to_value(*t)->get(key)), c.expected);
  }
}

TEST(JsonRecordIntegers, TextErrorsArePositionedAtTheValuesLastByte) {
  EXPECT_EQ(error_of(via_text<Numbers>(R"({"u32": 4294967296 })")),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 18");
  EXPECT_EQ(error_of(via_text<Numbers>(R"({"u32":"5"})")), R"(invalid type: string "5", expected u32 at line 1 column 10)");
  EXPECT_EQ(error_of(via_text<Numbers>(R"({"u32":nul})")), "expected ident at line 1 column 11");
  EXPECT_EQ(error_of(via_text<Numbers>(R"({"u32":01})")), "invalid number at line 1 column 9");
}

// ---- Enumerations ---------------------------------------------------------------------------

struct EnumCase {
  const char* link;       // the JSON of member "link"
  const char* by_value;   // result ("usb"/"wifi") or the value reader's error
  const char* by_text;    // result or the text reader's error without its position
};

TEST(JsonRecordEnums, BothFormsAndTheirRefusals) {
  const EnumCase cases[] = {
      {R"("wifi")", "wifi", "wifi"},
      {R"({"wifi":null})", "wifi", "wifi"},
      {R"( { "usb" : null } )", "usb", "usb"},
      {R"("Wifi")", "unknown variant `Wifi`, expected `usb` or `wifi`",
       "unknown variant `Wifi`, expected `usb` or `wifi`"},
      {R"({"nope":1})", "unknown variant `nope`, expected `usb` or `wifi`",
       "unknown variant `nope`, expected `usb` or `wifi`"},
      {R"({"usb":1})", "invalid type: integer `1`, expected unit", "invalid type: integer `1`, expected unit"},
      {R"({"usb":{}})", "invalid type: map, expected unit", "invalid type: map, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key", "expected value"},
      {R"({"usb":null,"wifi":null})", "invalid value: map, expected map with a single key", "expected value"},
      {R"(5)", "invalid type: integer `5`, expected string or map", "expected value"},
      {R"(null)", "invalid type: null, expected string or map", "expected value"},
      {R"([])", "invalid type: sequence, expected string or map", "expected value"},
      {R"({"usb":nul})", "parse", "expected ident"},
      {R"({1:null})", "parse", "key must be a string"},
      {R"({"usb" null})", "parse", "expected `:`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string json = std::string(R"({"runId":"r","link":)") + c.link + "}";
    auto v = via_value<LibrarySyncBegin>(json);
    if (std::string(c.by_value) != "parse") {
      EXPECT_EQ(v ? std::string(enum_name(v->link)) : v.error(), c.by_value);
    }
    auto t = via_text<LibrarySyncBegin>(json);
    const std::string text_result = t ? std::string(enum_name(t->link)) : t.error().substr(0, t.error().find(" at line"));
    EXPECT_EQ(text_result, c.by_text);
  }
}

TEST(JsonRecordEnums, TextPositionsAndOptionalEnums) {
  // Unknown spelling: at the closing quote of the name; expected value after the member: at the
  // byte before the offending one.
  EXPECT_EQ(error_of(via_text<LibrarySyncBegin>(R"({"runId":"r","link":{"lan":null}})")),
            "unknown variant `lan`, expected `usb` or `wifi` at line 1 column 26");
  EXPECT_EQ(error_of(via_text<LibrarySyncBegin>(R"({"runId":"r","link":{"usb":null ,"x":1}})")),
            "expected value at line 1 column 32");
  EXPECT_EQ(error_of(via_text<LibrarySyncBegin>(R"({"runId":"r","link":null})")), "expected value at line 1 column 21");
  EXPECT_EQ(error_of(via_text<LibrarySyncBegin>(R"({"runId":"r","link":{"usb":null)")),
            "EOF while parsing an object at line 1 column 31");
  // An optional enum takes null as none; three spellings list with "one of".
  auto t = via_text<LibrarySyncBegin>(R"({"runId":"r","link":"usb","shade":null})");
  ASSERT_TRUE(t) << t.error();
  EXPECT_FALSE(t->shade);
  EXPECT_EQ(error_of(via_value<LibrarySyncBegin>(R"({"runId":"r","link":"usb","shade":"grey"})")),
            "unknown variant `grey`, expected one of `light`, `dark`, `mid`");
  Shade s{};
  EXPECT_TRUE(enum_from_name("mid", s));
  EXPECT_EQ(s, Shade::mid);
  EXPECT_FALSE(enum_from_name("Mid", s));
  EXPECT_EQ(compact(Shade::dark), R"("dark")");
}

// ---- Lists, maps, untagged values -----------------------------------------------------------

TEST(JsonRecordContainers, ListFailsAsAWholeAtItsBadElement) {
  const char* json = R"({"runId":"r","link":"usb","items":["a","b",3]})";
  EXPECT_EQ(error_of(via_value<LibrarySyncBegin>(json)), "invalid type: integer `3`, expected a string");
  EXPECT_EQ(error_of(via_text<LibrarySyncBegin>(json)), "invalid type: integer `3`, expected a string at line 1 column 44");
  EXPECT_EQ(error_of(via_value<LibrarySyncBegin>(R"({"runId":"r","link":"usb","items":null})")),
            "invalid type: null, expected a sequence");
  EXPECT_EQ(error_of(via_text<LibrarySyncBegin>(R"({"runId":"r","link":"usb","items":["a",]})")),
            "trailing comma at line 1 column 40");
  auto empty = via_text<LibrarySyncBegin>(R"({"runId":"r","link":"usb","items":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->items.empty());
  // A top-level list of records.
  auto list = via_value<std::vector<Stamp>>(R"([{"at":"x","seq":1},["y",2]])");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->at(1).at, "y");
  EXPECT_EQ(error_of(via_value<std::vector<Stamp>>(R"([{"at":"x","seq":1},null])")),
            "invalid type: null, expected struct Stamp");
}

TEST(JsonRecordContainers, MapsAreHeldAndWrittenInKeyByteOrder) {
  const char* json = R"({"runId":"r","link":"usb","labels":{"b":"1","a":"2","B":"3"}})";
  for (auto r : {via_value<LibrarySyncBegin>(json), via_text<LibrarySyncBegin>(json)}) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(compact(r->labels), R"({"B":"3","a":"2","b":"1"})");
  }
  // A key given twice in text keeps its last value.
  auto dup = via_text<LibrarySyncBegin>(R"({"runId":"r","link":"usb","labels":{"a":"1","a":"2"}})");
  ASSERT_TRUE(dup) << dup.error();
  EXPECT_EQ(dup->labels.at("a"), "2");
  EXPECT_EQ(error_of(via_value<LibrarySyncBegin>(R"({"runId":"r","link":"usb","labels":{"a":1}})")),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(error_of(via_value<LibrarySyncBegin>(R"({"runId":"r","link":"usb","labels":[]})")),
            "invalid type: sequence, expected a map");
  EXPECT_EQ(error_of(via_text<LibrarySyncBegin>(R"({"runId":"r","link":"usb","labels":null})")),
            "invalid type: null, expected a map at line 1 column 39");
}

// ---- Flatten and checks ---------------------------------------------------------------------

TEST(JsonRecordHooks, FlattenedMembersAndChecks) {
  Flat f{"id1", {"t", 3}, true};
  EXPECT_EQ(compact(f), R"({"id":"id1","at":"t","seq":3,"done":true})");
  for (auto r : {via_value<Flat>(R"({"seq":3,"at":"t","id":"id1","done":true})"),
                 via_text<Flat>(R"(["id1","t",3,true])")}) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stamp.at, "t");
    EXPECT_EQ(r->stamp.seq, 3u);
  }
  EXPECT_EQ(error_of(via_value<Flat>(R"({"id":"x","done":true})")), "missing field `at`");
  EXPECT_EQ(error_of(via_value<Flat>(R"({"id":"x","y":1})")),
            "unknown field `y`, expected one of `id`, `at`, `seq`, `done`");
  EXPECT_EQ(error_of(via_value<Flat>(R"({"id":"","at":"t","seq":3,"done":true})")), "id must not be empty");
  EXPECT_EQ(error_of(via_text<Flat>(R"({"id":"","at":"t","seq":3,"done":true})")),
            "id must not be empty at line 1 column 38");
}

TEST(JsonRecordHooks, FlattenedBases) {
  Noted n;
  n.text = "hi";
  n.at = "t";
  n.seq = 3;
  n.done = true;
  EXPECT_EQ(compact(n), R"({"done":true,"at":"t","seq":3,"text":"hi"})");
  for (auto r : {via_value<Noted>(R"({"text":"hi","seq":3,"at":"t","done":true})"),
                 via_text<Noted>(R"([true,"t",3,"hi"])")}) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, "hi");
    EXPECT_EQ(r->at, "t");
    EXPECT_EQ(r->seq, 3u);
    EXPECT_TRUE(r->done);
  }
  EXPECT_EQ(error_of(via_value<Noted>(R"({"done":true,"at":"t","seq":3})")), "missing field `text`");
  EXPECT_EQ(error_of(via_value<Noted>(R"({"done":true,"y":1})")),
            "unknown field `y`, expected one of `done`, `at`, `seq`, `text`");
}

// Members read through named readers: each call is counted, and a negative number is refused.
int named_reads = 0;
Result<std::uint32_t, ReadError> read_count(Value value) {
  ++named_reads;
  if (value.is_number() && value.number_as_f64() < 0) return unexpected(ReadError::plain("negative count"));
  std::uint32_t out = 0;
  TELVO_TRY_VOID(Codec<std::uint32_t>::read(value, out));
  return out;
}
struct Counted {
  std::uint32_t one = 0;
  std::vector<std::uint32_t> many;
  friend bool operator==(const Counted&, const Counted&) = default;
};
TELVO_JSON_DECLARE_RECORD(Counted);
TELVO_JSON_RECORD(Counted, "Counted", refuse_unknown,
    field<&R::one>("one").with<ReadBy<&read_count>>(),
    field<&R::many>("many").with<ListReadBy<&read_count>>())

TEST(JsonRecordHooks, NamedReadersReadTheMembersOfParsedValues) {
  named_reads = 0;
  auto read = via_value<Counted>(R"({"one":1,"many":[2,3]})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (Counted{1, {2, 3}}));
  EXPECT_EQ(named_reads, 3);
  EXPECT_EQ(error_of(via_value<Counted>(R"({"one":1,"many":[2,-3,4]})")), "negative count");
  EXPECT_EQ(error_of(via_value<Counted>(R"({"one":-1,"many":[]})")), "negative count");
  EXPECT_EQ(error_of(via_value<Counted>(R"({"one":1,"many":{}})")), "invalid type: map, expected a sequence");
  // Text is read as the members' own kinds; writing is theirs too.
  named_reads = 0;
  auto text = via_text<Counted>(R"({"one":1,"many":[2]})");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(named_reads, 0);
  EXPECT_EQ(compact(*text), R"({"one":1,"many":[2]})");
  EXPECT_EQ(*ListReadBy<&read_count>::of(parse_json_value_text("[5]").value()), std::vector<std::uint32_t>{5});
  EXPECT_EQ(*parse_string_value(Value("t")), "t");
  EXPECT_EQ(parse_string_value(Value(1)).error().message, "invalid type: integer `1`, expected a string");
}

TEST(JsonRecordHooks, HandWrittenKindsAndMemberCodecs) {
  for (auto r : {via_value<Sized>(R"({"size":"3x4","max":null,"code":"ab"})"),
                 via_text<Sized>(R"(["3x4",null,"ab"])")}) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size, (Size{3, 4}));
    EXPECT_FALSE(r->max);
    EXPECT_EQ(r->code, "AB");
    EXPECT_EQ(compact(*r), R"({"size":"3x4","max":null,"code":"AB"})");
  }
  EXPECT_EQ(error_of(via_value<Sized>(R"({"size":"34","max":null,"code":"ab"})")), "invalid size `34`");
  // Text reads the kind as one value; its error is positioned at that value's last byte.
  EXPECT_EQ(error_of(via_text<Sized>(R"({"size":"34",)")), "invalid size `34` at line 1 column 12");
  EXPECT_EQ(error_of(via_text<Sized>(R"({"size":[1,)")), "EOF while parsing a value at line 1 column 11");
}

// ---- Writer ---------------------------------------------------------------------------------

TEST(JsonRecordWriter, PresenceMarksLeaveMembersOutOrWriteNull) {
  Marks m;
  m.id = "x";
  EXPECT_EQ(compact(m), R"({"id":"x","maybe":null,"ratio":0.5,"delta":0,"paths":[]})");
  m.maybe = "m";
  m.gone = "g";
  m.tags = {"t"};
  m.flag = true;
  m.saved = false;
  m.count = std::numeric_limits<std::uint64_t>::max();
  m.ratio = std::nan("");
  m.delta = -1;
  m.paths = {"a/b"};
  EXPECT_EQ(compact(m),
            R"({"id":"x","maybe":"m","gone":"g","tags":["t"],"flag":true,"saved":false,)"
            R"("count":18446744073709551615,"ratio":null,"delta":-1,"paths":["a/b"]})");
  auto v = to_value(m);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->get("delta")->is_negative());
  for (double d : {INFINITY, -INFINITY}) {
    m.ratio = d;
    EXPECT_TRUE(to_value(m)->get("ratio")->is_null());
  }
  m.delta = 7;
  EXPECT_TRUE(to_value(m)->get("delta")->is_unsigned());
}

// Whole containers outside a record: map keys in byte order ("B" before "a", "a" before "ab"),
// counts as unsigned numbers, paths as their texts.
TEST(JsonRecordWriter, MapsAndPathListsAsWholeValues) {
  const std::map<std::string, std::uint64_t> counts = {
      {"b", 2}, {"B", 1}, {"ab", 0}, {"\xc3\xa9", 3}, {"a", std::numeric_limits<std::uint64_t>::max()}};
  auto object = to_value(counts);
  ASSERT_TRUE(object);
  EXPECT_EQ(to_compact_string(*object), "{\"B\":1,\"a\":18446744073709551615,\"ab\":0,\"b\":2,\"\xc3\xa9\":3}");
  EXPECT_TRUE(object->get("a")->is_unsigned());
  EXPECT_EQ(to_compact_string(*to_value(std::map<std::string, std::uint64_t>{})), "{}");

  const std::vector<std::filesystem::path> paths = {"/a/b", core::path_from_utf8("c d/\xc3\xa9")};
  auto list = to_value(paths);
  ASSERT_TRUE(list);
  EXPECT_EQ(to_compact_string(*list), "[\"/a/b\",\"c d/\xc3\xa9\"]");
  const std::vector<std::filesystem::path> bad = {"/a", testing::path_not_utf8("/c")};
  ASSERT_FALSE(to_value(bad));
  EXPECT_EQ(to_value(bad).error().message, "path contains invalid UTF-8 characters");
}

TEST(JsonRecordWriter, FirstFailingMemberFailsEveryEnclosingWriter) {
  Marks m;
  m.id = "x";
  m.paths = {"a", "b", testing::path_not_utf8("c")};
  auto r = to_value(m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "path contains invalid UTF-8 characters");
  Holder h;
  h.marks = {Marks{}, m};
  auto outer = to_value(h);
  ASSERT_FALSE(outer);
  EXPECT_EQ(outer.error().message, "path contains invalid UTF-8 characters");
}

TEST(JsonRecordWriter, WrittenRecordsReadBackEqual) {
  LibrarySyncBegin b{"run", Link::wifi, Shade::mid, {"x", "y"}, {{"k", "v"}}};
  auto v = to_value(b);
  ASSERT_TRUE(v);
  EXPECT_EQ(to_compact_string(*v),
            R"({"runId":"run","link":"wifi","shade":"mid","items":["x","y"],"labels":{"k":"v"}})");
  auto back = from_value<LibrarySyncBegin>(*v);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, b);
  auto text = from_text<LibrarySyncBegin>(to_compact_string(*v));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, b);
}

// ---- Found-value descriptions ---------------------------------------------------------------

TEST(JsonRecordMessages, FoundValueDescriptions) {
  EXPECT_EQ(describe_value(Value()), "null");
  EXPECT_EQ(describe_value(Value(false)), "boolean `false`");
  EXPECT_EQ(describe_value(Value(std::int64_t{-1})), "integer `-1`");
  EXPECT_EQ(describe_value(Value(std::uint64_t{18446744073709551615u})), "integer `18446744073709551615`");
  EXPECT_EQ(describe_value(Value(2.0)), "floating point `2.0`");
  EXPECT_EQ(describe_value(Value(Array{})), "sequence");
  EXPECT_EQ(describe_value(Value(Object{})), "map");
  EXPECT_EQ(describe_value(Value(std::string("a\"b\\c\td\n\r\x1b\x7f", 11) + std::string(1, '\0') + "\xC3\xA9")),
            "string \"a\\\"b\\\\c\\td\\n\\r\\u{1b}\\u{7f}\\0\xC3\xA9\"");
  const std::string_view one[] = {"a"};
  const std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(format_name_list(one), "`a`");
  EXPECT_EQ(format_name_list(three), "one of `a`, `b`, `c`");
}

}  // namespace telvo::json::record_test
