// ContentParser: turns the description element of a title page into content entries whose options are
// the playable links of the description. A pipeline of three lazy stages: the token walk (_tokens)
// flattens the element's subtree into text, link, heading and break tokens in document order; _rows cuts
// the tokens into rows at the breaks; parse reads link-less rows as group headings and hands rows with
// links to _entry, which builds one ContentEntry per row (or per link of a split row).
//
// The stages call one another through the instance, so a subclass that replaces one of them is honoured;
// when none is replaced they run as C++ directly. The walk's rules are the content engine's
// (engine/content/description.h); this face adds what needs Python: the resolver, the instance's own tag
// sets and a replaced _tokens.
#include <algorithm>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/content/description.h"
#include "engine/form/form.h"
#include "engine/html/document.h"
#include "engine/http/errors.h"
#include "engine/http/url.h"
#include "engine/text/regex.h"
#include "engine/text/unicode.h"
#include "engine/text/utf8.h"
#include "modules/definitions.h"
#include "modules/resources/lib/sources/shared/html_face.h"
#include "modules/resources/lib/sources/shared/text_rules.h"
#include "py/call.h"
#include "py/instance.h"
#include "py/members.h"
#include "py/module.h"
#include "py/object.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::shared::content {

namespace {

namespace html = engine::html;
namespace rules = shared::text;

constexpr const char* kModuleName = "resources.lib.sources.shared.content";
// The longest cleaned text that may head a group.
constexpr std::size_t kMaxHeadingLength = 160;

// Interned texts, by index into State::texts.
enum Text : Py_ssize_t {
  kText, kLink, kHeading, kBreak, kUrl, kLabel, kUrlResolver, kBlockTags, kSkipTags, kTokens, kRows, kEntry,
};

struct State {
  HtmlFace face;
  py::Ref texts;
  py::Ref break_token;  // ("break", None), the one break handed out every time
  py::Ref block_tags;   // the class's own frozensets BLOCK_TAGS and SKIP_TAGS, of the engine's sets
  py::Ref skip_tags;
  py::Ref parser_type;
  py::Ref token_walk_type;
  py::Ref row_walk_type;
  py::Ref content_link;  // the records of .models, imported at the first entry
  py::Ref content_entry;
  auto refs() {
    return std::tuple_cat(face.refs(), std::tie(texts, break_token, block_tags, skip_tags, parser_type, token_walk_type,
                                                row_walk_type, content_link, content_entry));
  }
};

State& state(PyObject* module) { return py::state_of<State>(module); }
PyObject* text(const State& state, Text which) { return PyTuple_GET_ITEM(state.texts.get(), which); }

py::Ref pair(PyObject* first, PyObject* second) { return py::Ref::check(PyTuple_Pack(2, first, second)); }

// The (kind, value) of a token, as "for kind, value in tokens" unpacks it.
struct Token {
  py::Ref kind;
  py::Ref value;
};
Token unpack(PyObject* token) {
  if (PyTuple_CheckExact(token) && PyTuple_GET_SIZE(token) == 2)
    return {py::Ref::borrow(PyTuple_GET_ITEM(token, 0)), py::Ref::borrow(PyTuple_GET_ITEM(token, 1))};
  py::Ref items = py::Ref::check(PySequence_Tuple(token));
  Py_ssize_t size = PyTuple_GET_SIZE(items.get());
  if (size != 2) {
    if (size > 2) PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
    else PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", size);
    py::rethrow();
  }
  return {py::Ref::borrow(PyTuple_GET_ITEM(items.get(), 0)), py::Ref::borrow(PyTuple_GET_ITEM(items.get(), 1))};
}

// What self.name is: the class's own method (def), or a replacement (a subclass's method, an instance
// attribute) that is called through bound.
struct Stage {
  bool is_default;
  py::Ref bound;
};
Stage stage_of(PyObject* self, PyObject* name, const PyMethodDef& def) {
  py::Ref bound = py::Ref::check(PyObject_GetAttr(self, name));
  bool own = PyCFunction_Check(bound.get()) && PyCFunction_GET_FUNCTION(bound.get()) == def.ml_meth &&
             PyCFunction_GET_SELF(bound.get()) == self;
  return {own, std::move(bound)};
}

// --- the token walk ---

// The walks are generators to Python, and code they call (the resolver, a replaced stage) may call the
// same walk again: that call raises ValueError, as a running generator does, instead of moving the walk
// under the step in progress.
class Running {
 public:
  explicit Running(bool& running) : running_(running) {
    if (running) py::raise(PyExc_ValueError, "generator already executing");
    running = true;
  }
  ~Running() { running_ = false; }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  bool& running_;
};

struct TokenWalk {
  py::Ref parser;
  py::Ref base;
  py::Ref document;      // owns the tree of the walk
  py::Ref block_tags;    // self.BLOCK_TAGS and self.SKIP_TAGS, read when the walk starts
  py::Ref skip_tags;
  py::Ref root_text;     // a string node as the root: its one text token
  py::Ref child_walker;  // self._tokens when a subclass replaced it: each child is walked through it
  py::Ref child_tokens;  // the tokens of the child being walked through child_walker
  engine::content::DescriptionWalk tree_walk;
  html::Node child;  // the next child that child_walker walks, after a Children token
  bool running = false;
  auto refs() {
    return std::tie(parser, base, document, block_tags, skip_tags, root_text, child_walker, child_tokens);
  }
};

bool contains(const py::Ref& set, std::string_view name) {
  if (!set) py::raise(PyExc_ValueError, "the walk was cleared");
  py::Ref key = py::text_keeping_surrogates(name);
  int found = PySequence_Contains(set.get(), key.get());
  if (found < 0) py::rethrow();
  return found == 1;
}

// An "a" element's link token, or an empty Ref when it gives none.
py::Ref link_token(const State& state, const TokenWalk& walk, html::Node element) {
  py::Ref href = py::none();
  if (auto value = element.get("href")) href = py::text_keeping_surrogates(*value);
  py::Ref resolver = py::Ref::check(PyObject_GetAttr(walk.parser.get(), text(state, kUrlResolver)));
  py::Ref address;
  try {
    address = py::call(resolver.get(), {href.get(), walk.base.get()});
  } catch (const py::Error& error) {
    if (!error.matches(PyExc_ValueError)) throw;
    return {};  // a refused link is dropped
  }
  std::string label = rules::clean_text(engine::content::link_label(element));
  if (!py::compare(address.get(), walk.base.get(), Py_NE) || label.empty()) return {};
  py::Ref value = py::new_dict();
  if (PyDict_SetItem(value.get(), text(state, kUrl), address.get()) < 0 ||
      PyDict_SetItem(value.get(), text(state, kLabel), py::text_keeping_surrogates(label).get()) < 0)
    py::rethrow();
  return pair(text(state, kLink), value.get());
}

// The next token of the walk, or an empty Ref at its end.
py::Ref next_token(const State& state, TokenWalk& walk) {
  using Kind = engine::content::DescriptionToken::Kind;
  while (true) {
    if (walk.child_tokens) {
      if (Py_EnterRecursiveCall(" in ContentParser._tokens")) py::rethrow();
      py::Ref child_tokens = walk.child_tokens;
      py::Ref token = py::Ref::steal(PyIter_Next(child_tokens.get()));
      Py_LeaveRecursiveCall();
      if (token) return token;
      if (PyErr_Occurred()) py::rethrow();
      walk.child_tokens.reset();
      walk.child = walk.child.next_sibling();
    }
    if (walk.child) {
      py::Ref child = state.face.wrap(walk.document.get(), walk.child);
      py::Ref tokens = py::call(walk.child_walker.get(), {child.get(), walk.base.get()});
      walk.child_tokens = py::Ref::check(PyObject_GetIter(tokens.get()));
      continue;
    }
    std::optional<engine::content::DescriptionToken> token = walk.tree_walk.next();
    if (!token) return {};
    switch (token->kind) {
      case Kind::Text:
        return pair(text(state, kText), py::text_keeping_surrogates(token->node.string()).get());
      case Kind::Break:
        return state.break_token;
      case Kind::Heading: {
        std::string heading = rules::clean_text(engine::content::heading_text(token->node));
        return pair(text(state, kHeading), py::text_keeping_surrogates(heading).get());
      }
      case Kind::Link:
        if (py::Ref link = link_token(state, walk, token->node)) return link;
        continue;
      case Kind::Children:
        walk.child = token->node.first_child();
        continue;
    }
  }
}

// The walk of node for parser: an element or document walks its subtree, a string gives its text, a
// comment and any other value give nothing.
py::Ref start_walk(const State& state, PyObject* parser, PyObject* node, PyObject* base, py::Ref child_walker) {
  py::Ref object = py::new_instance<TokenWalk>(state.token_walk_type.get());
  TokenWalk& walk = py::Instance<TokenWalk>::of(object.get()).value;
  if (state.face.is_string(node)) {
    if (!state.face.is_comment(node)) {
      walk.root_text = pair(text(state, kText), py::Ref::check(PyObject_Str(node)).get());
    }
    return object;
  }
  PyObject* document = state.face.document_of(node);
  if (!document) return object;
  walk.parser = py::Ref::borrow(parser);
  walk.base = py::Ref::borrow(base);
  walk.document = py::Ref::borrow(document);
  walk.block_tags = py::Ref::check(PyObject_GetAttr(parser, text(state, kBlockTags)));
  walk.skip_tags = py::Ref::check(PyObject_GetAttr(parser, text(state, kSkipTags)));
  // The class's own sets are the engine's: names are tested in C++. Other sets are asked through Python;
  // the walk lives in place in its object, so the tests may refer to its members.
  engine::content::DescriptionWalk::Names names;
  if (!walk.block_tags.is(state.block_tags.get()) || !walk.skip_tags.is(state.skip_tags.get())) {
    names.is_block = [&walk](std::string_view name) { return contains(walk.block_tags, name); };
    names.is_skipped = [&walk](std::string_view name) { return contains(walk.skip_tags, name); };
  }
  bool hand_over = static_cast<bool>(child_walker);
  walk.child_walker = std::move(child_walker);
  walk.tree_walk = engine::content::DescriptionWalk(state.face.node(node), std::move(names), hand_over);
  return object;
}

PyObject* token_walk_next(PyObject* self) {
  return py::guard([&] {
    py::Ref held = py::Ref::borrow(self);
    auto& instance = py::Instance<TokenWalk>::of(self);
    Running running(instance.value.running);
    if (instance.value.root_text) {
      py::Ref token = std::move(instance.value.root_text);
      instance.value.root_text.reset();
      return token;
    }
    return next_token(state(instance.module), instance.value);
  });
}

// --- rows ---

struct RowWalk {
  // What the walk starts from at the first row, as a generator would: self._tokens(description, base).
  py::Ref parser;
  py::Ref description;
  py::Ref base;
  py::Ref tokens;  // an iterator of tokens: our own walk (read directly) or what a replaced _tokens gave
  py::Ref row;
  bool running = false;
  auto refs() { return std::tie(parser, description, base, tokens, row); }
};

// The tokens of node through self._tokens (ours or a replacement).
py::Ref tokens_of(const State& state, PyObject* self, PyObject* node, PyObject* base);

py::Ref take_token(const State& state, PyObject* tokens) {
  if (Py_TYPE(tokens) == reinterpret_cast<PyTypeObject*>(state.token_walk_type.get()))
    return py::Ref::steal(token_walk_next(tokens));
  return py::Ref::steal(PyIter_Next(tokens));
}

py::Ref next_row(const State& state, RowWalk& walk) {
  if (walk.parser) {
    py::Ref parser = std::move(walk.parser);
    walk.parser.reset();
    walk.tokens = tokens_of(state, parser.get(), walk.description.get(), walk.base.get());
    walk.description.reset();
    walk.base.reset();
  }
  while (walk.tokens) {
    py::Ref tokens = walk.tokens;
    py::Ref token = take_token(state, tokens.get());
    if (!token) {
      if (PyErr_Occurred()) py::rethrow();
      walk.tokens.reset();
      break;
    }
    if (token.is(state.break_token.get())) {
      if (walk.row) return std::move(walk.row);
      continue;
    }
    Token parts = unpack(token.get());
    if (py::equal(parts.kind.get(), text(state, kBreak))) {
      if (walk.row) return std::move(walk.row);
      continue;
    }
    if (!walk.row) walk.row = py::new_list();
    py::Ref item = PyTuple_CheckExact(token.get()) ? token : pair(parts.kind.get(), parts.value.get());
    py::append(walk.row.get(), item.get());
  }
  return std::move(walk.row);
}

PyObject* row_walk_next(PyObject* self) {
  return py::guard([&] {
    py::Ref held = py::Ref::borrow(self);
    auto& instance = py::Instance<RowWalk>::of(self);
    Running running(instance.value.running);
    return next_row(state(instance.module), instance.value);
  });
}

extern PyMethodDef parser_methods[];  // defined below; the stages look their own entries up in it

py::Ref start_rows(const State& state, PyObject* self, PyObject* description, PyObject* base) {
  py::Ref object = py::new_instance<RowWalk>(state.row_walk_type.get());
  RowWalk& walk = py::Instance<RowWalk>::of(object.get()).value;
  walk.parser = py::Ref::borrow(self);
  walk.description = py::Ref::borrow(description);
  walk.base = py::Ref::borrow(base);
  return object;
}

// --- entries ---

// What a row holds, in the words of the entry rules.
struct RowParts {
  std::vector<py::Ref> links;          // link values, in row order
  std::vector<std::string> before;     // text values in front of the first link
  std::vector<std::string> texts;      // every text value
  std::vector<py::Ref> headings;       // heading values
};

RowParts read_row(const State& state, PyObject* row) {
  RowParts parts;
  py::Ref items = py::Ref::check(PySequence_Fast(row, "a row must be a sequence of tokens"));
  // A list row is read in place, and the comparisons below may run code that changes it: its size is read
  // again at each step and each token is held while it is read.
  for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(items.get()); ++k) {
    py::Ref held = py::Ref::borrow(PySequence_Fast_GET_ITEM(items.get(), k));
    Token token = unpack(held.get());
    if (py::equal(token.kind.get(), text(state, kText))) {
      parts.texts.push_back(py::utf8_keeping_surrogates(token.value.get()));
      if (parts.links.empty()) parts.before.push_back(parts.texts.back());
    } else if (py::equal(token.kind.get(), text(state, kLink))) {
      parts.links.push_back(token.value);
    } else if (py::equal(token.kind.get(), text(state, kHeading))) {
      parts.headings.push_back(token.value);
    }
  }
  return parts;
}

