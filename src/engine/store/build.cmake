# The store engine uses the system's SQLite (the copy Python's sqlite3 module loads), loaded at the first
# database (see sqlite_library.h): only its header is needed at build time. zlib is linked: the interpreter
# itself links it, so it costs nothing to load.
pkg_check_modules(SQLITE3 REQUIRED sqlite3)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
target_include_directories(pelmora_engine PUBLIC ${SQLITE3_INCLUDE_DIRS})
target_link_libraries(pelmora_engine PUBLIC PkgConfig::ZLIB)
