"""Reads a module with everything it imports and writes its C++ files."""

import os
from typing import Dict, List

from .annotations import AnnotationError, Annotations, load_annotations
from .cpp_emitter import emit_module
from .cpp_tables import emit_object_sets
from .model import ModelBuilder, ModelError, ModuleModel, resolve_circle_values
from .parser import Asn1SyntaxError, parse_module


class GeneratorError(Exception):
    pass


class ModuleLoader:
    """Finds, parses and models modules by name, each once.

    Modules that import each other (directly or through others) are modelled
    together: every module they import from outside the circle first, then
    one builder per member, each asking the others for their types.
    """

    def __init__(self, search_path: List[str]):
        self.search_path = search_path
        self.models: Dict[str, ModuleModel] = {}
        self.parsed: Dict[str, tuple] = {}

    def source_of(self, name: str) -> str:
        for folder in self.search_path:
            path = os.path.join(folder, f"{name}.asn")
            if os.path.exists(path):
                return path
        raise GeneratorError(f"no source for module {name} in {', '.join(self.search_path)}")

    def parse(self, path: str):
        try:
            with open(path, encoding="utf-8") as f:
                module = parse_module(f.read())
        except Asn1SyntaxError as e:
            raise GeneratorError(f"{path}: {e}") from e
        self.parsed.setdefault(module.name, (module, path))
        return module

    def module(self, name: str):
        if name not in self.parsed:
            self.parse(self.source_of(name))
        return self.parsed[name][0]

    def reachable(self, name: str) -> set:
        seen, todo = set(), [name]
        while todo:
            current = todo.pop()
            for imp in self.module(current).imports:
                if imp.module not in seen:
                    seen.add(imp.module)
                    todo.append(imp.module)
        return seen

    def circle_of(self, name: str) -> List[str]:
        """The modules that import `name` and are imported by it, with it, in import order."""
        members = [name] + [m for m in self.reachable(name) if m != name and name in self.reachable(m)]
        return members

    def load_file(self, path: str) -> ModuleModel:
        module = self.parse(path)
        if module.name in self.models:
            return self.models[module.name]
        circle = self.circle_of(module.name)
        for member in circle:
            for imp in self.module(member).imports:
                if imp.module not in circle:
                    self.load_file(self.source_of(imp.module))
        builders: Dict[str, ModelBuilder] = {}
        try:
            for member in circle:
                syntax, member_path = self.parsed[member]
                annotation_path = os.path.splitext(member_path)[0] + ".toml"
                annotations = load_annotations(annotation_path) if os.path.exists(annotation_path) else Annotations()
                imported = {imp.module: self.models[imp.module] for imp in syntax.imports
                            if imp.module not in circle}
                builders[member] = ModelBuilder(syntax, annotations, imported, builders)
            alone = len(circle) == 1
            resolve_circle_values(builders)
            for member in circle:
                self.models[member] = builders[member].build(with_objects=alone)
            if not alone:
                for phase in ModelBuilder.INFO_PHASES:
                    for member in circle:
                        builders[member].information_objects((phase,))
        except (AnnotationError, ModelError) as e:
            raise GeneratorError(f"{path}: {e}") from e
        return self.models[module.name]


def generate_object_sets(module_paths: List[str], out_dir: str, search_path: List[str], unit: str) -> List[str]:
    """`<unit>ObjectSets.cpp`: the sets of the link unit's modules with the
    members that these modules give."""
    folders = sorted({os.path.dirname(os.path.abspath(p)) for p in module_paths}) + list(search_path)
    loader = ModuleLoader(folders)
    models = [loader.load_file(path) for path in module_paths]
    try:
        text = emit_object_sets(models, unit)
    except ModelError as e:
        raise GeneratorError(f"{unit}: {e}") from e
    return write_files(out_dir, {f"{unit}ObjectSets.cpp": text})


def generate(module_path: str, out_dir: str, search_path: List[str]) -> List[str]:
    folders = [os.path.dirname(os.path.abspath(module_path))] + list(search_path)
    loader = ModuleLoader(folders)
    model = loader.load_file(module_path)
    try:
        files = emit_module(model, os.path.basename(module_path))
    except ModelError as e:
        raise GeneratorError(f"{module_path}: {e}") from e
    return write_files(out_dir, files)


def write_files(out_dir: str, files: Dict[str, str]) -> List[str]:
    """Writes each named text into out_dir; gives the paths written."""
    os.makedirs(out_dir, exist_ok=True)
    written = []
    for name, text in files.items():
        path = os.path.join(out_dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        written.append(path)
    return written

