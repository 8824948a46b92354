// The catalogue parser: the title rules as module functions and CatalogParser, which turns the content
// site's pages into plain records. The rules and page readers run in the catalogue engine over the HTML
// engine's tree; this module gives their records Python values, and keeps the steps that work on records
// handed in (the series merge, the merge of content items) and the description parser's calls.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/catalog/pages.h"
#include "engine/catalog/rules.h"
#include "modules/definitions.h"
#include "modules/resources/lib/sources/providers/primary/catalog.h"
#include "modules/resources/lib/sources/providers/primary/policy.h"
#include "modules/resources/lib/sources/shared/html_face.h"
#include "modules/resources/lib/sources/shared/text_rules.h"
#include "py/call.h"
#include "py/error.h"
#include "py/instance.h"
#include "py/module.h"
#include "py/number.h"
#include "py/object.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::catalog {

namespace {

namespace cat = engine::catalog;
namespace html = engine::html;
namespace text_rules = shared::text;

constexpr const char* kModuleName = "resources.lib.sources.providers.primary.catalog";

// The catalogue engine's rules with this build's site and the add-on's text rules.
class ModuleRules final : public cat::SiteRules {
 public:
  // The site's addresses come from policy, while the two overrides send text cleaning and content
  // names to the shared text rules.
  ModuleRules() : cat::SiteRules(policy::site_rules()) {}
  std::string clean_text(std::string_view text) const override { return text_rules::clean_text(text); }
  std::string content_name(std::string_view text) const override { return text_rules::content_name(text); }
};
// Built on first use, which C++ guards against two threads at once, and kept for the rest of the
// process.
const ModuleRules& rules() {
  static const ModuleRules instance;
  return instance;
}

// Interned texts, by index into State::texts.
enum Key : Py_ssize_t {
  // body lists the texts in this same order. A name added to only one of the lists would shift the
  // meaning of each key after it.
  kName, kUrl, kAction, kThumb, kArt, kInfo, kQuality, kLanguage, kKind, kPoster, kTitle, kOriginalTitle, kYear,
  kEpisode, kMediatype, kSeason, kPlot, kGenre, kSortTitle, kIsLive, kChannelNumber, kItems, kCategories,
  kNextUrl, kPage, kContent, kGroups, kCatalogUrls, kIdentity, kGroup, kVariants, kIsVideo, kTvShowTitle,
  kTag, kDateAdded, kPlayers, kRelated, kContentParser, kOptions, kToDict, kParse, kTvShow, kEpisodeWord,
  kVideo, kDublado,
};

struct State {
  py::Ref texts;
  py::Ref content_module;  // the HTML face's owner
  py::Ref content_parser_type;
  py::Ref site_url;
  py::Ref vod_home;
  py::Ref tv_home;
  py::Ref parser_type;
  py::Ref entries_type;
  auto refs() {
    return std::tie(texts, content_module, content_parser_type, site_url, vod_home, tv_home, parser_type,
                    entries_type);
  }
};

State& state(PyObject* module) { return py::state_of<State>(module); }
// A borrowed pointer into the interned tuple, valid while the module's state holds that tuple.
PyObject* key(const State& state, Key which) { return PyTuple_GET_ITEM(state.texts.get(), which); }
const shared::content::HtmlFace& face(const State& state) {
  return shared::content::html_face(state.content_module.get());
}

// For dicts built in this module: PyDict_SetItem skips any __setitem__ of a subclass. Records
// handed in from outside go through set_item, which respects it.
void set(PyObject* dict, PyObject* name, PyObject* value) {
  if (PyDict_SetItem(dict, name, value) < 0) py::rethrow();
}
// Lets a freshly made value be passed in place: the dict takes its own reference before the
// temporary Ref lets go.
void set(PyObject* dict, PyObject* name, const py::Ref& value) { set(dict, name, value.get()); }
py::Ref text(std::string_view value) { return py::text_keeping_surrogates(value); }

// The value of an item key, or an empty Ref when the mapping has none (other errors pass).
py::Ref get(PyObject* mapping, PyObject* name) {
  // Only an exact dict takes the short way. A subclass may define __getitem__ or __missing__, so
  // it goes through PyObject_GetItem, which runs them.
  if (PyDict_CheckExact(mapping)) {
    PyObject* value = PyDict_GetItemWithError(mapping, name);
    // Null without an error set just means that the key is missing.
    if (!value && PyErr_Occurred()) py::rethrow();
    return value ? py::Ref::borrow(value) : py::Ref();
  }
  py::Ref value = py::Ref::steal(PyObject_GetItem(mapping, name));
  if (!value) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) py::rethrow();
    PyErr_Clear();
  }
  return value;
}
// For keys that must be there: a missing one raises KeyError, where get returns an empty Ref.
py::Ref item_of(PyObject* mapping, PyObject* name) { return py::Ref::check(PyObject_GetItem(mapping, name)); }
void set_item(PyObject* mapping, PyObject* name, PyObject* value) {
  if (PyObject_SetItem(mapping, name, value) < 0) py::rethrow();
}

// A Python integer of an ASCII decimal text of any length (int() refuses texts past its digit limit).
py::Ref integer(std::string_view digits) {
  // Any 18 digits fit in a long long, whose largest value has 19 digits. Longer texts are
  // therefore read in chunks of 18, with scale as the 10^18 that moves the value up by one chunk.
  constexpr std::size_t kChunk = 18;
  // The text must hold at least one digit, as stoll throws on an empty one.
  if (digits.size() <= kChunk) return py::integer(std::stoll(std::string(digits)));
  py::Ref value = py::integer(0);
  py::Ref scale = py::integer(1000000000000000000LL);
  // The odd-sized chunk comes first so that all later ones have 18 digits and share one scale. 20
  // digits are read as 2 and then 18, giving first * 10^18 + rest; 36 digits leave no remainder
  // and start with a full chunk.
  std::size_t first = digits.size() % kChunk;
  if (first == 0) first = kChunk;
  for (std::size_t pos = 0; pos < digits.size();) {
    std::size_t size = pos == 0 ? first : kChunk;
    py::Ref chunk = py::integer(std::stoll(std::string(digits.substr(pos, size))));
    py::Ref shift = pos == 0 ? py::integer(1) : scale;
    value = py::Ref::check(PyNumber_Multiply(value.get(), shift.get()));
    value = py::Ref::check(PyNumber_Add(value.get(), chunk.get()));
    pos += size;
  }
  return value;
}

// --- records ---

