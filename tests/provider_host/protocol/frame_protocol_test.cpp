#include "provider_host/protocol/frame_protocol.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "core/file.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "platform/std_streams.hpp"
#include "provider_host/protocol/answer_stream.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::provider_host {
namespace {

std::string compact(const json::Value& v) { return json::to_compact_string(v); }

TEST(DecodeInboundFrameTest, AcceptsObjectAndArrayForms) {
  struct Case {
    std::string line;
    std::string id;
    std::string kind;
    std::string payload;
  };
  const Case cases[] = {
      {R"({"frameVersion":"0.1","frameId":"f1","kind":"handshake","payload":null})", "f1", "handshake", "null"},
      {R"({"kind":"request","frameId":"f2","frameVersion":"0.1","payload":{"contractVersion":"0.1","a":[1, 2]}})", "f2",
       "request", R"({"contractVersion":"0.1","a":[1, 2]})"},
      {R"({"frameVersion":"0.1","frameId":"f3","kind":"handshake"})", "f3", "handshake", "null"},
      {R"(["0.1","f4","handshake"])", "f4", "handshake", "null"},
      {R"(["0.1","f5","request",{"x":true}])", "f5", "request", ""},
      {" \t\r\n" R"(["0.1","f6","handshake"])" "   \r", "f6", "handshake", "null"},
      {R"({"frameVersion":"0.2","frameId":"","kind":"other"})", "", "other", "null"},
  };
  for (const Case& c : cases) {
    auto frame = decode_inbound_frame(c.line);
    ASSERT_TRUE(frame.has_value()) << c.line << ": " << frame.error().reason;
    EXPECT_EQ(frame->frame_id, c.id);
    EXPECT_EQ(frame->kind, c.kind);
    // A request holds its payload as text.
    EXPECT_EQ(frame->request ? frame->request->payload_text : compact(frame->payload), c.payload);
  }
}

TEST(DecodeInboundFrameTest, RefusesEveryBrokenRule) {
  std::string deep_ok = R"({"frameVersion":"0.1","frameId":"d","kind":"request","payload":)" +
                        std::string(126, '[') + std::string(126, ']') + "}";
  std::string too_deep = R"({"frameVersion":"0.1","frameId":"d","kind":"request","payload":)" +
                         std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_TRUE(decode_inbound_frame(deep_ok).has_value());
  const std::string invalid[] = {
      "",
      "   ",
      R"({"frameVersion":"0.1","frameId":"f","kind":"handshake","payload":null,"extra":1})",
      R"({"frameVersion":"0.1","frameId":"f","frameId":"g","kind":"handshake"})",
      R"({"frameVersion":"0.1","frameId":7,"kind":"handshake"})",
      R"({"frameVersion":"0.1","kind":"handshake"})",
      R"(["0.1","f"])",
      R"(["0.1","f","handshake",null,5])",
      R"({"frameVersion":"0.1","frameId":"f","kind":"handshake"}x)",
      R"("just a string")",
      "42",
      "null",
      "{\"frameVersion\":\"0.1\",\"frameId\":\"\xff\",\"kind\":\"handshake\"}",
      "\xEF\xBB\xBF[\"0.1\",\"f\",\"handshake\"]",
      too_deep,
  };
  for (const std::string& line : invalid) {
    EXPECT_FALSE(decode_inbound_frame(line).has_value()) << line;
  }
}

// Captures written lines.
class StringSink final : public FrameSink {
 public:
  Result<void, HostError> write_line(std::string_view line) override {
    lines.emplace_back(line);
    return {};
  }
  std::vector<std::string> lines;
};

TEST(FrameWriterTest, WritesTheFourMembersInOrderOnOneLine) {
  StringSink sink;
  FrameWriter writer(sink);
  auto payload = json::parse_json_value_text(R"({"b":1,"a":"x\ny"})");
  ASSERT_TRUE(payload.has_value());
  ASSERT_TRUE(writer.write_frame("id\"1", "response", *payload).has_value());
  ASSERT_TRUE(writer.write_frame("e", "event", json::Value()).has_value());
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_EQ(sink.lines[0],
            R"({"frameVersion":"0.1","frameId":"id\"1","kind":"response","payload":{"b":1,"a":"x\ny"}})" "\n");
  EXPECT_EQ(sink.lines[1], R"({"frameVersion":"0.1","frameId":"e","kind":"event","payload":null})" "\n");
}

