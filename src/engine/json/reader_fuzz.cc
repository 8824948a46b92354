// Fuzz target: the reader on any bytes, under each set of options. Whatever it accepts, the writer writes
// back, and the written text must read again as the same events.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/reader.h"
#include "engine/json/writer.h"

namespace {

using namespace pelmora::engine;

// The events of text as one string, with the text written back into writer when one is given.
std::string events_of(std::string_view text, json::ReaderOptions options, json::Writer* writer) {
  json::Reader reader(text, options);
  json::Event event;
  std::string events;
  while (reader.next(event)) {
    events += static_cast<char>(event.token);
    switch (event.token) {
      case json::Token::BeginObject: if (writer) writer->begin_object(); break;
      case json::Token::EndObject: if (writer) writer->end_object(); break;
      case json::Token::BeginArray: if (writer) writer->begin_array(); break;
      case json::Token::EndArray: if (writer) writer->end_array(); break;
      case json::Token::Key: if (writer) writer->key(event.text); break;
      case json::Token::String: if (writer) writer->string(event.text); break;
      case json::Token::Integer: if (writer) writer->integer(event.text); break;
      case json::Token::Float: if (writer) writer->number(event.number); break;
      case json::Token::True: if (writer) writer->boolean(true); break;
      case json::Token::False: if (writer) writer->boolean(false); break;
      case json::Token::Null: if (writer) writer->null(); break;
    }
    if (event.token == json::Token::Key || event.token == json::Token::String) events.append(event.text);
    if (event.token == json::Token::Integer) events.append(event.text);
    events += '\0';
  }
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // With surrogates allowed in the text, a lone high surrogate may stand before a lone low one; escaped
  // as ASCII they would read back as one pair, as they do in Python, so that case is written raw only.
  struct Run {
    json::ReaderOptions options;
    bool ensure_ascii;
  };
  const std::vector<Run> runs = {
      {{}, true},
      {{}, false},
      {{.strict = false, .max_depth = 64}, true},
      {{.strict = false, .allow_surrogates = true}, false},
  };
  for (const Run& run : runs) {
    json::Writer writer({.ensure_ascii = run.ensure_ascii});
    std::string events;
    try {
      events = events_of(text, run.options, &writer);
    } catch (const Error&) {
      continue;
    }
    if (events_of(writer.text(), {.strict = false, .allow_surrogates = true}, nullptr) != events) {
      __builtin_trap();
    }
  }
  return 0;
}