py::Ref info_dict(const State& state, const cat::TitleInfo& info) {
  // Year, episode and season are put in only when the title named them, so a missing number shows
  // as a missing key and not as None or zero.
  py::Ref dict = py::new_dict();
  py::Ref title = text(info.title);
  set(dict.get(), key(state, kTitle), title);
  set(dict.get(), key(state, kOriginalTitle), title);
  if (info.year) set(dict.get(), key(state, kYear), py::integer(*info.year));
  if (info.episode) set(dict.get(), key(state, kEpisode), py::integer(*info.episode));
  set(dict.get(), key(state, kMediatype), py::text(info.mediatype));
  if (info.season) set(dict.get(), key(state, kSeason), py::integer(*info.season));
  return dict;
}

py::Ref art_dict(const State& state, const std::string& thumb) {
  py::Ref art = py::new_dict();
  // An empty address gives an empty dict, so no thumb or poster without an address gets in. A real
  // one serves as both.
  if (!thumb.empty()) {
    py::Ref value = text(thumb);
    set(art.get(), key(state, kThumb), value);
    set(art.get(), key(state, kPoster), value);
  }
  return art;
}

py::Ref item_dict(const State& state, const cat::Item& item) {
  py::Ref dict = py::new_dict();
  set(dict.get(), key(state, kName), text(item.name));
  set(dict.get(), key(state, kUrl), text(item.url));
  set(dict.get(), key(state, kAction), text(item.action));
  set(dict.get(), key(state, kThumb), text(item.thumb));
  set(dict.get(), key(state, kArt), art_dict(state, item.thumb));
  // Kept in a variable because the steps below go on filling it after it was stored: dict and info
  // share the same object.
  py::Ref info = info_dict(state, item.info);
  set(dict.get(), key(state, kInfo), info);
  set(dict.get(), key(state, kQuality), text(item.quality));
  set(dict.get(), key(state, kLanguage), text(item.language));
  // A channel replaces the language and mediatype set above and returns early, so item.kind is not
  // used for it.
  if (item.channel) {
    set(dict.get(), key(state, kIsLive), Py_True);
    set(dict.get(), key(state, kKind), py::text("channel"));
    set(dict.get(), key(state, kLanguage), py::text("Ao vivo"));
    set(info.get(), key(state, kMediatype), key(state, kVideo));
    set(info.get(), key(state, kPlot), text(item.plot.value_or("")));
    py::Ref genre = py::new_list();
    py::append(genre.get(), py::text("TV ao vivo").get());
    set(info.get(), key(state, kGenre), genre);
    if (item.sorttitle) {
      // The channel number is stored only along with a sort title; a channel without a sort title
      // gets neither key.
      if (item.channel_number) set(dict.get(), key(state, kChannelNumber), py::integer(*item.channel_number));
      set(info.get(), key(state, kSortTitle), text(*item.sorttitle));
    }
    return dict;
  }
  if (!item.kind.empty()) set(dict.get(), key(state, kKind), py::text(item.kind));
  // Without a plot the key is left out here, whereas a channel always gets one.
  if (item.plot) set(info.get(), key(state, kPlot), text(*item.plot));
  return dict;
}

py::Ref item_list(const State& state, const std::vector<cat::Item>& items) {
  py::Ref list = py::new_list();
  for (const cat::Item& item : items) py::append(list.get(), item_dict(state, item).get());
  return list;
}

py::Ref text_list(const std::vector<std::string>& texts) {
  py::Ref list = py::new_list();
  for (const std::string& value : texts) py::append(list.get(), text(value).get());
  return list;
}

// --- documents ---

// The parsed document of content: a parsed document itself, else a new one of bytes or text.
py::Ref soup_of(const State& state, PyObject* content) {
  const auto& html_face = face(state);
  // The same object comes back, so a caller can parse once with soup and pass the result to the
  // other page readers without a second parse.
  if (html_face.is_document(content)) return py::Ref::borrow(content);
  return html_face.parse(content);
}

std::string base_text(PyObject* base) {
  // The engine needs text, so None is refused too; methods with an optional base pick their
  // fallback through base_or first.
  if (!PyUnicode_Check(base)) py::raise(PyExc_TypeError, "base must be a str");
  return py::utf8_keeping_surrogates(base);
}

PyObject* base_or(const py::Arguments& args, std::size_t index, const py::Ref& fallback) {
  // The result is borrowed, from the arguments or from the module's state, and is not to be
  // released.
  return args.given(index) ? args[index] : fallback.get();
}

// --- the title rules ---

const py::Signature allowed_link_signature("allowed_link", "value, base");
py::Ref allowed_link_function(PyObject*, const py::Arguments& args) {
  // The arguments go to the policy untouched, so it also decides about values that are not text.
  return policy::allowed_address(args[0], args[1]);
}

const py::Signature title_info_signature("title_info", "title");
py::Ref title_info_function(PyObject* module, const py::Arguments& args) {
  // The title goes through display_form first, unlike collection_title and content_sequence, which
  // accept only a str.
  return info_dict(state(module), cat::title_info(rules(), text_rules::display_form(args[0])));
}

// For the functions that need a real str. The message is worded like the one Python's re module
// gives for such an argument.
std::string title_text(PyObject* title) {
  if (!PyUnicode_Check(title)) py::raise(PyExc_TypeError, "expected string or bytes-like object");
  return py::utf8_keeping_surrogates(title);
}

const py::Signature collection_title_signature("collection_title", "title");
py::Ref collection_title_function(PyObject*, const py::Arguments& args) {
  return text(cat::collection_title(rules(), title_text(args[0])));
}

// Returns None, or a tuple of numbers, separators and part that can serve inside a dict key.
// Numbers become integers, so "01" and "1" compare equal in identity_key.
py::Ref sequence_of(std::string_view title) {
  auto run = cat::content_sequence(rules(), title);
  if (!run) return py::none();
  // PyTuple_SET_ITEM takes over the reference, hence the release() on each value. The slots start
  // as null, so the tuple can still be freed if a conversion throws halfway.
  py::Ref numbers = py::Ref::check(PyTuple_New(static_cast<Py_ssize_t>(run->numbers.size())));
  for (std::size_t k = 0; k < run->numbers.size(); ++k)
    PyTuple_SET_ITEM(numbers.get(), static_cast<Py_ssize_t>(k), integer(run->numbers[k]).release());
  py::Ref separators = py::Ref::check(PyTuple_New(static_cast<Py_ssize_t>(run->separators.size())));
  for (std::size_t k = 0; k < run->separators.size(); ++k)
    PyTuple_SET_ITEM(separators.get(), static_cast<Py_ssize_t>(k), text(run->separators[k]).release());
  py::Ref part = run->part ? integer(*run->part) : py::none();
  return py::tuple({numbers.get(), separators.get(), part.get()});
}