// " ".join(texts), cleaned and stripped of the edge characters.
std::string row_text(const std::vector<std::string>& texts) {
  return std::string(rules::strip_edges(rules::clean_text(engine::text::join(texts, " "))));
}

py::Ref item(const State& state, PyObject* link, Text key) {
  return py::Ref::check(PyObject_GetItem(link, text(state, key)));
}


// The decoded path component of an address.
std::string decoded_path(PyObject* url) {
  try {
    return engine::form::unquote(engine::http::urlsplit(py::utf8_keeping_surrogates(url)).path);
  } catch (const engine::http::HttpError& error) {
    py::raise(PyExc_ValueError, error.what());
  }
}

// The name of an entry whose texts and first label only name options: the last path segment of the first
// link's address when it is an HTML page, else "Vídeo".
std::string name_from_address(PyObject* url) {
  static const engine::text::Regex hash_suffix(R"(_[a-f0-9]{8,}$)");
  std::string path = decoded_path(url);
  std::string_view segment = path;
  if (auto slash = segment.rfind('/'); slash != std::string_view::npos) segment.remove_prefix(slash + 1);
  if (!segment.ends_with(".html")) return "V\u00eddeo";
  std::string stem = hash_suffix.sub(segment.substr(0, segment.size() - 5), "");
  for (char& c : stem)
    if (c == '-') c = ' ';
  return rules::clean_text(stem);
}

