#include "provider_host/protocol/answer_stream.hpp"

#include <utility>

#include "core/json_write.hpp"
#include "core/utf16.hpp"

namespace telvo::provider_host {

namespace {

// Room of the text held: a full piece and the element that passes the mark, as a rule.
constexpr std::size_t kPieceRoom = kAnswerMemoryBytes + kAnswerPieceBytes + kAnswerPieceBytes / 2;

}  // namespace

Result<core::File, core::IoError> AnswerSpool::open_file() {
  auto file = core::open_anonymous_temporary_file(folder_);
  if (!file) report_held_in_memory(file.error());
  return file;
}

void AnswerSpool::report_held_in_memory(const core::IoError& error) {
  if (reported_.exchange(true)) return;
  core::report(diagnostics_, "TELVO provider: large answers are held in memory: no temporary file in " +
                                 core::path_utf8_lossy(folder_) + " takes them: " + error.to_string());
}

Result<void, core::IoError> SpooledAnswer::append(std::string_view text) {
  if (!file_refused_) {
    auto written = file_.write_all(text);
    if (written) {
      file_bytes_ += text.size();
      return {};
    }
    // What part of `text` reached the file is unknown: the file is read up to file_bytes_ only.
    file_refused_ = true;
    held_.append(text);
    return unexpected(std::move(written).error());
  }
  held_.append(text);
  return {};
}

AnswerWriter::AnswerWriter(AnswerSpool* spool) : spool_(spool) {
  // Room for the held part at once: a text that grows by doubling would pass the bound by half.
  // The same room holds each piece spooled after it.
  if (spool_ != nullptr) text_.reserve(kPieceRoom);
}

void AnswerWriter::settle() {
  if (spool_ == nullptr || held_whole_ || text_.size() < kAnswerMemoryBytes) return;
  if (!spooled_) {
    auto file = spool_->open_file();
    if (!file) {
      held_whole_ = true;
      return;
    }
    spooled_ = std::make_shared<SpooledAnswer>(std::move(*file));
  }
  if (auto appended = spooled_->append(text_); !appended) spool_->report_held_in_memory(appended.error());
  text_.clear();
}

DispatchOutcome AnswerWriter::finish() {
  if (!spooled_) return DispatchOutcome::response_text(std::move(text_));
  if (auto appended = spooled_->append(text_); !appended) spool_->report_held_in_memory(appended.error());
  text_.clear();
  return DispatchOutcome::spooled_response(std::move(spooled_));
}

void write_value_in_pieces(const json::Value& value, AnswerWriter& writer) {
  std::string& text = writer.text();
  switch (value.kind()) {
    case json::Kind::Array: {
      text.push_back('[');
      bool first = true;
      for (const json::Value& item : value.as_array()) {
        if (!first) text.push_back(',');
        first = false;
        write_value_in_pieces(item, writer);
        writer.settle();
      }
      text.push_back(']');
      break;
    }
    case json::Kind::Object: {
      text.push_back('{');
      bool first = true;
      for (const json::Member& member : value.as_object()) {
        if (!first) text.push_back(',');
        first = false;
        json::write_json_string(member.key, text);
        text.push_back(':');
        write_value_in_pieces(member.value, writer);
        writer.settle();
      }
      text.push_back('}');
      break;
    }
    default: json::write_json_value(value, text);
  }
}

DispatchOutcome written_out(DispatchOutcome outcome, AnswerSpool* spool) {
  if (outcome.kind != DispatchOutcome::Kind::Response || outcome.spooled || !outcome.payload_text.empty() ||
      json::compact_size_hint(outcome.payload) < kAnswerPieceBytes) {
    return outcome;
  }
  AnswerWriter writer(spool);
  write_value_in_pieces(outcome.payload, writer);
  return writer.finish();
}

}  // namespace telvo::provider_host