const py::Signature content_sequence_signature("content_sequence", "title");
py::Ref content_sequence_function(PyObject*, const py::Arguments& args) {
  return sequence_of(title_text(args[0]));
}

// --- the parser ---

struct Parser {};
using ParserInstance = py::Instance<Parser>;

const py::Signature init_signature("CatalogParser", "");
void init(ParserInstance& self, const py::Arguments&) {
  State& state = catalog::state(self.module);
  py::Ref parser = py::call(state.content_parser_type.get(), {state.site_url.get()});
  // The description parser is kept as a Python attribute and not in Parser, and content_items
  // reads it anew on each call, so a replaced content_parser takes effect at once.
  if (PyObject_SetAttr(self.object(), key(state, kContentParser), parser.get()) < 0) py::rethrow();
}

const py::Signature soup_signature("soup", "content");
py::Ref soup_method(ParserInstance& self, const py::Arguments& args) { return soup_of(state(self.module), args[0]); }

const py::Signature image_signature("image", "node, base");
py::Ref image_method(ParserInstance& self, const py::Arguments& args) {
  const State& state = catalog::state(self.module);
  // Answered before the lookup of the node, which would end in a TypeError for None.
  if (args[0] == Py_None) return py::text("");
  html::Node node = face(state).node(args[0]);
  if (!node) py::raise(PyExc_TypeError, "node must be a page element");
  return text(cat::image(rules(), node, base_text(args[1])));
}

const py::Signature item_signature("item", "title, url, thumb=, action=");
// The engine judges the title and address and fills the common fields; then the caller's own url,
// thumb and action objects replace what the engine put there.
py::Ref item_method(ParserInstance& self, const py::Arguments& args) {
  const State& state = catalog::state(self.module);
  std::string title = text_rules::display_form(args[0]);
  // The thumb and a given action are kept as they were passed; the engine only needs to know of an action.
  bool has_action = args.given(3) && py::truthy(args[3]);
  if (!PyUnicode_Check(args[1])) return py::none();  // the site-link rule refuses anything but text
  auto item = cat::make_item(rules(), title, py::utf8_keeping_surrogates(args[1]), {}, has_action ? "given" : "");
  // A title or address that the rules refuse gives None instead of an error.
  if (!item) return py::none();
  py::Ref dict = item_dict(state, *item);
  set(dict.get(), key(state, kUrl), args[1]);
  if (has_action) set(dict.get(), key(state, kAction), args[3]);
  // Replaces the thumb and art that were built from the empty thumb handed to the engine. A thumb
  // that is given but false is stored under "thumb" as it is and leaves the art empty.
  if (args.given(2)) {
    set(dict.get(), key(state, kThumb), args[2]);
    py::Ref art = py::new_dict();
    if (py::truthy(args[2])) {
      set(art.get(), key(state, kThumb), args[2]);
      set(art.get(), key(state, kPoster), args[2]);
    }
    set(dict.get(), key(state, kArt), art);
  }
  return dict;
}

const py::Signature categories_signature("categories", "content, base=");
py::Ref categories_method(ParserInstance& self, const py::Arguments& args) {
  const State& state = catalog::state(self.module);
  // The Ref keeps a freshly parsed document alive while the engine walks its nodes.
  py::Ref soup = soup_of(state, args[0]);
  return item_list(state, cat::categories(rules(), face(state).node(soup.get()), base_text(base_or(args, 1, state.vod_home))));
}

const py::Signature subcategories_signature("subcategories", "soup, base");
py::Ref subcategories_method(ParserInstance& self, const py::Arguments& args) {
  const State& state = catalog::state(self.module);
  py::Ref soup = soup_of(state, args[0]);
  return item_list(state, cat::subcategories(rules(), face(state).node(soup.get()), base_text(args[1])));
}

// --- the series merge ---

// The language parts of a merged text: split at " / ", empty parts dropped, repeats removed.
std::string merged_language(std::string_view first, std::string_view second) {
  // Joining before splitting also takes apart texts that are merges themselves: "A / B" and "B /
  // C" become A, B, B, C and end as "A / B / C".
  std::string whole = std::string(first) + " / " + std::string(second);
  std::vector<std::string> parts;
  std::size_t pos = 0;
  // pos equals the size when the text ends in a separator, as it does when second is empty. The
  // last part is then empty and is dropped.
  while (pos <= whole.size()) {
    std::size_t cut = whole.find(" / ", pos);
    std::string part = whole.substr(pos, cut == std::string::npos ? std::string::npos : cut - pos);
    if (!part.empty() && std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(part);
    if (cut == std::string::npos) break;
    // Three is the length of the separator " / ".
    pos = cut + 3;
  }
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += " / ";
    out += part;
  }
  return out;
}

std::string language_text(const State& state, PyObject* item) {
  py::Ref language = get(item, key(state, kLanguage));
  // An item without a language counts as an empty one, which merged_language drops.
  if (!language) return {};
  if (!PyUnicode_Check(language.get())) py::raise(PyExc_TypeError, "an item's language must be a str");
  return py::utf8_keeping_surrogates(language.get());
}