// Counts the writes of several lines.
class BatchSink final : public FrameSink {
 public:
  Result<void, HostError> write_line(std::string_view line) override {
    writes.emplace_back(line);
    return {};
  }
  Result<void, HostError> write_lines(std::string_view lines) override { return write_line(lines); }
  std::vector<std::string> writes;
};

TEST(FrameWriterTest, HeldFramesGoOutTogetherOnFlushAndOnlyOnce) {
  BatchSink sink;
  FrameWriter writer(sink, true);
  ASSERT_TRUE(writer.flush().has_value());
  EXPECT_TRUE(sink.writes.empty()) << "nothing held, nothing written";
  ASSERT_TRUE(writer.write_frame("a", "response", json::Value(1u)).has_value());
  ASSERT_TRUE(writer.write_frame("b", "event", json::Value(2u)).has_value());
  EXPECT_TRUE(sink.writes.empty());
  ASSERT_TRUE(writer.flush().has_value());
  ASSERT_TRUE(writer.flush().has_value());
  ASSERT_EQ(sink.writes.size(), 1u);
  EXPECT_EQ(sink.writes[0], R"({"frameVersion":"0.1","frameId":"a","kind":"response","payload":1})" "\n"
                            R"({"frameVersion":"0.1","frameId":"b","kind":"event","payload":2})" "\n");
  // A sink without its own write_lines gets one line per call.
  StringSink lines;
  FrameWriter held(lines, true);
  ASSERT_TRUE(held.write_frame("a", "response", json::Value(1u)).has_value());
  ASSERT_TRUE(held.write_frame("b", "event", json::Value(2u)).has_value());
  ASSERT_TRUE(held.flush().has_value());
  ASSERT_EQ(lines.lines.size(), 2u);
  EXPECT_EQ(lines.lines[1], R"({"frameVersion":"0.1","frameId":"b","kind":"event","payload":2})" "\n");
}

// A payload given as text is written as the same value given as a tree would be, small or large,
// held or not, and after the frames held before it.
TEST(FrameWriterTest, PayloadTextGoesOutAsTheSameFrame) {
  const std::string large = R"({"tasks":")" + std::string(3u << 20, 'x') + R"("})";
  for (const std::string& text : {std::string(R"({"b":1,"a":"x\ny"})"), large}) {
    const json::Value tree = json::parse_json_value_text(text).value();
    for (bool held : {false, true}) {
      BatchSink as_tree;
      BatchSink as_text;
      FrameWriter tree_writer(as_tree, held);
      FrameWriter text_writer(as_text, held);
      for (FrameWriter* writer : {&tree_writer, &text_writer}) {
        ASSERT_TRUE(writer->write_frame("before", "event", json::Value(1u)).has_value());
      }
      ASSERT_TRUE(tree_writer.write_frame("id\"1", "response", tree).has_value());
      ASSERT_TRUE(text_writer.write_frame_text("id\"1", "response", text).has_value());
      ASSERT_TRUE(tree_writer.flush().has_value());
      ASSERT_TRUE(text_writer.flush().has_value());
      std::string tree_lines;
      std::string text_lines;
      for (const std::string& write : as_tree.writes) tree_lines += write;
      for (const std::string& write : as_text.writes) text_lines += write;
      EXPECT_EQ(text_lines, tree_lines) << "held " << held << ", " << text.size() << " bytes";
    }
  }
}

// Keeps where the middle part of each line written in parts lay.
class PartsSink final : public FrameSink {
 public:
  Result<void, HostError> write_line(std::string_view line) override {
    text.append(line);
    return {};
  }
  Result<void, HostError> write_line_parts(std::string_view head, std::string_view body,
                                           std::string_view tail) override {
    bodies.push_back(body.data());
    text.append(head).append(body).append(tail);
    return {};
  }
  std::vector<const char*> bodies;
  std::string text;
};

