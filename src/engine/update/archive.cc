#include "engine/update/archive.h"

#include <zip.h>

#include <mutex>

#include "engine/library.h"
#include "engine/update/errors.h"

namespace pelmora::engine::update {

namespace {

constexpr const char* kSoname = "libzip.so.4";

struct ZipLibrary {
  decltype(&::zip_source_buffer_create) source_buffer_create = nullptr;
  decltype(&::zip_source_free) source_free = nullptr;
  decltype(&::zip_open_from_source) open_from_source = nullptr;
  decltype(&::zip_discard) discard = nullptr;
  decltype(&::zip_get_num_entries) get_num_entries = nullptr;
  decltype(&::zip_stat_index) stat_index = nullptr;
  decltype(&::zip_file_get_external_attributes) file_get_external_attributes = nullptr;
  decltype(&::zip_fopen_index) fopen_index = nullptr;
  decltype(&::zip_fread) fread = nullptr;
  decltype(&::zip_fclose) fclose = nullptr;
  decltype(&::zip_file_get_error) file_get_error = nullptr;
  decltype(&::zip_get_error) get_error = nullptr;
  decltype(&::zip_error_init) error_init = nullptr;
  decltype(&::zip_error_fini) error_fini = nullptr;
  decltype(&::zip_error_strerror) error_strerror = nullptr;
  decltype(&::zip_error_code_zip) error_code_zip = nullptr;
};

ZipLibrary load() {
  ZipLibrary zip;
  void* library = load_library(kSoname);
  bind_symbol(library, kSoname, "zip_source_buffer_create", zip.source_buffer_create);
  bind_symbol(library, kSoname, "zip_source_free", zip.source_free);
  bind_symbol(library, kSoname, "zip_open_from_source", zip.open_from_source);
  bind_symbol(library, kSoname, "zip_discard", zip.discard);
  bind_symbol(library, kSoname, "zip_get_num_entries", zip.get_num_entries);
  bind_symbol(library, kSoname, "zip_stat_index", zip.stat_index);
  bind_symbol(library, kSoname, "zip_file_get_external_attributes", zip.file_get_external_attributes);
  bind_symbol(library, kSoname, "zip_fopen_index", zip.fopen_index);
  bind_symbol(library, kSoname, "zip_fread", zip.fread);
  bind_symbol(library, kSoname, "zip_fclose", zip.fclose);
  bind_symbol(library, kSoname, "zip_file_get_error", zip.file_get_error);
  bind_symbol(library, kSoname, "zip_get_error", zip.get_error);
  bind_symbol(library, kSoname, "zip_error_init", zip.error_init);
  bind_symbol(library, kSoname, "zip_error_fini", zip.error_fini);
  bind_symbol(library, kSoname, "zip_error_strerror", zip.error_strerror);
  bind_symbol(library, kSoname, "zip_error_code_zip", zip.error_code_zip);
  return zip;
}

const ZipLibrary& zip_library() {
  // A failed load is retried by the next archive (call_once runs again after an exception).
  static std::once_flag once;
  static ZipLibrary library;
  std::call_once(once, [] { library = load(); });
  return library;
}

[[noreturn]] void fail(const ZipLibrary& zip, zip_error_t* error) {
  std::string message = zip.error_strerror(error);
  throw BadArchive(message);
}

}  // namespace

struct Archive::Handle {
  zip_t* archive = nullptr;
};

Archive::Archive(std::string_view bytes) : handle_(new Handle) {
  const ZipLibrary& zip = zip_library();
  zip_error_t error;
  zip.error_init(&error);
  try {
    zip_source_t* source = zip.source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) fail(zip, &error);
    handle_->archive = zip.open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!handle_->archive) {
      zip.source_free(source);
      // libzip refuses a directory that names one entry twice: a repeated name, not damaged data.
      if (zip.error_code_zip(&error) == ZIP_ER_EXISTS) throw Refused(Refusal::UnsafeEntry);
      fail(zip, &error);
    }
    zip.error_fini(&error);
    zip_int64_t count = zip.get_num_entries(handle_->archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
      zip_stat_t stat;
      if (zip.stat_index(handle_->archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW, &stat) != 0)
        fail(zip, zip.get_error(handle_->archive));
      Entry entry;
      entry.name = (stat.valid & ZIP_STAT_NAME) && stat.name ? stat.name : "";
      entry.size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
      entry.method = (stat.valid & ZIP_STAT_COMP_METHOD) ? stat.comp_method : 0xffff;
      entry.encrypted = !(stat.valid & ZIP_STAT_ENCRYPTION_METHOD) || stat.encryption_method != ZIP_EM_NONE;
      zip_uint8_t system = 0;
      zip_uint32_t external = 0;
      if (zip.file_get_external_attributes(handle_->archive, static_cast<zip_uint64_t>(index), 0, &system, &external) != 0)
        fail(zip, zip.get_error(handle_->archive));
      entry.external = external;
      entries_.push_back(std::move(entry));
    }
  } catch (...) {
    zip.error_fini(&error);
    if (handle_->archive) zip.discard(handle_->archive);
    delete handle_;
    throw;
  }
}

Archive::~Archive() {
  zip_library().discard(handle_->archive);
  delete handle_;
}

std::string Archive::read(std::size_t index) const {
  const ZipLibrary& zip = zip_library();
  const Entry& entry = entries_.at(index);
  zip_file_t* file = zip.fopen_index(handle_->archive, index, 0);
  if (!file) fail(zip, zip.get_error(handle_->archive));
  std::string data;
  std::string chunk(65536, '\0');
  try {
    while (true) {
      // One byte past the declared size is asked for, so that data longer than declared is told.
      std::uint64_t left = entry.size + 1 - data.size();
      zip_int64_t count = zip.fread(file, chunk.data(), std::min<std::uint64_t>(left, chunk.size()));
      if (count < 0) fail(zip, zip.file_get_error(file));
      if (count == 0) break;
      data.append(chunk.data(), static_cast<std::size_t>(count));
      if (data.size() > entry.size) throw BadArchive("entry data longer than its declared size");
    }
    if (data.size() != entry.size) throw BadArchive("entry data shorter than its declared size");
  } catch (...) {
    zip.fclose(file);
    throw;
  }
  if (zip.fclose(file) != 0) throw BadArchive("entry data damaged");
  return data;
}

}  // namespace pelmora::engine::update
