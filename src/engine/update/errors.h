// How the update engine fails: one error type whose kind the module layer maps to the exception its
// contract names (the update's refusal, the zip reader's bad-archive error, the XML reader's parse error,
// a file-system error).
#pragma once

#include <string>

#include "engine/error.h"

namespace pelmora::engine::update {

enum class Refusal {
  UnsafeEntry,          // "Unsafe archive entry"
  ExpandedTooLarge,     // "Expanded update exceeds size limit"
  InvalidPackage,       // "Invalid update package"
  ChecksumMismatch,     // "Update checksum mismatch"
  LinkedDirectory,      // "Linked addon directory cannot be updated"
  UnsupportedVersion,   // "Unsupported release version"
};

// The fixed English message of a refusal.
const char* message(Refusal refusal);

// The update refuses the package, the directory or a version.
class Refused : public Error {
 public:
  explicit Refused(Refusal refusal) : Error(message(refusal)), refusal_(refusal) {}
  Refusal refusal() const { return refusal_; }

 private:
  Refusal refusal_;
};

// The archive's data is damaged (CRC, short data, a corrupt stream) or it is no zip archive.
class BadArchive : public Error {
 public:
  using Error::Error;
};

// An XML document that is not well-formed; line is 1-based (0 when unknown).
class XmlError : public Error {
 public:
  XmlError(const std::string& message, int line) : Error(message), line_(line) {}
  int line() const { return line_; }

 private:
  int line_;
};

// A file-system call failed with errno number on path.
class FileError : public Error {
 public:
  FileError(int number, std::string path);
  int number() const { return number_; }
  const std::string& path() const { return path_; }

 private:
  int number_;
  std::string path_;
};

}  // namespace pelmora::engine::update