// What arrives at the far end of a pipe while `write` writes through a descriptor sink on it.
template <typename Write>
std::string through_pipe(Write&& write) {
  int fds[2];
  EXPECT_TRUE(::telvo::testing::make_pipe(fds));
  std::string received;
  std::thread reader([&] {
    std::vector<char> buffer(1 << 16);
    for (;;) {
      auto got = platform::read_some(fds[0], buffer.data(), buffer.size());
      if (!got.has_value() || *got == 0) break;
      received.append(buffer.data(), *got);
    }
  });
  FdFrameSink sink(fds[1]);
  FrameWriter writer(sink);
  auto written = write(writer);
  platform::close_fd(fds[1]);
  reader.join();
  platform::close_fd(fds[0]);
  EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().detail);
  return received;
}

// A large payload text reaches the sink where it lay (never moved to put the frame head in
// front), and a descriptor receives the same line as the frame written from the tree.
TEST(FrameWriterTest, LargePayloadTextIsWrittenInPlaceAroundItsHead) {
  const std::string text = R"({"tasks":")" + std::string(3u << 20, 'x') + R"("})";
  StringSink tree_sink;
  FrameWriter tree_writer(tree_sink);
  ASSERT_TRUE(tree_writer.write_frame("id\"1", "response", json::parse_json_value_text(text).value()).has_value());
  ASSERT_EQ(tree_sink.lines.size(), 1u);
  const std::string& expected = tree_sink.lines[0];

  for (bool held : {false, true}) {
    PartsSink sink;
    FrameWriter writer(sink, held);
    std::string payload = text;
    const char* where = payload.data();
    ASSERT_TRUE(writer.write_frame_text("id\"1", "response", std::move(payload)).has_value());
    ASSERT_TRUE(writer.flush().has_value());
    ASSERT_EQ(sink.bodies.size(), 1u);
    EXPECT_EQ(sink.bodies[0], where) << "held " << held;
    EXPECT_EQ(sink.text, expected) << "held " << held;
  }

  EXPECT_EQ(through_pipe([&](FrameWriter& writer) { return writer.write_frame_text("id\"1", "response", text); }),
            expected);
}

