// One HTTP exchange over libcurl: no redirect following, HTTP and HTTPS only, the body decoded (gzip,
// deflate) and handed on as it arrives.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "engine/http/errors.h"
#include "engine/http/message.h"

namespace pelmora::engine::http {

// Throws InvalidHeader unless every name is a token without blanks or ":" and every value is free of
// CR, LF and NUL and starts with no blank.
void check_headers(const Headers& headers);

class Stream;

// A client's connection cache: the open connections, TLS sessions and DNS entries that the next transfer
// reuses. Callers may come from several threads: the transfers of one Connection (and the reads of its open
// streams) take turns, one libcurl call at a time; different Connections are independent. A Connection may
// be destroyed while streams it opened are still open: they keep what they need.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends the request and returns once the response's status line and headers are in; the body is then
  // read through the stream, and nothing more is received than its reader asks for. Throws HttpError:
  // ConnectTimeout, or ConnectTimeout/ReadTimeout when the request's deadline passes before the head.
  Stream open(const Request& request);
  // Sends the request and reads the whole response (up to the request's byte bounds). Throws HttpError,
  // TooLarge (with the head and the body's start) when the body passes the request's body_limit.
  Response perform(const Request& request);

  struct Pool;

 private:
  std::shared_ptr<Pool> pool_;
};

// The body of one response, read as it arrives. Its calls may come from any thread, one at a time. Closing it
// (or destroying it) before the body's end drops its connection; a body read to its end leaves the
// connection for the next transfer. Bytes wait in the server's connection until they are read, so a reader
// that stops, or reads slowly, never holds more than the chunk it asked for.
class Stream {
 public:
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();

  // Status, reason, address and headers; the body is empty.
  const Response& head() const;
  // Up to `limit` (at least 1) decoded body bytes: as soon as any are there, or, with `fill`, once `limit`
  // bytes are there or the body ended. Empty at the end of the body, at max_bytes, and once the body passed
  // body_limit (too_large() then tells). The read time-out counts while this call waits; the deadline counts
  // from the request's start. Throws HttpError: ReadTimeout (also at the deadline), ContentDecoding, Other
  // for a transfer that broke; any failure closes the stream.
  std::string read(std::size_t limit, bool fill = false);
  // The rest of the body (up to the byte bounds), as read() with fill would give it piece by piece.
  std::string read_all();
  // Ends the transfer now; later reads give nothing. Never throws.
  void close() noexcept;

  bool ended() const;      // read() gives nothing more
  bool truncated() const;  // the body went on past max_bytes
  bool too_large() const;  // the body went on past body_limit (only its first body_limit bytes were read)

  struct Transfer;

 private:
  friend class Connection;
  Stream(std::shared_ptr<Connection::Pool> pool, std::unique_ptr<Transfer> transfer);
  std::shared_ptr<Connection::Pool> pool_;
  std::unique_ptr<Transfer> transfer_;
};

}  // namespace pelmora::engine::http