void import_records(State& state, PyObject* module) {
  if (state.content_entry) return;
  state.content_link = py::import_relative(module, 1, "models", "ContentLink");
  state.content_entry = py::import_relative(module, 1, "models", "ContentEntry");
}

py::Ref build_entry(State& state, PyObject* module, PyObject* row, PyObject* group, PyObject* language,
                    PyObject* base) {
  RowParts parts = read_row(state, row);
  if (parts.links.empty()) py::raise(PyExc_ValueError, "a row without a link gives no entry");
  import_records(state, module);
  PyObject* first_link = parts.links.front().get();
  py::Ref first_label = item(state, first_link, kLabel);
  py::Ref first_url = item(state, first_link, kUrl);

  py::Ref name = py::text("");
  for (py::Ref candidate : {py::text_keeping_surrogates(row_text(parts.before)), first_label,
                            py::text_keeping_surrogates(row_text(parts.texts))}) {
    if (!rules::is_option_label(rules::key_form(candidate.get()))) {
      name = candidate;
      break;
    }
  }
  bool has_name = py::truthy(name.get());
  py::Ref identity =
      has_name ? py::text_keeping_surrogates(rules::normalized(rules::content_name(rules::display_form(name.get()))))
               : first_url;
  if (!has_name) name = py::text_keeping_surrogates(name_from_address(first_url.get()));

  py::Ref options = py::new_list();
  for (const py::Ref& link : parts.links) {
    py::Ref url = item(state, link.get(), kUrl);
    py::Ref label = item(state, link.get(), kLabel);
    std::string_view found = rules::language_label(rules::key_form(label.get()));
    if (found.empty()) found = rules::language_label(decoded_path(url.get()));
    py::Ref option_language = found.empty() ? py::Ref::borrow(language) : py::text(found);
    bool has_language = py::truthy(option_language.get());
    if (rules::is_option_label(rules::key_form(label.get())) && has_language) label = option_language;
    bool needs_title = rules::is_option_label(rules::key_form(label.get())) && !has_language;
    py::Ref option = py::call(state.content_link.get(), {url.get(), label.get(), option_language.get(), base,
                                                         py::boolean(needs_title).get()});
    py::append(options.get(), option.get());
  }
  std::string content = rules::content_name(rules::display_form(name.get()));
  py::Ref entry_name = content.empty() ? name : py::text_keeping_surrogates(content);
  return py::call(state.content_entry.get(), {entry_name.get(), identity.get(), group, options.get()});
}

