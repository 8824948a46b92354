// libFuzzer target for the description parser: ContentParser.parse of resources.lib.sources.shared.content over
// a page parsed by _HtmlDocument. The parser works on Python objects, so the target embeds the interpreter, with
// the loader addon_core registered as a built-in module, and imports the module through the add-on's own import
// hook. One input is one description:
//   byte 0          how the description is handed over: bits 0-1 pick the node (the document, its first
//                   element, its first child of any kind, none); bit 2 picks a parser subclass that replaces
//                   _tokens and BLOCK_TAGS, so the walk goes through the instance for every child
//   up to "\n"      the page title (UTF-8)
//   the rest        the description's HTML
// The resolver accepts most links and refuses some with ValueError or an error derived from it. The errors
// that parse may raise by contract (ValueError, KeyError, TypeError) end an input quietly; any other exception,
// or an entry that breaks the contract, is a finding: its traceback is printed and the run aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "py/ref.h"

extern "C" PyObject* PyInit_addon_core();

namespace {

using pelmora::py::Ref;

constexpr const char* kPrelude = R"python(
import sys

sys.path.insert(0, ADDON_DIR)
import native_import

native_import.install()

from urllib.parse import urljoin

from resources.lib.sources.shared import content

BASE = "https://catalog.pelmora.example/titulo/pagina-do-titulo.html"
EXPECTED = (ValueError, KeyError, TypeError)


class Refused(ValueError):
    """A refusal of a kind derived from ValueError, which the walk drops like ValueError itself."""


def resolve(href, base):
    if href is None or href.startswith("#"):
        raise ValueError("Unsupported site link")
    if href.lower().startswith(("javascript:", "mailto:")):
        raise Refused("Unsupported site link")
    # An empty href gives base itself, which the walk drops; a broken host part raises ValueError.
    return urljoin(base, href)


class ReplacedStages(content.ContentParser):
    BLOCK_TAGS = content.ContentParser.BLOCK_TAGS | {"span", "td"}

    def _tokens(self, node, base):
        return super()._tokens(node, base)


PARSERS = (content.ContentParser(resolve), ReplacedStages(url_resolver=resolve))


def description(document, choice):
    if choice == 0:
        return document
    if choice == 3:
        return None
    for child in document.children:
        if choice == 2 or isinstance(child, content._HtmlElement):
            return child
    return document


def fuzz_one(data):
    mode = data[0] if data else 0
    title, _, markup = data[1:].partition(b"\n")
    parser = PARSERS[(mode >> 2) & 1]
    node = description(content._HtmlDocument(markup), mode & 3)
    try:
        entries = parser.parse(node, BASE, title.decode("utf-8", "replace"))
    except RecursionError:
        # The replaced _tokens walks every level of the tree through Python, as deep as the page nests.
        if parser is PARSERS[0]:
            raise
        return
    except EXPECTED:
        return
    assert type(entries) is list, entries
    for entry in entries:
        assert entry.options, entry
        assert isinstance(entry.name, str) and isinstance(entry.group, str), entry
        for option in entry.options:
            assert isinstance(option.url, str) and option.label and option.referer == BASE, option
            option.to_dict()
        repr(entry)
)python";

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "content_parse_fuzz: %s\n", what);
  PyErr_Print();
  std::fflush(stderr);
  std::abort();
}

void check(PyStatus status) {
  if (PyStatus_Exception(status)) Py_ExitStatusException(status);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (PyImport_AppendInittab("addon_core", &PyInit_addon_core) < 0) fail("cannot register addon_core");
  // Every Python object on the system allocator, so that AddressSanitizer sees their lifetimes too.
  PyPreConfig preconfig;
  PyPreConfig_InitIsolatedConfig(&preconfig);
  preconfig.allocator = PYMEM_ALLOCATOR_MALLOC;
  check(Py_PreInitialize(&preconfig));
  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  config.install_signal_handlers = 0;  // libFuzzer's handlers stay in place
  config.write_bytecode = 0;
  PyStatus status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  check(status);

  PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
  Ref addon_dir = Ref::steal(PyUnicode_FromString(PELMORA_FUZZ_ADDON_DIR));
  if (!addon_dir || PyDict_SetItemString(globals, "ADDON_DIR", addon_dir.get()) < 0) fail("cannot set ADDON_DIR");
  Ref code = Ref::steal(Py_CompileString(kPrelude, "content_parse_fuzz prelude", Py_file_input));
  Ref ran = code ? Ref::steal(PyEval_EvalCode(code.get(), globals, globals)) : Ref();
  if (!ran) fail("the prelude failed");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
  PyObject* fuzz_one = PyDict_GetItemString(globals, "fuzz_one");
  Ref input = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data), static_cast<Py_ssize_t>(size)));
  if (!fuzz_one || !input) fail("cannot start the input");
  Ref result = Ref::steal(PyObject_CallFunctionObjArgs(fuzz_one, input.get(), nullptr));
  if (!result) fail("unexpected exception");
  return 0;
}
