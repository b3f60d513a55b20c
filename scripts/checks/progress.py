"""The launcher's output without what depends on timing."""

import re


def without_progress(out, echo=""):
    """The output without the progress line's word and dots: they run
    beside the tool, in no fixed number and in no fixed order with its
    output, and the echo may fall inside the line, so `echo` is taken out
    wherever it falls. The callers count the word in the output itself."""
    text = out.decode(errors="replace") if isinstance(out, bytes) else out
    if echo:
        at = text.find(echo)
        if at >= 0:
            text = text[:at] + text[at + len(echo):]
    text = re.sub(r"Uploading\.*", "", text)
    # A dot that came between two of the tool's lines starts a line: none
    # of the tool's own lines does.
    return re.sub(r"(?m)^\.+", "", text)
