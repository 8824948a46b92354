// Failures of the HTTP engine. The kind tells the caller which member of the requests exception family
// it stands for; TooLarge keeps the head of the response so that a caller can still test its status.
#pragma once

#include <optional>
#include <string>

#include "engine/error.h"
#include "engine/http/message.h"

namespace pelmora::engine::http {

enum class ErrorKind {
  InvalidUrl,        // unparseable address, no host, bad percent escape
  MissingSchema,     // address without a scheme
  InvalidSchema,     // a scheme other than http and https
  InvalidHeader,     // CR, LF or NUL, a leading blank or a colon in a header
  ConnectError,      // refused, unreachable, name not resolved, a reply that is not HTTP
  ProxyError,        // the proxy could not be reached or refused the tunnel
  ConnectTimeout,    // the connection was not established in time
  ReadTimeout,       // the server sent nothing for the read time-out, or the deadline passed once connected
  SslError,          // TLS handshake or certificate verification failed
  TooManyRedirects,  // a redirect chain longer than allowed
  TooLarge,          // the body passed Request::body_limit
  ContentDecoding,   // a gzip or deflate body that cannot be decoded
  Other,             // a broken transfer or anything else
};

class HttpError : public Error {
 public:
  HttpError(ErrorKind kind, const std::string& message, std::optional<Response> head = std::nullopt);
  ~HttpError() override;
  ErrorKind kind() const { return kind_; }
  // For TooLarge: the status, headers and address of the response, with the body read so far.
  const std::optional<Response>& head() const { return head_; }

 private:
  ErrorKind kind_;
  std::optional<Response> head_;
};

}  // namespace pelmora::engine::http
