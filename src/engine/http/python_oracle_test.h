// Runs /usr/bin/python3 as the reference for behaviours the engine copies from Python's standard library.
#pragma once

#include <string>
#include <vector>

namespace pelmora::engine::http::testing {

// Runs `script` with the lines of `input` on its standard input; returns its output split into lines.
std::vector<std::string> run_python(const std::string& script, const std::vector<std::string>& input = {});

}  // namespace pelmora::engine::http::testing