// Folds items of one series into the first of them, which is changed in place and keeps its
// position; later ones leave the result. A show, a film and the same show again give the show with
// both addresses, then the film.
py::Ref merge_series(const State& state, PyObject* items) {
  struct Group {
    py::Ref item;
    py::Ref urls;  // the group item's "catalog_urls"
    py::Ref seen;  // a set of the same addresses
  };
  py::Ref result = py::new_list();
  // A position and not a pointer, because the groups may move in memory as the vector grows.
  py::Ref index = py::new_dict();  // series key to position in groups
  std::vector<Group> groups;
  py::Ref iterator = py::Ref::check(PyObject_GetIter(items));
  // Appends the addresses not seen yet, keeping the order in which they first came, and updates
  // the set and the list together.
  auto add_urls = [&](Group& group, PyObject* urls) {
    py::Ref each = py::Ref::check(PyObject_GetIter(urls));
    while (py::Ref url = py::Ref::steal(PyIter_Next(each.get()))) {
      int known = PySet_Contains(group.seen.get(), url.get());
      if (known < 0) py::rethrow();
      if (known) continue;
      if (PySet_Add(group.seen.get(), url.get()) < 0) py::rethrow();
      py::append(group.urls.get(), url.get());
    }
    if (PyErr_Occurred()) py::rethrow();
  };
  while (py::Ref item = py::Ref::steal(PyIter_Next(iterator.get()))) {
    py::Ref info = get(item.get(), key(state, kInfo));
    py::Ref mediatype = info ? get(info.get(), key(state, kMediatype)) : py::Ref();
    // Anything that is not a series, including an item without info or mediatype, passes through
    // as the same object.
    if (!mediatype || !py::equal(mediatype.get(), key(state, kTvShow))) {
      py::append(result.get(), item.get());
      continue;
    }
    py::Ref name = item_of(item.get(), key(state, kName));
    py::Ref series = text(cat::collection_title(rules(), title_text(name.get())));
    // The normalized form only serves as the key; the shown name is the unnormalized series title
    // of the first item.
    py::Ref series_key = text(rules().normalized(py::utf8_keeping_surrogates(series.get())));
    PyObject* position = PyDict_GetItemWithError(index.get(), series_key.get());
    if (!position && PyErr_Occurred()) py::rethrow();
    if (!position) {
      set_item(item.get(), key(state, kName), series.get());
      // Only the title is changed in the info; originaltitle keeps what it held.
      set_item(info.get(), key(state, kTitle), series.get());
      Group group{item, py::new_list(), py::Ref::check(PySet_New(nullptr))};
      py::Ref own = get(item.get(), key(state, kCatalogUrls));
      // An item may already carry a list from an earlier merge. Copying it keeps later appends out
      // of the caller's list. An empty list, or a value that is not a list, falls back to the
      // item's own url.
      if (own && PyList_Check(own.get()) && PyList_GET_SIZE(own.get()) > 0) {
        // A copy of the list, repeats kept as the copy keeps them.
        group.urls = py::Ref::check(PyList_GetSlice(own.get(), 0, PyList_GET_SIZE(own.get())));
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(group.urls.get()); ++k)
          if (PySet_Add(group.seen.get(), PyList_GET_ITEM(group.urls.get(), k)) < 0) py::rethrow();
      } else {
        py::Ref url = item_of(item.get(), key(state, kUrl));
        py::append(group.urls.get(), url.get());
        if (PySet_Add(group.seen.get(), url.get()) < 0) py::rethrow();
      }
      // The item holds the same list object as the group, so addresses appended later show up in
      // the item without another store.
      set_item(item.get(), key(state, kCatalogUrls), group.urls.get());
      set(index.get(), series_key.get(), py::integer(static_cast<long long>(groups.size())));
      // The index stored above was the size before this push, so it points at this entry.
      groups.push_back(std::move(group));
      py::append(result.get(), item.get());
      continue;
    }
    Group& group = groups[static_cast<std::size_t>(py::to_long(position))];
    // The list a copy kept may hold repeats; the merge removes them, the first keeping its place.
    if (PySet_GET_SIZE(group.seen.get()) != PyList_GET_SIZE(group.urls.get())) {
      // The sizes differ only when the copied list had repeats: x, x, y has three entries and a
      // set of two. The list is rebuilt through add_urls as x, y.
      py::Ref urls = std::move(group.urls);
      group.urls = py::new_list();
      group.seen = py::Ref::check(PySet_New(nullptr));
      add_urls(group, urls.get());
      // The rebuilt list is a new object, so it has to be stored in the item again or later
      // appends would not reach it.
      set_item(group.item.get(), key(state, kCatalogUrls), group.urls.get());
    }
    py::Ref later = get(item.get(), key(state, kCatalogUrls));
    // A later item's list stands in for its url: the url itself is added only when the item has no
    // list at all.
    if (later) {
      add_urls(group, later.get());
    } else {
      py::Ref single = py::new_list();
      py::append(single.get(), item_of(item.get(), key(state, kUrl)).get());
      add_urls(group, single.get());
    }
    // The group's languages come first and the new item's follow, so the order is that of first
    // appearance.
    std::string language = merged_language(language_text(state, group.item.get()), language_text(state, item.get()));
    set_item(group.item.get(), key(state, kLanguage), text(language).get());
  }
  if (PyErr_Occurred()) py::rethrow();
  return result;
}

const py::Signature merge_series_signature("merge_series", "items");
py::Ref merge_series_method(ParserInstance& self, const py::Arguments& args) {
  return merge_series(state(self.module), args[0]);
}

// Shared by listings and by the related items of details. Series are merged within the page, so
// seasons listed one by one show up as a single item.
py::Ref listing_record(const State& state, PyObject* soup, std::string_view base) {
  cat::Listing listing = cat::listing(rules(), face(state).node(soup), base);
  py::Ref record = py::new_dict();
  set(record.get(), key(state, kTitle), text(listing.title));
  set(record.get(), key(state, kItems), merge_series(state, item_list(state, listing.items).get()));
  set(record.get(), key(state, kCategories), item_list(state, listing.categories));
  set(record.get(), key(state, kNextUrl), listing.next_url ? text(*listing.next_url) : py::none());
  set(record.get(), key(state, kPage), py::integer(listing.page));
  set(record.get(), key(state, kContent), py::text("videos"));
  return record;
}

const py::Signature listings_signature("listings", "content, base");
py::Ref listings_method(ParserInstance& self, const py::Arguments& args) {
  const State& state = catalog::state(self.module);
  py::Ref soup = soup_of(state, args[0]);
  return listing_record(state, soup.get(), base_text(args[1]));
}

const py::Signature channels_signature("channels", "content, base=");
py::Ref channels_method(ParserInstance& self, const py::Arguments& args) {
  const State& state = catalog::state(self.module);
  py::Ref soup = soup_of(state, args[0]);
  cat::Channels channels =
      cat::channels(rules(), face(state).node(soup.get()), base_text(base_or(args, 1, state.tv_home)));
  py::Ref record = py::new_dict();
  set(record.get(), key(state, kTitle), py::text("Canais de TV ao vivo"));
  set(record.get(), key(state, kItems), item_list(state, channels.items));
  set(record.get(), key(state, kCategories), py::new_list());
  py::Ref groups = py::new_dict();
  // A Python dict keeps insertion order, so the groups stay in the order the engine gave them.
  for (const auto& [name, urls] : channels.groups) set(groups.get(), text(name).get(), text_list(urls));
  set(record.get(), key(state, kGroups), groups);
  set(record.get(), key(state, kNextUrl), Py_None);
  set(record.get(), key(state, kContent), py::text("videos"));
  return record;
}

// --- title pages ---

py::Ref merge_content_items(const State& state, PyObject* items);

