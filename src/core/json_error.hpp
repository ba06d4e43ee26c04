// The error of reading JSON: a message and, for errors found in text, a position.
//
// Readers of JSON text report "{message} at line {line} column {column}"; readers of an already
// parsed value report the bare message. Line counts from 1 (1 + line feeds before the position);
// column counts bytes from 1 in that line, 0 when nothing of the line had been read.
#pragma once

#include <cstddef>
#include <string>

namespace telvo::json {

struct ReadError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  bool has_position = false;

  static ReadError at(std::string message, std::size_t line, std::size_t column) {
    return ReadError{std::move(message), line, column, true};
  }
  static ReadError plain(std::string message) { return ReadError{std::move(message), 0, 0, false}; }

  // The full text callers pass on: the message with " at line L column C" when positioned.
  std::string to_string() const {
    if (!has_position) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
  }

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

}  // namespace telvo::json
