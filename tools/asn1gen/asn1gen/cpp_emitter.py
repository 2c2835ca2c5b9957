"""Writes the C++ of one module: the writer of each file over the model.

`<Module>.h` (HeaderWriter), `<Module>.cpp` (CodecWriter), `<Module>Copy.cpp`
(CopyWriter) and `<Module>Table.h`/`.cpp` (TableWriter); each formats its
file through the shared code writer. The pattern's decisions live in the
model and in cpp_values.
"""

from typing import Dict

from . import model as M
from .cpp_codecs import CodecWriter
from .cpp_copies import CopyWriter
from .cpp_header import HeaderWriter
from .cpp_tables import emit_tables


def emit_module(model: M.ModuleModel, source_name: str) -> Dict[str, str]:
    name = model.name
    files = {
        f"{name}.h": HeaderWriter(model, source_name).text(),
        f"{name}.cpp": CodecWriter(model, source_name).text(),
        f"{name}Copy.cpp": CopyWriter(model, source_name).text(),
    }
    files.update(emit_tables(model, source_name))
    return files