// Turns the entries that the description parser finds into playable items with their variants,
// then merges entries that name the same content. Entries whose address is not text or that the
// rules refuse are left out.
py::Ref content_items(const State& state, PyObject* self, PyObject* description, PyObject* base, PyObject* title,
                      PyObject* cover) {
  py::Ref items = py::new_list();
  std::string title_value = text_rules::display_form(title);
  cat::TitleInfo parent_info = cat::title_info(rules(), title_value);
  std::string cover_value = text_rules::display_form(cover);
  py::Ref parser = py::Ref::check(PyObject_GetAttr(self, key(state, kContentParser)));
  // The parser gets the caller's own objects; the text forms made above serve only the engine.
  py::Ref entries = py::call_method(parser.get(), "parse", {description, base, title});
  py::Ref iterator = py::Ref::check(PyObject_GetIter(entries.get()));
  // Worked out at the first episode and reused for the others. A title that is not a str therefore
  // raises only when there is an episode to name.
  std::optional<std::string> show_title;
  while (py::Ref entry = py::Ref::steal(PyIter_Next(iterator.get()))) {
    py::Ref name = py::attr(entry.get(), "name");
    py::Ref options = py::attr(entry.get(), "options");
    // The first option gives the item its address for now; the merge at the end sets it again once
    // the variants are in order.
    py::Ref first = py::Ref::check(PySequence_GetItem(options.get(), 0));
    py::Ref url = py::attr(first.get(), "url");
    if (!PyUnicode_Check(url.get())) continue;
    auto made = cat::make_item(rules(), text_rules::display_form(name.get()), py::utf8_keeping_surrogates(url.get()),
                               cover_value, "play");
    if (!made) continue;
    py::Ref group_object = py::attr(entry.get(), "group");
    std::string group = text_rules::display_form(group_object.get());
    if (group.empty()) group = "Conte\u00fado";
    cat::TitleInfo group_info = cat::title_info(rules(), group);
    // A season in the group's name wins over the one in the page title: group season 2 on a page
    // of season 1 gives 2. Without either there is none.
    std::optional<long long> season = group_info.season ? group_info.season : parent_info.season;
    py::Ref group_text = py::Ref();
    // Season groups get one spelling, such as "2ª Temporada" for season 2. The group is part of
    // the merge key, so differently written names of one season can meet there.
    if (season && rules().normalized(group).find("temporada") != std::string::npos) {
      group_text = text(std::to_string(*season) + "\u00aa Temporada");
    } else {
      group_text = py::truthy(group_object.get()) ? group_object : text(group);
    }
    // Built with the action "play"; the fields set next replace or add to what the engine knew.
    py::Ref item = item_dict(state, *made);
    set(item.get(), key(state, kUrl), url);
    set(item.get(), key(state, kIdentity), py::attr(entry.get(), "identity"));
    set(item.get(), key(state, kGroup), group_text);
    py::Ref variants = py::new_list();
    py::Ref each = py::Ref::check(PyObject_GetIter(options.get()));
    // Each option is turned into a plain record through its own to_dict, so the merge below can
    // work on variants by key.
    while (py::Ref option = py::Ref::steal(PyIter_Next(each.get())))
      py::append(variants.get(), py::call_method(option.get(), "to_dict").get());
    if (PyErr_Occurred()) py::rethrow();
    set(item.get(), key(state, kVariants), variants);
    set(item.get(), key(state, kIsVideo), Py_True);
    set(item.get(), key(state, kKind), py::text("content"));
    py::Ref info = item_of(item.get(), key(state, kInfo));
    set(info.get(), key(state, kMediatype), key(state, kVideo));
    // An episode number in the entry's name turns the item from a plain video into an episode with
    // a show title.
    if (made->info.episode) {
      set(item.get(), key(state, kKind), key(state, kEpisodeWord));
      set(info.get(), key(state, kMediatype), key(state, kEpisodeWord));
      if (!show_title) show_title = cat::collection_title(rules(), title_text(title));
      set(info.get(), key(state, kTvShowTitle), text(*show_title));
      // The season found for the group or page replaces one read from the entry's own name.
      if (season) {
        set(info.get(), key(state, kSeason), py::integer(*season));
      } else if (made->info.season) {
        // With no season from group or page, one read only from the entry's name is taken out
        // again. item_dict stored it under this same condition, so the key is there to delete.
        if (PyDict_DelItem(info.get(), key(state, kSeason)) < 0) py::rethrow();
      }
    }
    py::append(items.get(), item.get());
  }
  if (PyErr_Occurred()) py::rethrow();
  return merge_content_items(state, items.get());
}

const py::Signature content_items_signature("content_items", "description, base, title, cover");
py::Ref content_items_method(ParserInstance& self, const py::Arguments& args) {
  return content_items(state(self.module), self.object(), args[0], args[1], args[2], args[3]);
}

// The identity key of an item: its "identity", or ("sequence", season, run) when its name names a run.
py::Ref identity_key(const State& state, PyObject* item) {
  // Read before the name is looked at, so an item without an identity raises KeyError even when
  // its name supplies the key.
  py::Ref identity = item_of(item, key(state, kIdentity));
  py::Ref name = item_of(item, key(state, kName));
  py::Ref run = sequence_of(title_text(name.get()));
  if (run.is(Py_None)) return identity;
  py::Ref info = item_of(item, key(state, kInfo));
  py::Ref season = get(info.get(), key(state, kSeason));
  // With a run the key no longer depends on the identity, so two differently identified entries
  // for the same numbers meet in merge_content_items. A missing season counts as None and matches
  // only another missing one.
  return py::tuple({py::text("sequence").get(), season ? season.get() : Py_None, run.get()});
}

// The non-empty languages and the addresses of a list of variants.
void variant_sets(const State& state, PyObject* variants, PyObject* languages, PyObject* urls) {
  // The address is required in each variant, while a missing or empty language is just not
  // counted.
  py::Ref each = py::Ref::check(PyObject_GetIter(variants));
  while (py::Ref variant = py::Ref::steal(PyIter_Next(each.get()))) {
    if (py::Ref language = get(variant.get(), key(state, kLanguage)); language && py::truthy(language.get()))
      if (PySet_Add(languages, language.get()) < 0) py::rethrow();
    if (PySet_Add(urls, item_of(variant.get(), key(state, kUrl)).get()) < 0) py::rethrow();
  }
  if (PyErr_Occurred()) py::rethrow();
}

