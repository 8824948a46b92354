# The store engine links the system's SQLite (the copy Python's sqlite3 module loads) and zlib, dynamically.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
target_link_libraries(pelmora_engine PUBLIC PkgConfig::SQLITE3 PkgConfig::ZLIB)
