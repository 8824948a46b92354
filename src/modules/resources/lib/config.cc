// The add-on's fixed configuration: limits, add-on ids, home-window property keys, intervals and the outside
// addresses of this deployment (build settings, see cmake/settings.cmake). Readers look the names up.
#include "build_info.h"
#include "modules/definitions.h"
#include "py/call.h"
#include "py/module.h"
#include "py/number.h"
#include "py/text.h"

namespace pelmora::modules::resources::lib::config {

namespace {

using py::integer;
using py::real;
py::Ref pair(const py::Ref& first, const py::Ref& second) { return py::tuple({first.get(), second.get()}); }

void body(py::ModuleBody<py::NoState>& module) {
  module.add("MAX_CONTENT_HOPS", integer(32));
  module.add("ACTION_REPEAT_INTERVAL", real(1.0));
  module.add("ADDON_ID", py::text(PELMORA_ADDON_ID));
  module.add("FFMPEG_ADDON_ID", py::text("inputstream.ffmpegdirect"));
  module.add("NATIVE_INPUTSTREAM_ID", py::text("inputstream.ffmpeg"));
  module.add("FFMPEG_VOD_OPEN_MODE", py::text("ffmpeg"));
  module.add("FFMPEG_LIVE_OPEN_MODE", py::text("ffmpeg"));
  module.add("NOTICE_URL", py::text(PELMORA_NOTICE_URL));
  module.add("WHOS_COUNTER_ID", py::text(PELMORA_COUNTER_SITE_ID));
  module.add("WHOS_PING_URL", py::text(PELMORA_COUNTER_PING_URL));
  module.add("PRESENCE_COUNT_PROPERTY", py::text("Pelmora.OnlineCount"));
  module.add("PRESENCE_INTERVAL", integer(60));
  module.add("PRESENCE_POLL_INTERVAL", integer(5));
  module.add("PRESENCE_WINDOW_PROPERTY", py::text("Pelmora.PlaybackUrl"));
  module.add("STARTUP_TIMEOUT", pair(real(1.5), integer(2)));
  module.add("NOTICE_MAX_BYTES", integer(65536));
  module.add("NOTICE_SESSION_PROPERTY", py::text("Pelmora.NoticeChecked"));
  module.add("UPDATE_SESSION_PROPERTY", py::text("Pelmora.UpdateRunning"));
  module.add("UPDATE_CHECKED_PROPERTY", py::text("Pelmora.UpdateChecked"));
  module.add("UPDATE_REFRESH_TIMEOUT", integer(120));
  module.add("UPDATE_UI_TIMEOUT", integer(10));
  module.add("UPDATE_POLL_INTERVAL", real(0.2));
  module.add("COMMUNITY_LINKS",
             py::tuple({pair(py::text("Telegram"), py::text(PELMORA_COMMUNITY_URL)).get()}));
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module = py::ModuleDefinition::make<py::NoState, body>("resources.lib.config");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::config