// Works in two passes: the first gathers variants under the first item of each key, the second
// removes repeats, puts them in order and sets the item's url and language to match. The items
// that were handed in are changed in place.
py::Ref merge_content_items(const State& state, PyObject* items) {
  py::Ref holders = py::new_dict();  // key to holder, in order of storing
  py::Ref iterator = py::Ref::check(PyObject_GetIter(items));
  while (py::Ref item = py::Ref::steal(PyIter_Next(iterator.get()))) {
    py::Ref identity = item_of(item.get(), key(state, kIdentity));
    py::Ref group = item_of(item.get(), key(state, kGroup));
    // The normalized group is used, so group names that differ only in what normalizing evens out
    // do not split an item.
    py::Ref group_key = text(text_rules::normalized(text_rules::key_form(group.get())));
    py::Ref merge_key = py::tuple({group_key.get(), identity_key(state, item.get()).get()});
    PyObject* previous = PyDict_GetItemWithError(holders.get(), merge_key.get());
    if (!previous && PyErr_Occurred()) py::rethrow();
    if (previous) {
      // The lookup gives a borrowed pointer, and the reads and comparisons below can run Python
      // code, so the item is held on to.
      py::Ref held = py::Ref::borrow(previous);
      py::Ref previous_identity = item_of(held.get(), key(state, kIdentity));
      // Two identities under one key come from names with the same run. They count as one content
      // if they share an address, or if both name languages and have none in common. Languages A
      // and B merge; A and A at different addresses stay apart.
      if (py::compare(identity.get(), previous_identity.get(), Py_NE)) {
        py::Ref previous_languages = py::Ref::check(PySet_New(nullptr));
        py::Ref previous_urls = py::Ref::check(PySet_New(nullptr));
        py::Ref current_languages = py::Ref::check(PySet_New(nullptr));
        py::Ref current_urls = py::Ref::check(PySet_New(nullptr));
        variant_sets(state, item_of(held.get(), key(state, kVariants)).get(), previous_languages.get(),
                     previous_urls.get());
        variant_sets(state, item_of(item.get(), key(state, kVariants)).get(), current_languages.get(),
                     current_urls.get());
        py::Ref shared_urls = py::Ref::check(PyNumber_And(previous_urls.get(), current_urls.get()));
        py::Ref shared_languages = py::Ref::check(PyNumber_And(previous_languages.get(), current_languages.get()));
        bool same_link = PySet_GET_SIZE(shared_urls.get()) > 0;
        bool complementary = PySet_GET_SIZE(previous_languages.get()) > 0 &&
                             PySet_GET_SIZE(current_languages.get()) > 0 && PySet_GET_SIZE(shared_languages.get()) == 0;
        // Items kept apart get the identity added to their key. The second lookup lets a third
        // item with that identity join the second one instead of starting another holder.
        if (!same_link && !complementary) merge_key = py::tuple({merge_key.get(), identity.get()});
        previous = PyDict_GetItemWithError(holders.get(), merge_key.get());
        if (!previous && PyErr_Occurred()) py::rethrow();
      }
    }
    if (!previous) {
      set(holders.get(), merge_key.get(), item.get());
      continue;
    }
    py::Ref held = py::Ref::borrow(previous);
    py::Ref held_variants = item_of(held.get(), key(state, kVariants));
    // Copied before appending: if both items held the same list, walking it while it grows would
    // not end.
    py::Ref extra = py::Ref::check(PySequence_List(item_of(item.get(), key(state, kVariants)).get()));
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(extra.get()); ++k) {
      // Called as a Python method, so the variants may be any object that has an append.
      py::call_method(held_variants.get(), "append", {PyList_GET_ITEM(extra.get(), k)});
    }
  }
  if (PyErr_Occurred()) py::rethrow();

  py::Ref result = py::new_list();
  PyObject* dict_key;
  PyObject* value;
  Py_ssize_t position = 0;
  // The holders are collected before any is worked on. PyDict_Next needs a dict that does not
  // change and gives borrowed pointers, while the loop below can run Python code.
  std::vector<py::Ref> holder_list;
  while (PyDict_Next(holders.get(), &position, &dict_key, &value)) holder_list.push_back(py::Ref::borrow(value));
  for (const py::Ref& holder : holder_list) {
    py::Ref variants = item_of(holder.get(), key(state, kVariants));
    py::Ref seen = py::Ref::check(PySet_New(nullptr));
    std::vector<py::Ref> dubbed, other;
    py::Ref each = py::Ref::check(PyObject_GetIter(variants.get()));
    while (py::Ref variant = py::Ref::steal(PyIter_Next(each.get()))) {
      py::Ref url = item_of(variant.get(), key(state, kUrl));
      int known = PySet_Contains(seen.get(), url.get());
      if (known < 0) py::rethrow();
      // The first variant of an address stays and later ones are dropped, even if they name
      // another language.
      if (known) continue;
      if (PySet_Add(seen.get(), url.get()) < 0) py::rethrow();
      py::Ref language = get(variant.get(), key(state, kLanguage));
      // Only an exact str equal to the interned text counts, so other language values go to the
      // second group unexamined.
      bool is_dubbed = language && PyUnicode_CheckExact(language.get()) && py::equal(language.get(), key(state, kDublado));
      (is_dubbed ? dubbed : other).push_back(variant);
    }
    if (PyErr_Occurred()) py::rethrow();
    // Dubbed variants come first and both groups keep their inner order: variants A, Dublado, B
    // become Dublado, A, B.
    py::Ref ordered = py::new_list();
    for (const auto* part : {&dubbed, &other})
      for (const py::Ref& variant : *part) py::append(ordered.get(), variant.get());
    set_item(holder.get(), key(state, kVariants), ordered.get());
    // Raised by hand because PyList_GET_ITEM, used next, checks no bounds. The text is the one
    // Python gives for a list index out of range.
    if (PyList_GET_SIZE(ordered.get()) == 0) py::raise(PyExc_IndexError, "list index out of range");
    // The first variant after ordering gives the item its address, so a dubbed one is preferred.
    set_item(holder.get(), key(state, kUrl), item_of(PyList_GET_ITEM(ordered.get(), 0), key(state, kUrl)).get());
    py::Ref languages = py::new_list();
    py::Ref language_seen = py::Ref::check(PySet_New(nullptr));
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(ordered.get()); ++k) {
      py::Ref language = get(PyList_GET_ITEM(ordered.get(), k), key(state, kLanguage));
      // Variants without a language stay in the list but add nothing to the joined text, so no
      // empty part appears between separators.
      if (!language || !py::truthy(language.get())) continue;
      int known = PySet_Contains(language_seen.get(), language.get());
      if (known < 0) py::rethrow();
      if (known) continue;
      if (PySet_Add(language_seen.get(), language.get()) < 0) py::rethrow();
      py::append(languages.get(), language.get());
    }
    py::Ref joined = py::Ref::check(PyUnicode_Join(py::text(" / ").get(), languages.get()));
    set_item(holder.get(), key(state, kLanguage), joined.get());
    py::append(result.get(), holder.get());
  }
  return result;
}

const py::Signature merge_content_items_signature("merge_content_items", "items");
py::Ref merge_content_items_method(ParserInstance& self, const py::Arguments& args) {
  return merge_content_items(state(self.module), args[0]);
}

