// The reference of the request methods, docs/methods.md, read as its tests need it: one entry per
// method, under a "### `name`" heading, with its lines
//
//   - Call: <the rules its family binds it with>
//   - Served: <always | with ...>
//   | param | JSON type | presence | ... |      the table of its parameters (when it has any)
//   - `telvo.code` (`errors.key`): ...          its error codes, one a line, each with the
//                                               message key it answers with (or keys: "(`a` or `b`)")
//   Example (<configuration>), answers <ok | `code`[ or `code`...]>:
//
//       {"frameVersion":"0.1",...}              the request, a whole frame line
//
// and, among its other text, the sentence that names the examples to send before its own
// ("Send it after the `download.ingest` example.": a sentence with "after" or "first" and
// "example" whose code quotes name methods of the page).
//
// Pure text handling; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace telvo::testing {

struct MethodEntry {
  std::string name;
  std::string section;  // the "## " heading it is under
  int line = 0;         // of its heading, from 1
  std::string call;     // the text after "- Call: "
  std::string served;   // the text after "- Served: "
  // The rows of its parameter table, as cells, the header and rule left out.
  std::vector<std::vector<std::string>> params;
  // The codes of its lines that begin "- `": the text in the first code quotes.
  std::vector<std::string> errors;
  // For each of `errors`, the message keys its line gives in the parentheses after the code.
  std::vector<std::vector<std::string>> error_keys;
  std::string example_configuration;         // the text in the parentheses after "Example"
  bool example_answers_ok = false;           // "answers ok" (alone or with codes)
  std::vector<std::string> example_answers;  // the codes it may answer instead
  std::string example;                       // the request line
  // The methods whose examples go before this one, as its text names them, in its order.
  std::vector<std::string> example_after;
};

// The whole text of docs/methods.md below `source_dir`; empty when it cannot be read.
std::string read_methods_page(const std::string& source_dir);

// The entries of the page's text, in its order.
std::vector<MethodEntry> method_entries(std::string_view page);

// The texts in code quotes in `text`.
std::vector<std::string> code_quoted(std::string_view text);

}  // namespace telvo::testing
