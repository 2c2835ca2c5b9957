"""Reading the generated text in the writer tests."""


def function(source: str, signature_start: str) -> str:
    """The text of the function whose signature starts with the given text."""
    start = source.index(signature_start)
    end = source.index("\n}\n", start)
    return source[start:end]