const py::Signature details_signature("details", "content, base");
// Reads the page, builds the items from its description and only then fills the info, because
// plot, mediatype and poster depend on whether any items came out. The related listing is read
// last from the same document.
py::Ref details_method(ParserInstance& self, const py::Arguments& args) {
  const State& state = catalog::state(self.module);
  py::Ref soup = soup_of(state, args[0]);
  std::string base = base_text(args[1]);
  const auto& html_face = face(state);
  cat::TitlePage page = cat::title_page(rules(), html_face.node(soup.get()), base);
  // Refused before the description is parsed or any record is built.
  if (page.adult) py::raise(PyExc_ValueError, engine::site::kAdultContent);
  py::Ref title = text(page.title);
  py::Ref cover = text(page.cover);
  // The Python parser needs an element object, so the engine's node is wrapped together with the
  // document it belongs to. A page without a description hands on None.
  py::Ref description = page.description ? html_face.wrap(soup.get(), page.description) : py::none();
  py::Ref items = content_items(state, self.object(), description.get(), args[1], title.get(), cover.get());
  Py_ssize_t count = PyList_GET_SIZE(items.get());
  std::string plot;
  // The description's own text becomes the plot only when no items were found in it; in the other
  // cases the page's meta_plot is taken.
  if (page.description && count == 0) plot = rules().clean_text(page.description.get_text(" ", true));
  else plot = page.meta_plot;
  // With items, the count replaces either plot: three items give "3 opções disponíveis no
  // conteúdo."
  if (count > 0) plot = std::to_string(count) + " op\u00e7\u00f5es dispon\u00edveis no conte\u00fado.";
  py::Ref info = info_dict(state, cat::title_info(rules(), page.title));
  set(info.get(), key(state, kPlot), text(plot));
  py::Ref categories = text_list(page.categories);
  // The same list object is stored here and under the record's categories, so a change to one
  // would show in the other.
  if (!page.categories.empty()) set(info.get(), key(state, kGenre), categories);
  if (!page.tags.empty()) set(info.get(), key(state, kTag), text_list(page.tags));
  if (page.dateadded) set(info.get(), key(state, kDateAdded), text(*page.dateadded));
  if (page.live) {
    set(info.get(), key(state, kMediatype), key(state, kVideo));
    // A new list replaces the genre instead of changing it, which leaves the record's categories
    // as they were.
    py::Ref genre = py::new_list();
    py::append(genre.get(), py::text("TV ao vivo").get());
    set(info.get(), key(state, kGenre), genre);
  }
  std::string poster = page.cover;
  // Runs after the live step, so the items have the last word on the mediatype: a single episode
  // among them makes the page a tvshow, otherwise it is a video.
  if (count > 0) {
    bool episode = false;
    for (Py_ssize_t k = 0; k < count && !episode; ++k) {
      py::Ref item_info = get(PyList_GET_ITEM(items.get(), k), key(state, kInfo));
      py::Ref mediatype = item_info ? get(item_info.get(), key(state, kMediatype)) : py::Ref();
      episode = mediatype && py::equal(mediatype.get(), key(state, kEpisodeWord));
    }
    set(info.get(), key(state, kMediatype), key(state, episode ? kTvShow : kVideo));
    // With items, the description's first picture becomes the poster, while the thumb stays the
    // page's cover.
    if (html::Node image = cat::first_image(page.description)) poster = cat::image(rules(), image, base);
  }
  py::Ref record = py::new_dict();
  set(record.get(), key(state, kTitle), title);
  set(record.get(), key(state, kUrl), args[1]);
  set(record.get(), key(state, kInfo), info);
  set(record.get(), key(state, kThumb), cover);
  py::Ref art = py::new_dict();
  set(art.get(), key(state, kThumb), cover);
  set(art.get(), key(state, kPoster), poster.empty() ? cover : text(poster));
  set(record.get(), key(state, kArt), art);
  set(record.get(), key(state, kPlayers), text_list(page.players));
  set(record.get(), key(state, kItems), items);
  set(record.get(), key(state, kIsLive), py::boolean(page.live));
  set(record.get(), key(state, kCategories), categories);
  py::Ref related = listing_record(state, soup.get(), base);
  set(record.get(), key(state, kRelated), item_of(related.get(), key(state, kItems)));
  return record;
}

// --- search pages and search maps ---

const py::Signature search_sources_signature("search_sources", "content, base");
py::Ref search_sources_method(ParserInstance& self, const py::Arguments& args) {
  const State& state = catalog::state(self.module);
  py::Ref soup = soup_of(state, args[0]);
  return text_list(cat::search_sources(rules(), face(state).node(soup.get()), base_text(args[1])));
}

// The single way in for search maps: bytes are decoded by the engine's map_text, a str is taken as
// UTF-8, and anything else raises.
std::string map_of(PyObject* content) {
  if (PyBytes_Check(content)) {
    return cat::map_text(std::string_view(PyBytes_AS_STRING(content), static_cast<std::size_t>(PyBytes_GET_SIZE(content))));
  }
  if (PyUnicode_Check(content)) return py::utf8_keeping_surrogates(content);
  py::raise(PyExc_TypeError, "a search map must be bytes or str");
}

const py::Signature search_records_signature("search_records", "content");
py::Ref search_records_method(ParserInstance&, const py::Arguments& args) {
  std::string map = map_of(args[0]);
  // std::remove only moves the kept characters forward, so erase has to cut off the rest. This
  // happens before the scanner is built over the text.
  map.erase(std::remove(map.begin(), map.end(), '\0'), map.end());
  cat::MapScanner scanner(map);
  py::Ref records = py::new_list();
  while (auto record = scanner.next())
    py::append(records.get(), py::tuple({text(record->text).get(), text(record->href).get()}).get());
  return records;
}

// The lazy sequence of search_entries: the map is read at the first entry asked for.
struct Entries {
  // Held until the first entry is asked for; then its text moves into map and the object is
  // released.
  py::Ref content;
  std::string base;
  // The scanner is built over this text. It is declared first, so it is destroyed after the
  // scanner, and it is filled before the scanner exists and cleared only once that is gone.
  std::string map;
  std::optional<cat::MapScanner> scanner;
  std::unordered_set<std::string> seen;
  bool done = false;
  auto refs() { return std::tie(content); }
};

