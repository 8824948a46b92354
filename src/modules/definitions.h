// Every module of the add-on, by dotted name (listed in modules/modules.txt): each returns its module
// definition (the same object on every call). The namespaces mirror the dotted names.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "module_list.h"

#define PELMORA_DECLARE_MODULE(dotted_name, path) \
  namespace pelmora::modules::path {             \
  PyModuleDef* definition();                      \
  }
PELMORA_MODULES(PELMORA_DECLARE_MODULE)
#undef PELMORA_DECLARE_MODULE