// --- the parser ---

struct Parser {};
using ParserInstance = py::Instance<Parser>;

const py::Signature init_signature("ContentParser", "url_resolver");
void init(ParserInstance& self, const py::Arguments& args) {
  if (PyObject_SetAttr(self.object(), text(state(self.module), kUrlResolver), args[0]) < 0) py::rethrow();
}

const py::Signature tokens_signature("_tokens", "node, base");
py::Ref tokens_method(ParserInstance& self, const py::Arguments& args) {
  State& state = content::state(self.module);
  Stage walker = stage_of(self.object(), text(state, kTokens), parser_methods[0]);
  return start_walk(state, self.object(), args[0], args[1], walker.is_default ? py::Ref() : walker.bound);
}

const py::Signature rows_signature("_rows", "description, base");
py::Ref rows_method(ParserInstance& self, const py::Arguments& args) {
  return start_rows(state(self.module), self.object(), args[0], args[1]);
}

const py::Signature entry_signature("_entry", "row, group, language, base");
py::Ref entry_method(ParserInstance& self, const py::Arguments& args) {
  return build_entry(state(self.module), self.module, args[0], args[1], args[2], args[3]);
}

py::Ref parse(ParserInstance& self, const py::Arguments& args);
const py::Signature parse_signature("parse", "description, base, title");