// A spooled answer's line is the line of the same text written whole, whether its text is in its
// file or held in memory (a file that refused it), and whether it goes to a pipe (on Linux moved
// from the file without a copy), to a regular file or to a sink that takes parts; a file that
// gives back less than its answer says ends the line with an error.
TEST(FrameWriterTest, SpooledAnswerLineIsTheLineOfItsTextWhereverItGoes) {
  ::telvo::testing::TempDir dir;
  std::string text = R"({"tasks":[)";
  for (int i = 0; text.size() < (5u << 20) + 12345; ++i) text += (i == 0 ? "" : ",") + std::to_string(i) + "0123456789";
  text += "]}";
  StringSink whole_sink;
  FrameWriter whole_writer(whole_sink);
  ASSERT_TRUE(whole_writer.write_frame_text("s", "response", text).has_value());
  const std::string expected = whole_sink.lines.at(0);
  int made = 0;
  // In a file of its own; with `held`, a file open for reading only refuses it and it is held.
  auto spooled = [&](bool held) {
    const std::filesystem::path file = dir / ("spool-" + std::to_string(made++));
    { (void)core::open_or_create_file(file).value(); }
    auto answer = std::make_unique<SpooledAnswer>(held ? core::open_regular_file(file).value()
                                                       : core::open_or_create_file(file).value());
    EXPECT_EQ(answer->append(text).has_value(), !held);
    EXPECT_EQ(answer->file_bytes(), held ? 0u : text.size());
    return answer;
  };
  auto to_pipe = [&](SpooledAnswer& answer) {
    return through_pipe([&](FrameWriter& writer) { return writer.write_frame_spooled("s", "response", answer); });
  };
  auto to_file = [&](SpooledAnswer& answer) {
    const std::filesystem::path file = dir / ("out-" + std::to_string(made++));
    {
      auto out = core::open_or_create_file(file).value();
      FdFrameSink sink(out.descriptor());
      FrameWriter writer(sink);
      EXPECT_TRUE(writer.write_frame_spooled("s", "response", answer).has_value());
    }
    auto read = core::open_regular_file(file).value();
    return core::read_up_to(read, 16u << 20).value();
  };
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held in memory" : "in its file");
    {
      auto answer = spooled(held);
      PartsSink sink;
      FrameWriter writer(sink);
      ASSERT_TRUE(writer.write_frame_spooled("s", "response", *answer).has_value());
      EXPECT_EQ(sink.text, expected);
    }
    {
      auto answer = spooled(held);
      EXPECT_EQ(to_pipe(*answer), expected);
    }
    {
      auto answer = spooled(held);
      EXPECT_EQ(to_file(*answer), expected);
    }
  }

  auto answer = spooled(false);
  {
    auto cut = core::open_or_create_file(dir / ("spool-" + std::to_string(made - 1)));
    if (!cut || !cut->truncate(1000)) GTEST_SKIP() << "the spool file cannot be cut short through a second handle here";
  }
  PartsSink parts;
  FrameWriter parts_writer(parts);
  const auto from_parts = parts_writer.write_frame_spooled("s", "response", *answer);
  ASSERT_FALSE(from_parts.has_value());
  EXPECT_NE(from_parts.error().detail.find("ended early"), std::string::npos) << from_parts.error().detail;
  auto out = core::open_or_create_file(dir / "cut-out").value();
  FdFrameSink sink(out.descriptor());
  FrameWriter writer(sink);
  const auto from_descriptor = writer.write_frame_spooled("s", "response", *answer);
  ASSERT_FALSE(from_descriptor.has_value());
  EXPECT_NE(from_descriptor.error().detail.find("ended early"), std::string::npos) << from_descriptor.error().detail;
}

TEST(ResponseBuildersTest, SuccessHeadIsTheResponseUpToItsValue) {
  for (std::string_view request_id : {"r1", "r\"\\\n\u00e9"}) {
    std::string text;
    write_success_response_head(request_id, text);
    text += R"({"a":[1]})";
    text += '}';
    EXPECT_EQ(text, compact(success_response(request_id, json::parse_json_value_text(R"({"a":[1]})").value())));
  }
}

TEST(ResponseBuildersTest, EnvelopeShapes) {
  EXPECT_EQ(compact(success_response("r1", json::Value(5u))),
            R"({"contractVersion":"0.1","requestId":"r1","ok":true,"value":5})");
  EXPECT_EQ(compact(error_response("r1", "c1", "telvo.provider.unknown_method", "errors.provider.unknownMethod",
                                   "validation")),
            R"({"contractVersion":"0.1","requestId":"r1","ok":false,"error":{"contractVersion":"0.1",)"
            R"("code":"telvo.provider.unknown_method","category":"validation",)"
            R"("messageKey":"errors.provider.unknownMethod","recoverable":true,"retryable":false,)"
            R"("correlationId":"c1"}})");
  auto with_params = error_response(
      "r", "c", "k", "m", "conflict",
      {EnvelopeParam{"zeta", core::ParamValue("t")}, EnvelopeParam{"alpha", core::ParamValue(2.0)},
       EnvelopeParam{"flag", core::ParamValue(true)}});
  EXPECT_EQ(compact(*with_params.get("error")->get("params")), R"({"zeta":"t","alpha":2.0,"flag":true})");
  EXPECT_EQ(with_params.get("error")->as_object().at_index(7).key, "params");
  EXPECT_EQ(compact(operation_response("r", "catalog.status", json::Value(true))),
            R"({"contractVersion":"0.1","requestId":"r","ok":true,"value":{"schemaVersion":"0.6",)"
            R"("operation":"catalog.status","result":true}})");
}

}  // namespace
}  // namespace telvo::provider_host
