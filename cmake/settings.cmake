# Build settings baked into the add-on. The outside addresses default to placeholders under the reserved
# .example domain; a release build sets the real ones.
set(PELMORA_ADDON_ID "plugin.video.pelmora")
set(PELMORA_VERSION "${PROJECT_VERSION}")

# One identifier per build: it names the native folder (so a self-updated add-on loads its new binary) and
# keys the modules' registered instances in sys.
if(NOT PELMORA_BUILD_ID)
  string(RANDOM LENGTH 10 ALPHABET "0123456789abcdef" _pelmora_random)
  set(PELMORA_BUILD_ID "${_pelmora_random}" CACHE STRING "Identifier of this build")
endif()
set(PELMORA_NATIVE_DIR "${PELMORA_VERSION}-${PELMORA_BUILD_ID}")

# The add-on repository that the self-update reads (its index and its package folder).
set(PELMORA_REPOSITORY_INFO_URL "https://repository.pelmora.example/addons.xml" CACHE STRING "Add-on repository index")
set(PELMORA_REPOSITORY_CHECKSUM_URL "https://repository.pelmora.example/addons.xml.md5" CACHE STRING
    "Add-on repository index checksum")
set(PELMORA_REPOSITORY_DATADIR_URL "https://repository.pelmora.example/zips/" CACHE STRING "Add-on package folder")
# The platform the native module is built for, as Kodi's addon.xml names platforms.
set(PELMORA_PLATFORM "linux" CACHE STRING "Kodi platform of this build")

# The content site's two base addresses ("https://", a bare host, "/"), read by the provider's configuration.
set(PELMORA_SITE_CATALOG_URL "https://catalog.pelmora.example/" CACHE STRING "Content site catalogue base address")
set(PELMORA_SITE_LIVE_URL "https://live.pelmora.example/" CACHE STRING "Content site live-TV base address")
# The notice document fetched once per visit of the root menu (empty: no notice check).
set(PELMORA_NOTICE_URL "https://notice.pelmora.example/notice.json" CACHE STRING "Notice document address")
# The online-visitor counter: its ping endpoint and the add-on's site id there (empty id: no pings).
set(PELMORA_COUNTER_PING_URL "https://counter.pelmora.example/pingjs/" CACHE STRING "Visitor counter ping address")
set(PELMORA_COUNTER_SITE_ID "pelmora001" CACHE STRING "Site id at the visitor counter")
# The community invitation offered by the community dialog.
set(PELMORA_COMMUNITY_URL "https://community.pelmora.example/invite" CACHE STRING "Community invitation address")
