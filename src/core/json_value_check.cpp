#include "core/json_value_check.hpp"

#include <string>

#include "core/json_text_reader.hpp"

namespace telvo::json {

namespace {

// Walks a value the way the tree parser builds one, call for call, so that what it accepts and
// each error it gives are the parser's.
class ValueChecker {
 public:
  explicit ValueChecker(JsonTextReader& reader) : r_(reader) {}

  Result<void, ReadError> check() {
    const int c = r_.peek();
    if (c == '[') return check_array();
    if (c == '{') return check_object();
    return check_scalar(c);
  }

 private:
  Result<void, ReadError> check_scalar(int c) {
    switch (c) {
      case JsonTextReader::kEnd: return unexpected(r_.error_at_current("EOF while parsing a value"));
      case 'n': return r_.read_ident("null");
      case 't': return r_.read_ident("true");
      case 'f': return r_.read_ident("false");
      case '-': case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        TELVO_TRY_VOID(r_.read_number());
        return {};
      }
      case '"': {
        TELVO_TRY_VOID(r_.read_string_view(scratch_));
        return {};
      }
      default: return unexpected(r_.error_at_current("expected value"));
    }
  }

  Result<void, ReadError> check_inner(int c) {
    if (c == '[') return check_array();
    if (c == '{') return check_object();
    return check_scalar(c);
  }

  Result<void, ReadError> check_array() {
    TELVO_TRY_VOID(r_.enter_nesting());
    r_.advance();
    bool first = true;
    for (;;) {
      TELVO_TRY(const bool more, r_.array_has_next(first));
      if (!more) break;
      TELVO_TRY_VOID(check_inner(r_.peek_byte()));
    }
    TELVO_TRY_VOID(r_.end_array());
    r_.leave_nesting();
    return {};
  }

  Result<void, ReadError> check_object() {
    TELVO_TRY_VOID(r_.enter_nesting());
    r_.advance();
    bool first = true;
    for (;;) {
      TELVO_TRY(const bool more, r_.object_has_next_key(first));
      if (!more) break;
      TELVO_TRY_VOID(r_.read_string_view(scratch_));
      TELVO_TRY_VOID(r_.read_colon());
      TELVO_TRY_VOID(check_inner(r_.peek()));
    }
    TELVO_TRY_VOID(r_.end_object());
    r_.leave_nesting();
    return {};
  }

  JsonTextReader& r_;
  std::string scratch_;
};

}  // namespace

Result<void, ReadError> check_value(JsonTextReader& reader) {
  // Most values are valid: the skim accepts them in one tight pass; the walk call for call
  // gives the rest their verdict, error and position.
  if (reader.skim_value()) return {};
  ValueChecker checker(reader);
  return checker.check();
}

}  // namespace telvo::json
