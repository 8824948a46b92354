#include "engine/update/errors.h"

#include <cstring>

namespace pelmora::engine::update {

const char* message(Refusal refusal) {
  switch (refusal) {
    case Refusal::UnsafeEntry: return "Unsafe archive entry";
    case Refusal::ExpandedTooLarge: return "Expanded update exceeds size limit";
    case Refusal::InvalidPackage: return "Invalid update package";
    case Refusal::ChecksumMismatch: return "Update checksum mismatch";
    case Refusal::LinkedDirectory: return "Linked addon directory cannot be updated";
    case Refusal::UnsupportedVersion: return "Unsupported release version";
  }
  return "Invalid update package";
}

FileError::FileError(int number, std::string path)
    : Error(std::strerror(number)), number_(number), path_(std::move(path)) {}

}  // namespace pelmora::engine::update
