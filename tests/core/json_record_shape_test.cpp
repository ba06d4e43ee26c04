// What record_shape reads off a record's table: every member in order (flattened ones in their
// place), its presence, whether null reads as none, and what its reader says it accepts, through
// optionals, sequences, maps, enumerations, nested records and untagged kinds.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_codec.hpp"
#include "core/json_record.hpp"
#include "core/json_record_shape.hpp"

namespace telvo::json::record_shape_test {

enum class Tint : std::uint8_t { warm, cool, grey };
enum class Pair : std::uint8_t { left, right };
TELVO_JSON_DECLARE_ENUM(Tint);
TELVO_JSON_DECLARE_ENUM(Pair);
TELVO_JSON_ENUM(Tint, "warm", "cool", "grey")
TELVO_JSON_ENUM(Pair, "left", "right")

struct Inner {
  std::string id;
};
TELVO_JSON_DECLARE_RECORD(Inner);
TELVO_JSON_RECORD(Inner, "Inner", refuse_unknown, field<&R::id>("id"))

struct Base {
  bool flag = false;
};
TELVO_JSON_DECLARE_RECORD(Base);
TELVO_JSON_RECORD(Base, "Base", skip_unknown, field<&R::flag>("flag").defaulted())

struct Everything : Base {
  std::string name;
  std::optional<std::uint32_t> count;
  std::int64_t offset = 0;
  double ratio = 0;
  std::vector<Tint> tints;
  std::map<std::string, std::uint16_t> sizes;
  std::optional<Inner> inner;
  Pair side = Pair::left;
  std::optional<std::string> note;
  std::vector<std::vector<std::string>> grid;
  Value anything;
  core::ParamValue param;
};
TELVO_JSON_DECLARE_RECORD(Everything);
TELVO_JSON_RECORD(Everything, "Everything", refuse_unknown,
                  field<&R::name>("name"),
                  field<&R::count>("count"),
                  field<&R::offset>("offset").defaulted(),
                  field<&R::ratio>("ratio"),
                  flatten_base<Everything, Base>(),
                  field<&R::tints>("tints").defaulted(),
                  field<&R::sizes>("sizes"),
                  field<&R::inner>("inner").defaulted(),
                  field<&R::side>("side"),
                  field<&R::note>("note").null_refused(),
                  field<&R::grid>("grid"),
                  field<&R::anything>("anything"),
                  field<&R::param>("param"))

TEST(RecordShape, NamesEveryMemberWithItsPresenceAndWhatItAccepts) {
  const std::vector<MemberShape> expected = {
      {"name", Presence::required, "a string", false},
      {"count", Presence::optional, "u32", true},
      {"offset", Presence::defaulted, "i64", false},
      {"ratio", Presence::required, "f64", false},
      {"flag", Presence::defaulted, "a boolean", false},
      {"tints", Presence::defaulted, "a sequence of one of `warm`, `cool`, `grey`", false},
      {"sizes", Presence::required, "a map of u16", false},
      {"inner", Presence::optional_defaulted, "struct Inner", true},
      {"side", Presence::required, "`left` or `right`", false},
      {"note", Presence::null_refused, "a string", true},
      {"grid", Presence::required, "a sequence of a sequence of a string", false},
      {"anything", Presence::required, "any value", false},
      {"param", Presence::required, "untagged ParamValue", false},
  };
  EXPECT_EQ(record_shape<Everything>(), expected);
}

}  // namespace telvo::json::record_shape_test
