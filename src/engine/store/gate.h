// The request gate: a cross-process lock over one SQLite file, which also refuses a repeat of the request
// that finished last within a time window. The holder keeps the database's write reservation (BEGIN
// IMMEDIATE) for the whole guarded work, so every other attempt, from another process or another
// interpreter of this one, fails at once and is refused. The file's one row remembers the last request that
// finished and when.
//
// Besides the plain rules the gate mends three faults:
// - a refused entrant holds a read lock for an instant; the holder's COMMIT, which needs the database to
//   itself, waits a short while for it instead of failing "database is locked" after a successful request;
// - a held gate that is destroyed without a finish closes its connection, which releases the reservation;
// - a gate file that SQLite reads as damaged (not a database, or malformed) is set aside as
//   "<file>.damaged" and a new one is started, one repairer at a time (under "<file>.repair"), instead of
//   failing every request.
//
// Threads: take_gate may run on any thread, with the interpreter lock released; a HeldGate belongs to one
// owner, used by one thread at a time. Failures are thrown: DatabaseError for SQLite's own errors,
// std::filesystem::filesystem_error for the folder and the repair's rename.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/store/database.h"

namespace pelmora::engine::store {

// What the gate needs of the platform, as one seam: the wall clock and the file system steps. Tests
// replace it to move time or to make a step fail; system_gate_platform() is the real one.
class GatePlatform {
 public:
  virtual ~GatePlatform();
  // Seconds since the Unix epoch, with fraction (the wall clock, as the recorded finishes are).
  virtual double now() const;
  // Creates folder and its missing parents; an existing folder is no error.
  virtual void create_directories(const std::string& folder) const;
  // Replaces to with from, as rename(2).
  virtual void rename(const std::string& from, const std::string& to) const;
};
const GatePlatform& system_gate_platform();

// The signature recorded for a request: the SHA-256 of its identity text, in lower-case hex digits.
std::string gate_signature(std::string_view request);

struct GateRequest {
  std::string folder;         // created when missing, in the file system's encoding
  std::string database_file;  // the gate file inside it
  std::string signature;      // gate_signature of the request
  double window = 0;          // seconds within which a repeat of the last finished request is refused
};

// A taken gate: the open connection inside its write transaction.
class HeldGate {
 public:
  HeldGate(std::unique_ptr<Database> connection, std::string signature, const GatePlatform& platform);
  // Without finish or abandon the connection closes, rolling back: the gate is free and nothing recorded.
  ~HeldGate();
  HeldGate(const HeldGate&) = delete;
  HeldGate& operator=(const HeldGate&) = delete;

  // Records the request as the last finished one, now, and commits. The connection is closed afterwards,
  // also when the commit fails.
  void finish();
  // Ends the hold without recording anything.
  void abandon();

 private:
  std::unique_ptr<Database> connection_;
  std::string signature_;
  const GatePlatform& platform_;
};

// Takes the gate for request: the held gate, or null when it is refused (held elsewhere, a repeat within
// the window, or a damaged file that another attempt is repairing). The platform must outlive the result.
std::unique_ptr<HeldGate> take_gate(const GateRequest& request,
                                    const GatePlatform& platform = system_gate_platform());

}  // namespace pelmora::engine::store
