// Starts tests/servers/fakeweb.py in standalone mode for the transfer tests and stops it again.
#pragma once

#include <string>

namespace pelmora::engine::http::testing {

struct FakeWebProcess {
  std::string proxy;      // "http://127.0.0.1:port"
  std::string ca_bundle;  // the test CA
  int closed_port = 0;    // a local port where nothing listens

  // Started once per test binary; it stops when the binary exits and so closes the server's input.
  static const FakeWebProcess& shared();
};

}  // namespace pelmora::engine::http::testing
