"""REGEDIT4 texts: the registry's stand-in on Linux, and what Wine's `reg`
imports. Data types: ("dword", int), ("sz", str); anything else is kept as
("raw", text as it stands after the "=")."""

def regedit_text(keys):
    """A REGEDIT4 text for {key path: {value name: (type, data)}}."""
    out = ["REGEDIT4", ""]
    for path, values in keys.items():
        out.append("[%s]" % path)
        for name, (kind, data) in values.items():
            if kind == "dword":
                text = "dword:%08x" % data
            elif kind == "sz":
                text = quote(data)
            else:
                text = data
            out.append("%s=%s" % (quote(name) if name else "@", text))
        out.append("")
    return "\n".join(out) + "\n"


def parse_regedit(text):
    """{key path: {value name: (type, data)}} for a REGEDIT4 text.

    Raises ValueError when the text is not a REGEDIT4 file."""
    lines = text.replace("\r\n", "\n").split("\n")
    if lines[0] != "REGEDIT4":
        raise ValueError("not a REGEDIT4 file: %r" % lines[0])
    keys = {}
    current = None
    for line in lines[1:]:
        if not line:
            continue
        if line.startswith("[") and line.endswith("]"):
            current = keys.setdefault(line[1:-1], {})
            continue
        if current is None:
            raise ValueError("value outside a key: %r" % line)
        # "@" names a key's default value; it is stored under the name "".
        name, rest = ("", line[1:]) if line.startswith("@=") else unquote_prefix(line)
        if not rest.startswith("="):
            raise ValueError("malformed value line: %r" % line)
        data = rest[1:]
        if name in current:
            raise ValueError("value %r twice in one key" % name)
        if data.lower().startswith("dword:"):
            current[name] = ("dword", int(data[6:], 16))
        elif data.startswith('"'):
            value, tail = unquote_prefix(data)
            if tail:
                raise ValueError("text after a string value: %r" % line)
            current[name] = ("sz", value)
        else:
            current[name] = ("raw", data)
    return keys


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def unquote_prefix(text):
    """The quoted string at the start of text, unescaped, and the rest."""
    if not text.startswith('"'):
        raise ValueError("expected a quoted string: %r" % text)
    out = []
    i = 1
    while i < len(text):
        c = text[i]
        if c == '"':
            return "".join(out), text[i + 1:]
        if c == "\\" and i + 1 < len(text):
            i += 1
            out.append(text[i])
        else:
            out.append(c)
        i += 1
    raise ValueError("unterminated string: %r" % text)



def regedit_lines(text):
    """The lines of a REGEDIT4 text and the line end it uses."""
    line_end = "\r\n" if text.split("\n", 1)[0].endswith("\r") else "\n"
    return text.replace("\r\n", "\n").split("\n"), line_end



def read_editor_export(path):
    """An export of Wine's registry editor (UTF-16, version 5 header) as a
    REGEDIT4 text."""
    data = path.read_bytes()
    text = data.decode("utf-16") if data[:2] in (b"\xff\xfe", b"\xfe\xff") else data.decode("latin-1")
    lines, _ = regedit_lines(text)
    if lines[0] != "Windows Registry Editor Version 5.00":
        raise ValueError("not an export of the registry editor: %r" % lines[0])
    # Long hex data goes on over lines that end in a backslash.
    joined = []
    for line in lines[1:]:
        if joined and joined[-1].endswith("\\") and line.startswith("  "):
            joined[-1] = joined[-1][:-1] + line.lstrip()
        else:
            joined.append(line)
    return "\n".join(["REGEDIT4"] + joined)