// An empty Ref without an error set ends the iteration, as Python's iterator protocol expects.
PyObject* entries_next(PyObject* self) {
  return py::guard([&]() -> py::Ref {
    auto& instance = py::Instance<Entries>::of(self);
    Entries& entries = instance.value;
    // Keeps a finished iterator finished. Without it the next call would find no scanner and try
    // to read the content, which has been released by then.
    if (entries.done) return {};
    if (!entries.scanner) {
      entries.map = map_of(entries.content.get());
      entries.content.reset();
      entries.scanner.emplace(entries.map);
    }
    while (auto record = entries.scanner->next()) {
      auto entry = cat::search_entry(rules(), *record, entries.base);
      // Records the rules refuse and addresses already given out are skipped, so one call may read
      // many records before it returns.
      if (!entry || !entries.seen.insert(entry->url).second) continue;
      return py::tuple({text(entry->title).get(), text(entry->url).get()});
    }
    entries.done = true;
    entries.scanner.reset();
    entries.map.clear();
    return {};
  });
}

const py::Signature search_entries_signature("search_entries", "content, base=");
py::Ref search_entries_method(ParserInstance& self, const py::Arguments& args) {
  const State& state = catalog::state(self.module);
  // map_of raises the same error, but only at the first entry; checking here reports it at the
  // call that passed the wrong value.
  if (!PyBytes_Check(args[0]) && !PyUnicode_Check(args[0])) py::raise(PyExc_TypeError, "a search map must be bytes or str");
  py::Ref object = py::new_instance<Entries>(state.entries_type.get());
  Entries& entries = py::Instance<Entries>::of(object.get()).value;
  entries.content = py::Ref::borrow(args[0]);
  // The base is copied into the iterator, and a base that is not a str raises here and not during
  // the iteration.
  entries.base = base_text(base_or(args, 1, state.vod_home));
  return object;
}

const py::Signature search_index_signature("search_index", "content, base=");
// Reads the whole map at once, with the same filter as search_entries, and returns full items
// instead of pairs of title and address.
py::Ref search_index_method(ParserInstance& self, const py::Arguments& args) {
  const State& state = catalog::state(self.module);
  std::string map = map_of(args[0]);
  std::string base = base_text(base_or(args, 1, state.vod_home));
  cat::MapScanner scanner(map);
  std::unordered_set<std::string> seen;
  std::vector<cat::Item> items;
  while (auto record = scanner.next()) {
    auto entry = cat::search_entry(rules(), *record, base);
    // The address is marked as seen before an item is made, so a later record with it is skipped
    // even if this one gives no item.
    if (!entry || !seen.insert(entry->url).second) continue;
    if (auto item = cat::make_item(rules(), entry->title, entry->url, {}, {}, true)) items.push_back(std::move(*item));
  }
  return item_list(state, items);
}

PyMethodDef parser_methods[] = {
    py::method<Parser, soup_signature, soup_method>("soup"),
    py::method<Parser, image_signature, image_method>("image"),
    py::method<Parser, item_signature, item_method>("item"),
    py::method<Parser, categories_signature, categories_method>("categories"),
    py::method<Parser, subcategories_signature, subcategories_method>("subcategories"),
    py::method<Parser, listings_signature, listings_method>("listings"),
    py::method<Parser, merge_series_signature, merge_series_method>("merge_series"),
    py::method<Parser, channels_signature, channels_method>("channels"),
    py::method<Parser, content_items_signature, content_items_method>("content_items"),
    py::method<Parser, merge_content_items_signature, merge_content_items_method>("merge_content_items"),
    py::method<Parser, details_signature, details_method>("details"),
    py::method<Parser, search_sources_signature, search_sources_method>("search_sources"),
    py::method<Parser, search_entries_signature, search_entries_method>("search_entries"),
    py::method<Parser, search_records_signature, search_records_method>("search_records"),
    py::method<Parser, search_index_signature, search_index_method>("search_index"),
    {},
};

PyMethodDef functions[] = {
    py::function<allowed_link_signature, allowed_link_function>("allowed_link"),
    py::function<title_info_signature, title_info_function>("title_info"),
    py::function<collection_title_signature, collection_title_function>("collection_title"),
    py::function<content_sequence_signature, content_sequence_function>("content_sequence"),
    {},
};

void body(py::ModuleBody<State>& module) {
  State& state = module.state;
  state.texts = py::interned_texts(
      {"name", "url", "action", "thumb", "art", "info", "quality", "language", "kind", "poster", "title",
       "originaltitle", "year", "episode", "mediatype", "season", "plot", "genre", "sorttitle", "is_live",
       "channel_number", "items", "categories", "next_url", "page", "content", "groups", "catalog_urls", "identity",
       "group", "variants", "is_video", "tvshowtitle", "tag", "dateadded", "players", "related", "content_parser",
       "options", "to_dict", "parse", "tvshow", "episode", "video", "Dublado"});
  // Level 3 climbs from this package past providers to sources, where shared lives.
  state.content_module = py::import_relative(module.module, 3, "shared", "content");
  state.content_parser_type = py::attr(state.content_module.get(), "ContentParser");
  module.add("ContentParser", state.content_parser_type);
  // These names are only offered to Python code that imports them from here. The methods above do
  // not read them back, so replacing one on the module does not change the parser.
  for (const char* name : {"clean_text", "content_name", "language_label"})
    module.add(name, py::import_relative(module.module, 3, "shared.text", name));
  for (const char* name : {"LIVE_PLAYER_PATH", "PLAYER_PATHS", "TV_HOME", "VOD_HOME", "is_adult", "normalized",
                           "site_url"})
    module.add(name, py::import_relative(module.module, 1, "policy", name));
  // Kept in the state as well, so init and the default bases work without looking the names up on
  // the module.
  state.site_url = py::import_relative(module.module, 1, "policy", "site_url");
  state.vod_home = py::import_relative(module.module, 1, "policy", "VOD_HOME");
  state.tv_home = py::import_relative(module.module, 1, "policy", "TV_HOME");
  module.add_functions(functions);
  // The type is kept only in the state and not added to the module's names. Creating one from
  // Python is refused, since an iterator without content set by search_entries would have nothing
  // to read.
  state.entries_type =
      py::iterator_spec<Entries>("resources.lib.sources.providers.primary.catalog._SearchEntries", &entries_next)
          .slot(Py_tp_new, reinterpret_cast<void*>(&py::refuse_new))
          .create(module.module);
  state.parser_type = module.add_type(
      "CatalogParser", py::TypeSpec<Parser>("resources.lib.sources.providers.primary.catalog.CatalogParser", true)
                           .slot(Py_tp_init, py::initializer<Parser, init_signature, init>())
                           .methods(parser_methods));
}

}  // namespace

// Stands outside the unnamed namespace so that other code can use the same rules instance, seen
// through its base type.
const cat::SiteRules& catalog_rules() { return rules(); }

PyModuleDef* definition() {
  static py::ModuleDefinition module = py::ModuleDefinition::make<State, body>(kModuleName);
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::catalog