PyMethodDef parser_methods[] = {
    py::method<Parser, tokens_signature, tokens_method>("_tokens"),
    py::method<Parser, rows_signature, rows_method>("_rows"),
    py::method<Parser, entry_signature, entry_method>("_entry"),
    py::method<Parser, parse_signature, parse>("parse"),
    {},
};

py::Ref tokens_of(const State& state, PyObject* self, PyObject* node, PyObject* base) {
  Stage tokens = stage_of(self, text(state, kTokens), parser_methods[0]);
  if (tokens.is_default) return start_walk(state, self, node, base, {});
  py::Ref result = py::call(tokens.bound.get(), {node, base});
  return py::Ref::check(PyObject_GetIter(result.get()));
}

py::Ref parse(ParserInstance& self, const py::Arguments& args) {
  PyObject* description = args[0];
  PyObject* base = args[1];
  py::Ref result = py::new_list();
  if (description == Py_None) return result;
  State& state = content::state(self.module);
  Stage rows_stage = stage_of(self.object(), text(state, kRows), parser_methods[1]);
  Stage entry_stage = stage_of(self.object(), text(state, kEntry), parser_methods[2]);
  auto entry = [&](PyObject* row, PyObject* group, PyObject* language) {
    py::Ref made = entry_stage.is_default ? build_entry(state, self.module, row, group, language, base)
                                          : py::call(entry_stage.bound.get(), {row, group, language, base});
    py::append(result.get(), made.get());
  };

  py::Ref group = py::text("");
  py::Ref default_language = py::text(rules::language_label(rules::key_form(args[2])));
  py::Ref current_language = default_language;
  py::Ref rows = rows_stage.is_default
                     ? start_rows(state, self.object(), description, base)
                     : py::Ref::check(PyObject_GetIter(py::call(rows_stage.bound.get(), {description, base}).get()));
  while (py::Ref row = py::Ref::steal(PyIter_Next(rows.get()))) {
    RowParts parts = read_row(state, row.get());
    if (parts.links.empty()) {
      std::string cleaned = rules::clean_text(engine::text::join(parts.texts, " "));
      if (cleaned.empty()) continue;
      std::string key = rules::normalized(cleaned);
      bool heads = false;
      for (const py::Ref& heading : parts.headings)
        heads = heads || rules::normalized(rules::key_form(heading.get())) == key;
      if (!heads || engine::text::length(cleaned) > kMaxHeadingLength) continue;
      std::string_view language = rules::language_label(cleaned);
      current_language = language.empty() ? default_language : py::text(language);
      if (!rules::is_option_label(cleaned)) group = py::text_keeping_surrogates(rules::content_name(cleaned));
      continue;
    }
    std::string prefix = row_text(parts.before);
    bool split = false;
    if (rules::is_option_label(prefix)) {
      std::vector<std::string> names;
      for (const py::Ref& link : parts.links) {
        std::string label = rules::key_form(item(state, link.get(), kLabel).get());
        if (rules::is_option_label(label)) continue;
        std::string name = rules::normalized(rules::content_name(label));
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
      }
      split = names.size() >= 2;
    }
    if (!split) {
      entry(row.get(), group.get(), current_language.get());
      continue;
    }
    for (const py::Ref& link : parts.links) {
      py::Ref single = py::Ref::check(PyList_New(1));
      PyList_SET_ITEM(single.get(), 0, pair(text(state, kLink), link.get()).release());
      entry(single.get(), group.get(), current_language.get());
    }
  }
  if (PyErr_Occurred()) py::rethrow();
  return result;
}

