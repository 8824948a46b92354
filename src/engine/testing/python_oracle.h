// Test support: runs the system Python as the reference for behaviours the engines copy from Python and its
// standard library. Only the engines' tests link it (the build puts src/engine/testing/ into engine_tests).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelmora::engine::testing {

// What Python prints when it runs script with input as its standard input. Throws std::runtime_error when
// Python cannot be started or exits with an error.
std::string run_python(std::string_view script, std::string_view input = {});

// run_python with one input line per item (each ends in "\n"); the lines Python prints.
std::vector<std::string> python_lines(std::string_view script, const std::vector<std::string>& input = {});

// run_python for binary cases: the script may call read_records(), which gives the records (bytes) in order;
// the lines Python prints.
std::vector<std::string> python_records(std::string_view script, const std::vector<std::string>& records);

// The Python function f, defined by definition, applied to each input (decoded from UTF-8 with
// errors="replace"); its results encoded as UTF-8.
std::vector<std::string> python_map(std::string_view definition, const std::vector<std::string>& inputs);

// Lower-case hexadecimal digits of bytes, and back (what Python's bytes.hex and bytes.fromhex do).
std::string to_hex(std::string_view bytes);
std::string from_hex(std::string_view hex);

// The UTF-8 form of code point c.
std::string utf8(char32_t c);

}  // namespace pelmora::engine::testing
