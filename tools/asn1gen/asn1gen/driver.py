"""Reads a module with everything it imports and writes its C++ files."""

import os
from typing import Dict, List

from .annotations import AnnotationError, Annotations, load_annotations
from . import tables
from .cpp_emitter import emit_module
from .model import ModelError, ModuleModel, build_model
from .parser import Asn1SyntaxError, parse_module


class GeneratorError(Exception):
    pass


class ModuleLoader:
    """Finds, parses and models modules by name, each once."""

    def __init__(self, search_path: List[str]):
        self.search_path = search_path
        self.models: Dict[str, ModuleModel] = {}
        self.loading: set = set()

    def source_of(self, name: str) -> str:
        for folder in self.search_path:
            path = os.path.join(folder, f"{name}.asn")
            if os.path.exists(path):
                return path
        raise GeneratorError(f"no source for module {name} in {', '.join(self.search_path)}")

    def load_file(self, path: str) -> ModuleModel:
        try:
            with open(path, encoding="utf-8") as f:
                module = parse_module(f.read())
        except Asn1SyntaxError as e:
            raise GeneratorError(f"{path}: {e}") from e
        if module.name in self.models:
            return self.models[module.name]
        if module.name in self.loading:
            raise GeneratorError(f"modules import each other in a circle through {module.name}")
        self.loading.add(module.name)
        imported = {imp.module: self.load_file(self.source_of(imp.module)) for imp in module.imports}
        annotation_path = os.path.splitext(path)[0] + ".toml"
        try:
            annotations = load_annotations(annotation_path) if os.path.exists(annotation_path) else Annotations()
            model = build_model(module, annotations, imported)
        except (AnnotationError, ModelError) as e:
            raise GeneratorError(f"{path}: {e}") from e
        self.loading.discard(module.name)
        self.models[module.name] = model
        return model


def generate(module_path: str, out_dir: str, search_path: List[str]) -> List[str]:
    folders = [os.path.dirname(os.path.abspath(module_path))] + list(search_path)
    loader = ModuleLoader(folders)
    model = loader.load_file(module_path)
    try:
        files = emit_module(model, os.path.basename(module_path))
    except ModelError as e:
        raise GeneratorError(f"{module_path}: {e}") from e
    files.update(_table_files(loader, model, module_path))
    os.makedirs(out_dir, exist_ok=True)
    written = []
    for name, text in files.items():
        path = os.path.join(out_dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        written.append(path)
    return written


def _table_files(loader: ModuleLoader, model, module_path: str):
    """The Table files of a module that has an object table; none otherwise."""
    path = tables.table_path(module_path)
    if not os.path.exists(path):
        return {}
    try:
        table = tables.load_table(path)
        foreign = {}
        for module in tables.foreign_modules(table, model.name):
            try:
                source = loader.source_of(module)
            except GeneratorError:
                foreign[module] = None  # not built: its members slot in later
                continue
            other = tables.table_path(source)
            foreign[module] = tables.load_table(other) if os.path.exists(other) else None
        return tables.emit_tables(model, table, os.path.basename(path), foreign, loader.models)
    except (tables.TableError, ModelError) as e:
        raise GeneratorError(f"{path}: {e}") from e
