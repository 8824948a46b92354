// One HTTP exchange over libcurl: no redirect following, no content decoding, HTTP and HTTPS only.
#pragma once

#include <memory>
#include <mutex>

#include "engine/http/errors.h"
#include "engine/http/message.h"

namespace pelmora::engine::http {

// Throws InvalidHeader unless every name is a token without blanks or ":" and every value is free of
// CR, LF and NUL and starts with no blank.
void check_headers(const Headers& headers);

// A client's connection cache: one libcurl handle whose open connections, TLS sessions and DNS entries
// the next transfer reuses. Transfers on one Connection run one at a time (callers may come from several
// threads); different Connections are independent.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends the request and reads the whole response (up to the request's byte bounds). Throws HttpError.
  Response perform(const Request& request);

 private:
  struct Handle;
  std::mutex mutex_;
  std::unique_ptr<Handle> handle_;
};

}  // namespace pelmora::engine::http
