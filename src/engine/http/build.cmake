# The HTTP engine talks HTTP and HTTPS through libcurl.
pkg_check_modules(PELMORA_CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(pelmora_engine PUBLIC PkgConfig::PELMORA_CURL)