// --- the module ---

py::Ref frozen_set(std::span<const std::string_view> names) {
  py::Ref set = py::Ref::check(PyFrozenSet_New(nullptr));
  for (std::string_view name : names)
    if (PySet_Add(set.get(), py::text(name).get()) < 0) py::rethrow();
  return set;
}

// Walks are made by the parser only.
template <class T>
py::Ref make_iterator_type(PyObject* module, const char* name, PyObject* (*next)(PyObject*)) {
  return py::iterator_spec<T>(name, next).slot(Py_tp_new, reinterpret_cast<void*>(&py::refuse_new)).create(module);
}

void body(py::ModuleBody<State>& module) {
  State& state = module.state;
  state.texts = py::interned_texts({"text", "link", "heading", "break", "url", "label", "url_resolver", "BLOCK_TAGS",
                                    "SKIP_TAGS", "_tokens", "_rows", "_entry"});
  state.break_token = pair(text(state, kBreak), Py_None);
  state.block_tags = frozen_set(engine::content::kBlockNames);
  state.skip_tags = frozen_set(engine::content::kSkipNames);
  state.token_walk_type =
      make_iterator_type<TokenWalk>(module.module, "resources.lib.sources.shared.content._TokenWalk", &token_walk_next);
  state.row_walk_type =
      make_iterator_type<RowWalk>(module.module, "resources.lib.sources.shared.content._RowWalk", &row_walk_next);
  state.parser_type =
      module.add_type("ContentParser", py::TypeSpec<Parser>("resources.lib.sources.shared.content.ContentParser", true)
                                           .slot(Py_tp_init, py::initializer<Parser, init_signature, init>())
                                           .methods(parser_methods));
  if (PyObject_SetAttr(state.parser_type.get(), text(state, kBlockTags), state.block_tags.get()) < 0 ||
      PyObject_SetAttr(state.parser_type.get(), text(state, kSkipTags), state.skip_tags.get()) < 0)
    py::rethrow();
  state.face.create(module);
}

}  // namespace

const HtmlFace& html_face(PyObject* content_module) {
  if (!PyModule_Check(content_module) || PyModule_GetDef(content_module) != definition())
    py::raise(PyExc_TypeError, std::string("expected the module ") + kModuleName);
  return state(content_module).face;
}

PyModuleDef* definition() {
  static py::ModuleDefinition module = py::ModuleDefinition::make<State, body>(kModuleName);
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::shared::content
