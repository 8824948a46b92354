# The HTTP engine talks HTTP and HTTPS through libcurl, which it loads at its first transfer (see
# curl_library.h): only the headers are needed at build time.
pkg_check_modules(PELMORA_CURL REQUIRED libcurl)
target_include_directories(pelmora_engine PUBLIC ${PELMORA_CURL_INCLUDE_DIRS})
