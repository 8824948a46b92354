// libFuzzer target: any bytes open as an archive or fail as a bad archive, the entry checks accept or refuse
// every listing, and the entries that pass read within their declared sizes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/update/archive.h"
#include "engine/update/errors.h"
#include "engine/update/package.h"

namespace update = pelmora::engine::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    update::Archive archive(input);
    update::check_entries(archive.entries(), "plugin.video.pelmora");
    for (std::size_t index = 0; index < archive.entries().size(); ++index) {
      try {
        if (archive.read(index).size() != archive.entries()[index].size) __builtin_trap();
      } catch (const update::BadArchive&) {
      }
    }
  } catch (const update::BadArchive&) {
  } catch (const update::Refused&) {
  }
  return 0;
}
