#!/usr/bin/python3
"""Independent model of the portable storage: the key-value document that
carries every peer message and every RPC body, in its binary and JSON forms,
and the key maps of the chain relay notifications.

It is written from the format's description alone, so that the node's own
code can be checked against it.  Standard library only; run it with Debian's
/usr/bin/python3.

Commands
--------
gen --seed S --count N --out DIR
    For i in 0..N-1 (four digits, zero-padded) writes
      DIR/iiii.bin     a random document in the binary form.  Every value kind,
                       nesting, arrays of every element kind (arrays of
                       sections included), varint width boundaries, empty
                       strings and arrays, names of 1 to 254 bytes.  About a
                       third use spellings the reader accepts but the writer
                       never makes: wider varints than needed, entries out of
                       name order, an array announced by type 13 and then its
                       flagged type, bytes after the root section.  Every one
                       loads under the reader's rules with no limits given.
                       Arrays of arrays are always empty (the reader refuses
                       their elements).
      DIR/iiii.json    the JSON writer's text of that document, indent 0 with
                       line ends (what every caller of the node asks for),
                       byte for byte.
      DIR/iiii.jsonin  a JSON text that the JSON reader accepts: random
                       documents using what the reader takes beyond strict
                       JSON (escaped apostrophe and vertical tab, raw control
                       bytes, unpaired surrogate escapes, keywords in any
                       letter case, leading zeros, number tokens with a tail
                       that is ignored, trailing commas in objects, repeated
                       names merged, null and [] keeping the old value, empty
                       names, vertical tab and form feed as whitespace, text
                       after the top-level object, a text cut off after a
                       complete member), the writer's own output, and now and
                       then objects nested up to the reader's limit of 100.
                       Names are at most 254 bytes, so the result can always
                       be written in the binary form.
    and, for each relay notification NAME below,
      DIR/relay-NAME-iiii.bin  a document holding that notification's
                       structure under its keys, with random field values.
                       Some store a number in another kind that converts
                       (a narrower width, a signed kind, decimal digits in a
                       string), leave keys out, spell optional keys at their
                       default, add unknown keys, or hold blobs of a wrong
                       size; each one loads successfully.
    NAME is one of NOTIFY_NEW_BLOCK, NOTIFY_NEW_TRANSACTIONS,
    NOTIFY_REQUEST_GET_OBJECTS, NOTIFY_RESPONSE_GET_OBJECTS,
    NOTIFY_REQUEST_CHAIN, NOTIFY_RESPONSE_CHAIN_ENTRY, NOTIFY_NEW_WISPEN_BLOCK,
    NOTIFY_REQUEST_WISPEN_MISSING_TX, NOTIFY_GET_TXPOOL_COMPLEMENT.

check --dir DIR
    Reads what the node's code wrote next to each generated file:
      iiii.cpp.bin           its binary writer's output after loading iiii.bin
      iiii.cpp.json          its JSON writer's output (indent 0, line ends) of
                             the document loaded from iiii.bin
      iiii.cpp.fromjson.bin  its JSON reader's document for iiii.jsonin,
                             written in the binary form
      relay-NAME-iiii.cpp.bin  the structure loaded from relay-NAME-iiii.bin
                             with the notification's key map, stored again
                             into a fresh document and written in binary
    and compares each with the model byte for byte (the writers are fully
    determined by the format, so equal values must give equal bytes).  A
    difference is explained by the first differing value (path, model value,
    value found) or, when the values agree, by the first differing offset.
    Prints one line "FILE: reason" per mismatch; a missing file is a
    mismatch.  Exit status 0 when everything agrees, 1 otherwise (also when
    DIR holds no case at all).

selftest
    Byte-exact examples worked out by hand from the format (tables below),
    the JSON reader's accept/refuse table, the conversion table of typed
    reads, the relay key maps' edge cases, random binary round trips,
    Python's json module reading the JSON writer's text of documents it can
    represent, the JSON reader reading the writer's text with only the
    differences the format names, and gen/check on a small set.

Reading decisions (in the format's own words)
---------------------------------------------
- Doubles are held as their 64 bit patterns, so a not-a-number keeps its
  sign and payload through the binary form; the JSON writer prints every
  not-a-number as "nan" whatever its sign, "inf" and "-inf", and finite
  values as printf %g with precision 6 in the C locale.
- The JSON reader's number classes: a token with a full stop, e or E is a
  double (the longest leading decimal number, rounded to nearest; a token
  that does not start with a number gives +0.0; overflow and a non-zero value
  that would be below the smallest normal double are refused); otherwise a
  leading minus makes it signed 64 bit (the digits right after the minus),
  else unsigned 64 bit (the leading digits).
- Structures that fail to load are never generated, so the check only looks
  at outputs of successful loads.
- Type names in conversion messages are the model's own (the one-letter codes
  of the integer types, "d", "b"; longer names for string, section and
  array); only the shape of those messages is checked, never against the
  node.
"""

import argparse
import json
import math
import os
import random
import re
import shutil
import struct
import sys
import tempfile

# ---------------------------------------------------------------------------
# Document model
#
# An entry is a pair (kind, value).  Kinds: 'u64' 'u32' 'u16' 'u8' 'i64' 'i32'
# 'i16' 'i8' (Python ints), 'f64' (the double's 64 bit pattern as an int),
# 'bool' (True/False), 'str' (bytes), 'sec' (a section), 'arr' (an Arr).
# A section is a dict from name (bytes) to entry; the writers walk names in
# byte order, which is the order the document keeps them in.
# ---------------------------------------------------------------------------

INT_RANGE = {
    'u64': (0, 2**64 - 1), 'u32': (0, 2**32 - 1), 'u16': (0, 2**16 - 1), 'u8': (0, 255),
    'i64': (-2**63, 2**63 - 1), 'i32': (-2**31, 2**31 - 1), 'i16': (-2**15, 2**15 - 1),
    'i8': (-128, 127),
}
UNSIGNED = ('u64', 'u32', 'u16', 'u8')
SIGNED = ('i64', 'i32', 'i16', 'i8')
SCALAR_KINDS = UNSIGNED + SIGNED + ('f64', 'bool', 'str')
ARRAY_ELEMENT_KINDS = ('sec',) + UNSIGNED + SIGNED + ('f64', 'bool', 'str', 'arr')

# Binary type codes; 13 is the array code (reader only at entry level).
TYPE_CODE = {'i64': 1, 'i32': 2, 'i16': 3, 'i8': 4, 'u64': 5, 'u32': 6, 'u16': 7,
             'u8': 8, 'f64': 9, 'str': 10, 'bool': 11, 'sec': 12, 'arr': 13}
CODE_KIND = {v: k for k, v in TYPE_CODE.items()}
ARRAY_FLAG = 0x80

FIXED_FORMAT = {'i64': '<q', 'i32': '<i', 'i16': '<h', 'i8': '<b',
                'u64': '<Q', 'u32': '<I', 'u16': '<H', 'u8': '<B', 'f64': '<Q'}
FIXED_SIZE = {'i64': 8, 'i32': 4, 'i16': 2, 'i8': 1,
              'u64': 8, 'u32': 4, 'u16': 2, 'u8': 1, 'f64': 8}

# Least bytes one array element can take, as the reader's size check counts
# them (strings count two although an empty string takes one).
MIN_ELEMENT_SIZE = dict(FIXED_SIZE, bool=1, sec=1, arr=1, str=2)

HEADER = bytes([0x01, 0x11, 0x01, 0x01, 0x01, 0x01, 0x02, 0x01, 0x01])
NO_LIMIT = 2**64 - 1
RECURSION_LIMIT = 100
MAX_STRING_LENGTH = 2000000000


class Arr:
    """A typed array: one element kind, elements in order."""
    __slots__ = ('kind', 'items')

    def __init__(self, kind, items=None):
        self.kind = kind
        self.items = [] if items is None else items

    def __eq__(self, other):
        return isinstance(other, Arr) and self.kind == other.kind and self.items == other.items

    def __ne__(self, other):
        return not self == other

    def __repr__(self):
        return 'Arr(%r, %r)' % (self.kind, self.items)


def double_bits(f):
    return struct.unpack('<Q', struct.pack('<d', f))[0]


def bits_double(b):
    return struct.unpack('<d', struct.pack('<Q', b))[0]


def raw_text(b):
    """Bytes as they appear inside a message (one character per byte)."""
    return b.decode('latin-1')


def shown(b, limit=48):
    """Bytes escaped and bounded for a report line."""
    text = repr(bytes(b[:limit]))[2:-1]
    return text + ('...(%d bytes)' % len(b) if len(b) > limit else '')


# -- document operations the JSON reader and the key maps build with ---------

def set_value(sec, name, entry):
    if name in sec:
        sec[name] = entry
        return True
    if not name:
        return False
    sec[name] = entry
    return True


def open_section(sec, name, create):
    entry = sec.get(name)
    if entry is None:
        if not create or not name:
            return None
        child = {}
        sec[name] = ('sec', child)
        return child
    if entry[0] == 'sec':
        return entry[1]
    if not create:
        return None
    child = {}
    sec[name] = ('sec', child)
    return child


def insert_first_value(sec, name, kind, value):
    entry = sec.get(name)
    if entry is None:
        if not name:
            return None
        arr = Arr(kind)
        sec[name] = ('arr', arr)
    elif entry[0] != 'arr' or entry[1].kind != kind:
        arr = Arr(kind)
        sec[name] = ('arr', arr)
    else:
        arr = entry[1]
    arr.items = [value]
    return arr


def insert_next_value(arr, kind, value):
    if arr is None or arr.kind != kind:
        return False
    arr.items.append(value)
    return True


def insert_first_section(sec, name):
    arr = insert_first_value(sec, name, 'sec', {})
    if arr is None:
        return None, None
    return arr, arr.items[0]


def insert_next_section(arr):
    if arr is None or arr.kind != 'sec':
        return None
    child = {}
    arr.items.append(child)
    return child


# ---------------------------------------------------------------------------
# Binary writer
# ---------------------------------------------------------------------------

class FormatError(Exception):
    """The writer refused the document."""


class CanonicalStyle:
    """The writer's own choices: narrowest varints, names in byte order."""

    def varint_width(self, value, narrowest):
        return narrowest

    def order(self, names):
        return sorted(names)

    def array_code13(self):
        return False


class Code13Style(CanonicalStyle):
    """Every array announced by type 13 first."""

    def array_code13(self):
        return True


class LooseStyle(CanonicalStyle):
    """Other spellings the reader accepts, for generated inputs."""

    def __init__(self, rng):
        self.rng = rng

    def varint_width(self, value, narrowest):
        if self.rng.random() < 0.3:
            return self.rng.choice([w for w in (1, 2, 4, 8) if w >= narrowest])
        return narrowest

    def order(self, names):
        names = sorted(names)
        if self.rng.random() < 0.5:
            self.rng.shuffle(names)
        return names

    def array_code13(self):
        return self.rng.random() < 0.3


VARINT_MAX = {1: 63, 2: 16383, 4: 1073741823, 8: 4611686018427387903}
VARINT_MARK = {1: 0, 2: 1, 4: 2, 8: 3}


def pack_varint(out, value, style=None):
    if value > VARINT_MAX[8]:
        raise FormatError('failed to pack varint - too big amount = %d' % value)
    narrowest = next(w for w in (1, 2, 4, 8) if value <= VARINT_MAX[w])
    width = style.varint_width(value, narrowest) if style else narrowest
    out += ((value << 2) | VARINT_MARK[width]).to_bytes(width, 'little')
    return width


def pack_scalar(out, kind, value, style):
    if kind in FIXED_FORMAT:
        out += struct.pack(FIXED_FORMAT[kind], value)
    elif kind == 'bool':
        out.append(1 if value else 0)
    elif kind == 'str':
        pack_varint(out, len(value), style)
        out += value
    elif kind == 'sec':
        pack_section(out, value, style)
    else:
        raise AssertionError(kind)


def pack_array(out, arr, style):
    out.append(ARRAY_FLAG | TYPE_CODE[arr.kind])
    pack_varint(out, len(arr.items), style)
    for item in arr.items:
        if arr.kind == 'arr':
            pack_array(out, item, style)
        else:
            pack_scalar(out, arr.kind, item, style)


def pack_section(out, sec, style=None):
    pack_varint(out, len(sec), style)
    for name in (style or CanonicalStyle()).order(sec.keys()):
        if len(name) >= 255:
            raise FormatError('storage_entry_name is too long: %d, val: %s' % (len(name), raw_text(name)))
        if not name:
            raise FormatError('storage_entry_name is empty')
        out.append(len(name))
        out += name
        kind, value = sec[name]
        if kind == 'arr':
            if style and style.array_code13():
                out.append(TYPE_CODE['arr'])
            pack_array(out, value, style)
        else:
            out.append(TYPE_CODE[kind])
            pack_scalar(out, kind, value, style)


def store_to_binary(sec, style=None):
    out = bytearray(HEADER)
    pack_section(out, sec, style)
    return bytes(out)


# ---------------------------------------------------------------------------
# Binary reader
#
# Every reading step below is one level of nesting, exactly as the reader
# counts them; a level of 100 ends the load.  The strict reader follows the
# format to the letter; the lenient one (only used to explain a mismatch)
# drops the level limit and the size check and reads arrays of arrays.
# ---------------------------------------------------------------------------

class LoadError(Exception):
    """The reader refused the bytes."""


def reading_level(step):
    def guarded(self, *args):
        self.depth += 1
        if self.depth >= RECURSION_LIMIT and not self.lenient:
            raise LoadError('Wrong blob data in portable storage: recursion limitation (%d) exceeded'
                            % RECURSION_LIMIT)
        result = step(self, *args)
        self.depth -= 1
        return result
    return guarded


class Limits:
    def __init__(self, max_objects=NO_LIMIT, max_fields=NO_LIMIT, max_strings=NO_LIMIT):
        self.max_objects = max_objects
        self.max_fields = max_fields
        self.max_strings = max_strings


class BinaryReader:
    def __init__(self, data, pos, limits, lenient):
        if len(data) - pos == 0:
            raise LoadError('throwable_buffer_reader: sz==0')
        self.data = data
        self.pos = pos
        self.left = len(data) - pos
        self.depth = 0
        self.objects_read = 0
        self.fields_read = 0
        self.strings_read = 0
        self.limits = limits or Limits()
        self.lenient = lenient

    @reading_level
    def raw(self, n):
        if self.left < n:
            raise LoadError(' attempt to read %d bytes from buffer with %d bytes remained' % (n, self.left))
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        self.left -= n
        return chunk

    @reading_level
    def number_by_ref(self, kind):
        return struct.unpack(FIXED_FORMAT[kind], self.raw(FIXED_SIZE[kind]))[0]

    @reading_level
    def typed_number(self, kind):
        return self.number_by_ref(kind)

    @reading_level
    def bool_by_ref(self):
        byte = self.raw(1)[0]
        if byte >= 2:
            raise LoadError('Invalid bool value ' + chr(byte))
        return byte == 1

    @reading_level
    def typed_bool(self):
        return self.bool_by_ref()

    @reading_level
    def varint(self):
        if self.left == 0:
            raise LoadError('empty buff, expected place for varint')
        kind = ('u8', 'u16', 'u32', 'u64')[self.data[self.pos] & 3]
        return self.typed_number(kind) >> 2

    @reading_level
    def section_name(self):
        length = self.number_by_ref('u8')
        if length == 0:
            raise LoadError('Section name is missing')
        return self.raw(length)

    @reading_level
    def string(self):
        length = self.varint()
        if length >= MAX_STRING_LENGTH:
            raise LoadError('to big string len value in storage: %d' % length)
        if length > self.left:
            raise LoadError('string len count value %d goes out of remain storage len %d' % (length, self.left))
        # the bytes are taken straight from the input: no level of their own
        chunk = self.data[self.pos:self.pos + length]
        self.pos += length
        self.left -= length
        return chunk

    @reading_level
    def typed_string(self):
        return self.string()

    @reading_level
    def section(self):
        sec = {}
        count = self.varint()
        if count > self.limits.max_fields - self.fields_read:
            raise LoadError('Too many object fields')
        self.fields_read += count
        for _ in range(count):
            name = self.section_name()
            if name in sec:
                raise LoadError('duplicate key: ' + raw_text(name))
            sec[name] = self.storage_entry()
        return sec

    @reading_level
    def typed_section(self):
        return self.section()

    @reading_level
    def array_entry(self):
        if not self.lenient:
            raise LoadError('Reading array entry is not supported')
        flagged = self.number_by_ref('u8')
        return self.storage_array_entry(flagged)[1]

    @reading_level
    def typed_array(self):
        return self.array_entry()

    @reading_level
    def storage_entry(self):
        code = self.number_by_ref('u8')
        if code & ARRAY_FLAG:
            return self.storage_array_entry(code)
        if 1 <= code <= 10 or code == 12:
            return self.scalar_entry(code)
        if code == 13:
            return self.code13_entry()
        if code == 11:
            return ('bool', self.typed_bool())
        raise LoadError('unknown entry_type code = ' + chr(code))

    @reading_level
    def scalar_entry(self, code):
        kind = CODE_KIND[code]
        if kind == 'str':
            if self.strings_read + 1 > self.limits.max_strings:
                raise LoadError('Too many strings')
            self.strings_read += 1
            return ('str', self.typed_string())
        if kind == 'sec':
            if self.objects_read >= self.limits.max_objects:
                raise LoadError('Too many objects')
            self.objects_read += 1
            return ('sec', self.section())
        return (kind, self.number_by_ref(kind))

    @reading_level
    def code13_entry(self):
        flagged = self.number_by_ref('u8')
        if not flagged & ARRAY_FLAG:
            raise LoadError('wrong type sequenses')
        return self.storage_array_entry(flagged)

    @reading_level
    def storage_array_entry(self, flagged):
        code = flagged & 0x7F
        if not 1 <= code <= 13:
            raise LoadError('unknown entry_type code = ' + chr(code))
        return self.array_of(CODE_KIND[code])

    @reading_level
    def array_of(self, kind):
        count = self.varint()
        if not self.lenient and count > self.left // MIN_ELEMENT_SIZE[kind]:
            raise LoadError('Size sanity check failed')
        if kind == 'str':
            if count > self.limits.max_strings - self.strings_read:
                raise LoadError('Too many strings')
            self.strings_read += count
        elif kind == 'sec':
            if count > self.limits.max_objects - self.objects_read:
                raise LoadError('Too many objects')
            self.objects_read += count
        if kind in FIXED_FORMAT:
            read = lambda: self.typed_number(kind)
        else:
            read = {'bool': self.typed_bool, 'str': self.typed_string,
                    'sec': self.typed_section, 'arr': self.typed_array}[kind]
        return ('arr', Arr(kind, [read() for _ in range(count)]))


def load_from_binary(data, limits=None, lenient=False):
    """The document's root section, or LoadError with the reader's message."""
    data = bytes(data)
    if len(data) <= 8:
        raise LoadError('portable_storage: wrong binary format, packet size = %d less than expected '
                        'sizeof(storage_block_header)=9' % len(data))
    if data[0:4] != HEADER[0:4] or data[4:8] != HEADER[4:8]:
        raise LoadError('portable_storage: wrong binary format - signature mismatch')
    if data[8] != 1:
        raise LoadError('portable_storage: wrong binary format - unknown format ver = ' + chr(data[8]))
    reader = BinaryReader(data, 9, limits, lenient)
    return reader.section()


# ---------------------------------------------------------------------------
# JSON writer
# ---------------------------------------------------------------------------

JSON_ESCAPES = {0x08: b'\\b', 0x09: b'\\t', 0x0A: b'\\n', 0x0C: b'\\f',
                0x0D: b'\\r', 0x22: b'\\"', 0x2F: b'\\/', 0x5C: b'\\\\'}
ESCAPE_TABLE = [JSON_ESCAPES.get(b, b'\\u%04x' % b if b < 0x20 else bytes([b])) for b in range(256)]


def escape_json_string(s):
    # the other control bytes as \u00xx; DEL and every byte from 0x80 pass
    # as they are (UTF-8 or not)
    return b''.join(ESCAPE_TABLE[b] for b in s)


def format_double(bits):
    f = bits_double(bits)
    if math.isnan(f):
        return b'nan'
    if math.isinf(f):
        return b'inf' if f > 0 else b'-inf'
    return ('%g' % f).encode('ascii')


def dump_scalar(out, kind, value):
    if kind in INT_RANGE:
        out += str(value).encode('ascii')
    elif kind == 'f64':
        out += format_double(value)
    elif kind == 'bool':
        out += b'true' if value else b'false'
    elif kind == 'str':
        out += b'"' + escape_json_string(value) + b'"'
    else:
        raise AssertionError(kind)


def dump_entry(out, kind, value, level, line_end):
    if kind == 'sec':
        dump_section(out, value, level, line_end)
    elif kind == 'arr':
        dump_array(out, value, level, line_end)
    else:
        dump_scalar(out, kind, value)


def dump_array(out, arr, level, line_end):
    out += b'['
    for i, item in enumerate(arr.items):
        if i:
            out += b','
        dump_entry(out, arr.kind, item, level, line_end)
    out += b']'


def dump_section(out, sec, level, line_end):
    out += b'{' + line_end
    names = sorted(sec)
    for i, name in enumerate(names):
        out += b' ' * (2 * (level + 1)) + b'"' + escape_json_string(name) + b'": '
        kind, value = sec[name]
        dump_entry(out, kind, value, level + 1, line_end)
        if i + 1 != len(names):
            out += b','
        out += line_end
    out += b' ' * (2 * level) + b'}'


def dump_as_json(sec, indent=0, line_ends=True):
    out = bytearray()
    dump_section(out, sec, indent, b'\r\n' if line_ends else b'')
    return bytes(out)


# ---------------------------------------------------------------------------
# JSON reader
# ---------------------------------------------------------------------------

class JsonError(Exception):
    """The JSON reader refused the text."""


JSON_SPACE = frozenset(b' \t\n\v\f\r')
JSON_DIGITS = frozenset(b'0123456789')
JSON_LETTERS = frozenset(b'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz')
JSON_NUMBER_CHARS = frozenset(b'+-.0123456789Ee')
JSON_FLOAT_MARKS = frozenset(b'.Ee')
HEX_VALUE = {c: int(chr(c), 16) for c in b'0123456789abcdefABCDEF'}
SIMPLE_UNESCAPE = {ord('"'): 0x22, ord("'"): 0x27, ord('/'): 0x2F, ord('\\'): 0x5C,
                   ord('b'): 0x08, ord('f'): 0x0C, ord('n'): 0x0A, ord('r'): 0x0D,
                   ord('t'): 0x09, ord('v'): 0x0B}
FLOAT_PREFIX = re.compile(rb'-?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?')
SMALLEST_NORMAL = 2.2250738585072014e-308

MODE_NONE, MODE_SECTIONS, MODE_STRINGS, MODE_NUMBERS, MODE_BOOLS = range(5)


def code_unit_utf8(c):
    # one code unit at a time: a surrogate becomes its own three bytes
    if c <= 0x7F:
        return bytes([c])
    if c <= 0x7FF:
        return bytes([0xC0 | c >> 6, 0x80 | c & 0x3F])
    return bytes([0xE0 | c >> 12, 0x80 | (c >> 6) & 0x3F, 0x80 | c & 0x3F])


def number_value(token, is_float, is_signed):
    """(kind, value) of a number token, or JsonError "Invalid number: ..."."""
    bad = JsonError('Invalid number: ' + raw_text(token))
    if is_float:
        m = FLOAT_PREFIX.match(token)
        if not m:
            return 'f64', double_bits(0.0)
        text = m.group(0)
        f = float(text)
        if math.isinf(f):
            raise bad
        mantissa = re.match(rb'-?([0-9]*\.?[0-9]*)', text).group(1)
        nonzero = any(c in b'123456789' for c in mantissa)
        if nonzero and abs(f) < SMALLEST_NORMAL:
            raise bad
        return 'f64', double_bits(f)
    if is_signed:
        m = re.match(rb'-([0-9]+)', token)
        if not m:
            raise bad
        value = -int(m.group(1))
        if value < -2**63:
            raise bad
        return 'i64', value
    value = int(re.match(rb'[0-9]+', token).group(0))
    if value > 2**64 - 1:
        raise bad
    return 'u64', value


class JsonReader:
    def __init__(self, text):
        self.t = bytes(text)
        self.n = len(self.t)

    @staticmethod
    def unexpected():
        raise JsonError('Unexpected character in JSON data')

    def match_string(self, it):
        """Decoded string and the position of its closing quotation mark."""
        t, n = self.t, self.n
        out = bytearray()
        i = it + 1
        while True:
            if i >= n:
                raise JsonError('Unterminated JSON string')
            c = t[i]
            if c == 0x22:
                return bytes(out), i
            if c != 0x5C:
                out.append(c)
                i += 1
                continue
            i += 1
            if i >= n:
                raise JsonError('Unterminated JSON string')
            e = t[i]
            if e in SIMPLE_UNESCAPE:
                out.append(SIMPLE_UNESCAPE[e])
            elif e == ord('u'):
                if n - (i + 1) < 4:
                    raise JsonError('Invalid Unicode escape sequence')
                unit = 0
                for d in t[i + 1:i + 5]:
                    if d not in HEX_VALUE:
                        raise JsonError('Bad Unicode encoding')
                    unit = unit * 16 + HEX_VALUE[d]
                out += code_unit_utf8(unit)
                i += 4
            else:
                raise JsonError('Invalid escape sequence in JSON string')
            i += 1

    def match_number(self, it):
        t, n = self.t, self.n
        is_signed = t[it] == 0x2D
        is_float = False
        i = it + 1 if is_signed else it
        while True:
            if i >= n:
                raise JsonError('Invalid number in JSON entry')
            c = t[i]
            if c not in JSON_NUMBER_CHARS:
                break
            if c in JSON_FLOAT_MARKS:
                is_float = True
            i += 1
        token = t[it:i]
        if not token:
            raise JsonError('Invalid number in JSON entry')
        kind, value = number_value(token, is_float, is_signed)
        return kind, value, i - 1

    def match_word(self, it):
        t, n = self.t, self.n
        i = it
        while True:
            if i >= n:
                raise JsonError('Invalid word in JSON entry')
            if t[i] not in JSON_LETTERS:
                break
            i += 1
        if i == it:
            raise JsonError('Invalid word in JSON entry')
        return t[it:i], i - 1

    def run_handler(self, sec, pos, depth):
        """Parses one object into sec; returns the caller's new position."""
        if depth >= RECURSION_LIMIT:
            raise JsonError('Wrong JSON data: recursion limitation (%d) exceeded' % RECURSION_LIMIT)
        t, n = self.t, self.n
        it = pos
        if it == n:
            return pos
        state, mode, arr, name = 0, MODE_NONE, None, b''
        while it < n:
            c = t[it]
            if c in JSON_SPACE:
                it += 1
                continue
            if state == 0:
                if c != 0x7B:
                    self.unexpected()
                state = 1
            elif state == 1:
                if c == 0x22:
                    name, it = self.match_string(it)
                    state = 2
                elif c == 0x7D:
                    return it
                else:
                    self.unexpected()
            elif state == 2:
                if c != 0x3A:
                    self.unexpected()
                state = 3
            elif state == 3:
                if c == 0x22:
                    s, it = self.match_string(it)
                    set_value(sec, name, ('str', s))
                elif c == 0x2D or c in JSON_DIGITS:
                    kind, value, it = self.match_number(it)
                    set_value(sec, name, (kind, value))
                elif c in JSON_LETTERS:
                    word, it = self.match_word(it)
                    keyword = word.lower()
                    if keyword == b'true' or keyword == b'false':
                        set_value(sec, name, ('bool', keyword == b'true'))
                    elif keyword != b'null':
                        raise JsonError('Unknown value keyword ' + raw_text(word))
                elif c == 0x5B:
                    state = 5
                    it += 1
                    continue
                elif c == 0x7B:
                    child = open_section(sec, name, True)
                    if child is None:
                        raise JsonError('Failed to insert new section in JSON data')
                    it = self.run_handler(child, it, depth + 1)
                else:
                    self.unexpected()
                state = 4
            elif state == 4:
                if c == 0x2C:
                    state = 1
                elif c == 0x7D:
                    return it
                else:
                    self.unexpected()
            elif state == 5:
                if c == 0x22:
                    s, it = self.match_string(it)
                    arr = insert_first_value(sec, name, 'str', s)
                    if arr is None:
                        raise JsonError(' failed to insert values entry')
                    mode, state = MODE_STRINGS, 6
                elif c == 0x7B:
                    arr, child = insert_first_section(sec, name)
                    if arr is None or child is None:
                        raise JsonError('failed to create new section')
                    it = self.run_handler(child, it, depth + 1)
                    mode, state = MODE_SECTIONS, 6
                elif c == 0x5B:
                    raise JsonError('array of array not suppoerted yet :( sorry')
                elif c == 0x2D or c in JSON_DIGITS:
                    kind, value, it = self.match_number(it)
                    arr = insert_first_value(sec, name, kind, value)
                    if arr is None:
                        raise JsonError(' failed to insert values section entry')
                    mode, state = MODE_NUMBERS, 6
                elif c == 0x5D:
                    mode, state = MODE_NONE, 4
                elif c in JSON_LETTERS:
                    word, it = self.match_word(it)
                    keyword = word.lower()
                    if keyword != b'true' and keyword != b'false':
                        raise JsonError('Unknown value keyword ' + raw_text(word))
                    arr = insert_first_value(sec, name, 'bool', keyword == b'true')
                    if arr is None:
                        raise JsonError(' failed to insert values section entry')
                    mode, state = MODE_BOOLS, 6
                else:
                    self.unexpected()
            elif state == 6:
                if c == 0x2C:
                    state = 7
                elif c == 0x5D:
                    mode, arr, state = MODE_NONE, None, 4
                else:
                    self.unexpected()
            else:  # state 7: the next element, of the kind the first one fixed
                if mode == MODE_SECTIONS and c == 0x7B:
                    child = insert_next_section(arr)
                    if child is None:
                        raise JsonError('failed to insert next section')
                    it = self.run_handler(child, it, depth + 1)
                elif mode == MODE_STRINGS and c == 0x22:
                    s, it = self.match_string(it)
                    if not insert_next_value(arr, 'str', s):
                        raise JsonError('failed to insert values')
                elif mode == MODE_NUMBERS and (c == 0x2D or c in JSON_DIGITS):
                    kind, value, it = self.match_number(it)
                    if not insert_next_value(arr, kind, value):
                        raise JsonError('Failed to insert next value')
                elif mode == MODE_BOOLS and c in JSON_LETTERS:
                    word, it = self.match_word(it)
                    keyword = word.lower()
                    if keyword != b'true' and keyword != b'false':
                        raise JsonError('Unknown value keyword ' + raw_text(word))
                    if not insert_next_value(arr, 'bool', keyword == b'true'):
                        raise JsonError(' failed to insert values section entry')
                else:
                    self.unexpected()
                state = 6
            it += 1
        return pos


def load_from_json(text, root=None):
    """Parses text into root (a new empty document when None) and returns it;
    JsonError on refusal (entries stored before the failure stay in root)."""
    root = {} if root is None else root
    JsonReader(text).run_handler(root, 0, 0)
    return root


# ---------------------------------------------------------------------------
# Typed reads: the conversion of a stored kind to the type a field asks for
# ---------------------------------------------------------------------------

class ConversionError(Exception):
    """A stored value that does not convert to the requested type."""


TYPE_NAME = {'u64': 'm', 'u32': 'j', 'u16': 't', 'u8': 'h', 'i64': 'l', 'i32': 'i',
             'i16': 's', 'i8': 'a', 'f64': 'd', 'bool': 'b',
             'str': 'NSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE',
             'sec': 'N6lattis13serialization7sectionE',
             'arr': 'N6lattis13serialization11array_entryE'}

NEGATIVE_TO_UNSIGNED = 'unexpected int value with signed storage value less than 0, and unsigned receiver value'


def wrong_conversion(kind, target):
    return ConversionError('WRONG DATA CONVERSION: from type=%s to type %s' % (TYPE_NAME[kind], TYPE_NAME[target]))


def decimal_to_u64(text):
    if not text:
        return None
    value = 0
    for byte in text:
        if not 0x30 <= byte <= 0x39:
            return None
        digit = byte - 0x30
        if value > (2**64 - 1 - digit) // 10:
            return None
        value = value * 10 + digit
    return value


def convert(kind, value, target):
    """The value of a stored (kind, value) read as target, or ConversionError."""
    if target in ('bool', 'str'):
        if kind == target:
            return value
        raise wrong_conversion(kind, target)
    lo, hi = INT_RANGE[target]
    if target == 'u64' and kind == 'str':
        parsed = decimal_to_u64(value)
        if parsed is None:
            raise wrong_conversion(kind, target)
        return parsed
    if kind in UNSIGNED:
        if value > hi:
            raise ConversionError('uint value overhead: try to set value %d to type %s with max possible value = %d'
                                  % (value, TYPE_NAME[target], hi))
        return value
    if kind in SIGNED:
        if target in UNSIGNED and value < 0:
            raise ConversionError(NEGATIVE_TO_UNSIGNED)
        if value > hi:
            raise ConversionError('int value overhead: try to set value %d to type %s with max possible value = %d'
                                  % (value, TYPE_NAME[target], hi))
        if value < lo:
            raise ConversionError('int value overhead: try to set value %d to type %s with lowest possible value = %d'
                                  % (value, TYPE_NAME[target], lo))
        return value
    raise wrong_conversion(kind, target)


# ---------------------------------------------------------------------------
# Key maps of the relay notifications
#
# A key map entry: (key, member type, form, optional default or NO_DEFAULT).
# Member types: 'u64', 'str', 'bool', 'hash' (32 raw bytes), a structure
# name, or for the lists the element's type.  Forms: 'value', 'blob' (a fixed
# value as a string of its bytes), 'values' (a typed value array), 'pod_blob'
# (fixed-size elements back to back in one string), 'object' (a child
# section), 'objects' (an array of sections) and 'txs' (the block entry's
# transactions, whose form follows its "pruned" flag).
# ---------------------------------------------------------------------------

NO_DEFAULT = object()
HASH_SIZE = 32
ZERO_HASH = bytes(HASH_SIZE)

KEY_MAPS = {
    'tx_blob_entry': [
        ('blob', 'str', 'value', NO_DEFAULT),
        ('prunable_hash', 'hash', 'blob', NO_DEFAULT),
    ],
    'block_complete_entry': [
        ('pruned', 'bool', 'value', False),
        ('block', 'str', 'value', NO_DEFAULT),
        ('block_weight', 'u64', 'value', 0),
        ('txs', 'tx_blob_entry', 'txs', NO_DEFAULT),
    ],
    'NOTIFY_NEW_BLOCK': [
        ('b', 'block_complete_entry', 'object', NO_DEFAULT),
        ('current_blockchain_height', 'u64', 'value', NO_DEFAULT),
    ],
    'NOTIFY_NEW_TRANSACTIONS': [
        ('txs', 'str', 'values', NO_DEFAULT),
        ('_', 'str', 'value', NO_DEFAULT),
        ('dandelionpp_fluff', 'bool', 'value', True),
    ],
    'NOTIFY_REQUEST_GET_OBJECTS': [
        ('blocks', 'hash', 'pod_blob', NO_DEFAULT),
        ('prune', 'bool', 'value', False),
    ],
    'NOTIFY_RESPONSE_GET_OBJECTS': [
        ('blocks', 'block_complete_entry', 'objects', NO_DEFAULT),
        ('missed_ids', 'hash', 'pod_blob', NO_DEFAULT),
        ('current_blockchain_height', 'u64', 'value', NO_DEFAULT),
    ],
    'NOTIFY_REQUEST_CHAIN': [
        ('block_ids', 'hash', 'pod_blob', NO_DEFAULT),
        ('prune', 'bool', 'value', False),
    ],
    'NOTIFY_RESPONSE_CHAIN_ENTRY': [
        ('start_height', 'u64', 'value', NO_DEFAULT),
        ('total_height', 'u64', 'value', NO_DEFAULT),
        ('cumulative_difficulty', 'u64', 'value', NO_DEFAULT),
        # Always written, also at 0; read as 0 when an older writer left it out.
        ('cumulative_difficulty_top64', 'u64', 'value', NO_DEFAULT),
        ('m_block_ids', 'hash', 'pod_blob', NO_DEFAULT),
        ('m_block_weights', 'u64', 'pod_blob', NO_DEFAULT),
        ('first_block', 'str', 'value', NO_DEFAULT),
    ],
    'NOTIFY_REQUEST_WISPEN_MISSING_TX': [
        ('block_hash', 'hash', 'blob', NO_DEFAULT),
        ('current_blockchain_height', 'u64', 'value', NO_DEFAULT),
        ('missing_tx_indices', 'u64', 'pod_blob', NO_DEFAULT),
    ],
    'NOTIFY_GET_TXPOOL_COMPLEMENT': [
        ('hashes', 'hash', 'pod_blob', NO_DEFAULT),
    ],
}
# the compact block notification carries its block entry under the same keys
KEY_MAPS['NOTIFY_NEW_WISPEN_BLOCK'] = KEY_MAPS['NOTIFY_NEW_BLOCK']
RELAY_COMMANDS = {
    'NOTIFY_NEW_BLOCK': 2001, 'NOTIFY_NEW_TRANSACTIONS': 2002, 'NOTIFY_REQUEST_GET_OBJECTS': 2003,
    'NOTIFY_RESPONSE_GET_OBJECTS': 2004, 'NOTIFY_REQUEST_CHAIN': 2006,
    'NOTIFY_RESPONSE_CHAIN_ENTRY': 2007, 'NOTIFY_NEW_WISPEN_BLOCK': 2008,
    'NOTIFY_REQUEST_WISPEN_MISSING_TX': 2009, 'NOTIFY_GET_TXPOOL_COMPLEMENT': 2010,
}
RELAY_STRUCTS = sorted(RELAY_COMMANDS, key=RELAY_COMMANDS.get)
POD_SIZE = {'hash': HASH_SIZE, 'u64': 8}


def value_initialised(struct_name):
    value = {}
    for key, mtype, form, _ in KEY_MAPS[struct_name]:
        if form in ('values', 'pod_blob', 'objects', 'txs'):
            value[key] = []
        elif form == 'object':
            value[key] = value_initialised(mtype)
        else:
            value[key] = {'u64': 0, 'str': b'', 'bool': False, 'hash': ZERO_HASH}[mtype]
    return value


def pod_encode(mtype, items):
    if mtype == 'hash':
        return b''.join(items)
    return b''.join(struct.pack('<Q', v) for v in items)


def pod_decode(mtype, blob):
    size = POD_SIZE[mtype]
    chunks = [blob[i:i + size] for i in range(0, len(blob), size)]
    return chunks if mtype == 'hash' else [struct.unpack('<Q', c)[0] for c in chunks]


def store_objects(sec, key, struct_name, items):
    if not items:
        return
    arr, child = insert_first_section(sec, key)
    store_struct(struct_name, items[0], child)
    for item in items[1:]:
        store_struct(struct_name, item, insert_next_section(arr))


def store_values(sec, key, kind, items):
    if not items:
        return
    arr = insert_first_value(sec, key, kind, items[0])
    for item in items[1:]:
        insert_next_value(arr, kind, item)


def store_struct(struct_name, value, sec):
    for key, mtype, form, default in KEY_MAPS[struct_name]:
        member = value[key]
        if default is not NO_DEFAULT and member == default:
            continue
        name = key.encode()
        if form == 'value':
            set_value(sec, name, (mtype, member))
        elif form == 'blob':
            set_value(sec, name, ('str', member))
        elif form == 'values':
            store_values(sec, name, mtype, member)
        elif form == 'pod_blob':
            if member:
                set_value(sec, name, ('str', pod_encode(mtype, member)))
        elif form == 'object':
            store_struct(mtype, member, open_section(sec, name, True))
        elif form == 'objects':
            store_objects(sec, name, mtype, member)
        elif form == 'txs':
            if value['pruned']:
                store_objects(sec, name, mtype, member)
            else:
                store_values(sec, name, 'str', [tx['blob'] for tx in member])
        else:
            raise AssertionError(form)


def load_values(sec, name, target):
    """Elements of a typed value array read as target; None when there is
    no array to read (absent, not an array, or empty)."""
    entry = sec.get(name)
    if entry is None or entry[0] != 'arr' or not entry[1].items:
        return None
    arr = entry[1]
    return [convert(arr.kind, item, target) for item in arr.items]


def load_objects(sec, name, struct_name):
    entry = sec.get(name)
    if entry is None or entry[0] != 'arr' or entry[1].kind != 'sec' or not entry[1].items:
        return None
    return [load_struct_into(struct_name, value_initialised(struct_name), child) for child in entry[1].items]


def load_struct_into(struct_name, value, sec):
    """Walks the key map in the load direction; conversion errors raise."""
    for key, mtype, form, default in KEY_MAPS[struct_name]:
        name = key.encode()
        found = True
        if form == 'value':
            entry = sec.get(name)
            if entry is None:
                found = False
            else:
                value[key] = convert(entry[0], entry[1], mtype)
        elif form == 'blob':
            entry = sec.get(name)
            if entry is None:
                found = False
            else:
                blob = convert(entry[0], entry[1], 'str')
                if len(blob) != HASH_SIZE:
                    found = False  # the member keeps its value
                else:
                    value[key] = blob
        elif form == 'values':
            items = load_values(sec, name, mtype)
            value[key] = items or []
            found = items is not None
        elif form == 'pod_blob':
            value[key] = []
            entry = sec.get(name)
            if entry is None:
                found = False
            else:
                blob = convert(entry[0], entry[1], 'str')
                if len(blob) % POD_SIZE[mtype]:
                    found = False
                else:
                    value[key] = pod_decode(mtype, blob)
        elif form == 'object':
            entry = sec.get(name)
            if entry is None or entry[0] != 'sec':
                found = False
            else:
                load_struct_into(mtype, value[key], entry[1])
        elif form == 'objects':
            items = load_objects(sec, name, mtype)
            value[key] = items or []
            found = items is not None
        elif form == 'txs':
            if value['pruned']:
                items = load_objects(sec, name, mtype)
                value[key] = items or []
            else:
                blobs = load_values(sec, name, 'str') or []
                value[key] = [{'blob': b, 'prunable_hash': ZERO_HASH} for b in blobs]
        else:
            raise AssertionError(form)
        if not found and default is not NO_DEFAULT:
            value[key] = default
    return value


def load_relay(struct_name, sec):
    """The structure loaded from a section, or ConversionError (the load
    reports failure)."""
    return load_struct_into(struct_name, value_initialised(struct_name), sec)


def relay_round_trip(struct_name, data):
    """What a relay document becomes after load and store: binary bytes."""
    value = load_relay(struct_name, load_from_binary(data))
    out = {}
    store_struct(struct_name, value, out)
    return store_to_binary(out)


# ---------------------------------------------------------------------------
# Random documents
# ---------------------------------------------------------------------------

U_EDGES = {
    'u64': [0, 1, 63, 64, 16383, 16384, 2**30 - 1, 2**30, 2**32 - 1, 2**32, 2**62 - 1, 2**62, 2**63 - 1, 2**63,
            2**64 - 1],
    'u32': [0, 1, 127, 128, 255, 256, 65535, 65536, 2**31, 2**32 - 1],
    'u16': [0, 1, 255, 256, 32767, 32768, 65535],
    'u8': [0, 1, 127, 128, 254, 255],
}
S_EDGES = {k: sorted({lo, lo + 1, -1, 0, 1, hi - 1, hi, lo // 2, hi // 2})
           for k, (lo, hi) in INT_RANGE.items() if k in SIGNED}
DOUBLE_EDGES = [0.0, -0.0, 1.0, -1.0, 0.1, 100.0, 999999.0, 999999.5, 1e6, 1234567.0, 1234565.0,
                123456789.0, 3.14159265, 1e-5, 0.0001, 0.00012345678, -2.5, 1e21, 1e-300, 1e300,
                5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, float('inf'), float('-inf')]
NAN_BITS = [0x7FF8000000000000, 0xFFF8000000000000, 0x7FF0000000000001, 0x7FF4000000000000,
            0xFFFFFFFFFFFFFFFF]
JSON_SPECIAL_BYTES = b'\x00\x08\x09\x0a\x0b\x0c\x0d"/\\'


class RandomDocs:
    """Random documents.  json_safe keeps to what Python's json module can
    read back: valid UTF-8 (control bytes are escaped), finite doubles only."""

    def __init__(self, rng, json_safe=False):
        self.rng = rng
        self.json_safe = json_safe

    def text(self, length):
        rng = self.rng
        if self.json_safe:
            alphabet = 'abcXYZ 09/"\\\b\t\n\f\r\x00\x01\x0b\x1b\x1f\x7f\u00e9\u20ac\U0001f600~{}[]:,'
            out = b''
            while len(out) < length:
                char = rng.choice(alphabet).encode('utf-8')
                out += char if len(out) + len(char) <= length else b'a'
            return out
        out = bytearray()
        while len(out) < length:
            r = rng.random()
            if r < 0.45:
                out.append(rng.randrange(0x20, 0x7F))
            elif r < 0.65:
                out.append(rng.choice(JSON_SPECIAL_BYTES))
            elif r < 0.75:
                out.append(rng.randrange(0, 0x20))
            elif r < 0.85:
                out += chr(rng.choice([0xE9, 0x20AC, 0x1F600, 0x7FF, 0xFFFF])).encode('utf-8', 'surrogatepass')
            else:
                out.append(rng.randrange(0x7F, 0x100))
        return bytes(out[:length])

    def string(self):
        r = self.rng.random()
        if r < 0.15:
            return b''
        if r < 0.2:
            return self.text(self.rng.choice([63, 64, 65]))
        if r < 0.203:
            return self.text(self.rng.choice([16383, 16384]))
        return self.text(self.rng.randrange(1, 40))

    def name(self):
        r = self.rng.random()
        if r < 0.05:
            length = 254
        elif r < 0.1:
            length = self.rng.randrange(100, 254)
        else:
            length = self.rng.randrange(1, 12)
        return self.text(length)

    def scalar(self, kind):
        rng = self.rng
        if kind in UNSIGNED:
            if rng.random() < 0.5:
                return rng.choice(U_EDGES[kind])
            return rng.randrange(0, INT_RANGE[kind][1] + 1)
        if kind in SIGNED:
            if rng.random() < 0.5:
                return rng.choice(S_EDGES[kind])
            lo, hi = INT_RANGE[kind]
            return rng.randrange(lo, hi + 1)
        if kind == 'f64':
            while True:
                r = rng.random()
                if r < 0.4:
                    bits = double_bits(rng.choice(DOUBLE_EDGES))
                elif r < 0.5:
                    bits = rng.choice(NAN_BITS)
                elif r < 0.7:
                    bits = rng.getrandbits(64)
                else:
                    bits = double_bits(rng.uniform(-1e7, 1e7) * 10 ** rng.randrange(-12, 12))
                f = bits_double(bits)
                if not self.json_safe or math.isfinite(f):
                    return bits
        if kind == 'bool':
            return rng.random() < 0.5
        if kind == 'str':
            return self.string()
        raise AssertionError(kind)

    def array(self, depth):
        rng = self.rng
        kind = rng.choice(ARRAY_ELEMENT_KINDS)
        if kind == 'arr':
            if self.json_safe and rng.random() < 0.7:
                return Arr('arr', [self.array(depth + 1) for _ in range(rng.randrange(0, 3))])
            return Arr('arr')
        r = rng.random()
        if r < 0.2:
            count = 0
        elif r < 0.25 and kind != 'sec':
            count = rng.choice([63, 64])
        else:
            count = rng.randrange(1, 6)
        if kind == 'sec':
            return Arr('sec', [self.section(depth + 1) for _ in range(count)])
        return Arr(kind, [self.scalar(kind) for _ in range(count)])

    def entry(self, depth):
        rng = self.rng
        r = rng.random()
        if r < 0.15 and depth < 6:
            return ('sec', self.section(depth + 1))
        if r < 0.35 and depth < 6:
            return ('arr', self.array(depth))
        kind = rng.choice(SCALAR_KINDS)
        return (kind, self.scalar(kind))

    def section(self, depth=0):
        rng = self.rng
        r = rng.random()
        if depth == 0 and r < 0.02:
            count = rng.choice([63, 64])
        elif r < 0.1:
            count = 0
        else:
            count = rng.randrange(1, max(2, 7 - depth))
        sec = {}
        while len(sec) < count:
            sec[self.name()] = self.entry(depth)
        return sec

    def deep_chain(self):
        """Sections nested through object entries or arrays of sections,
        down to the reader's limit; trimmed one level at a time until it
        loads."""
        rng = self.rng
        leaf_kind = rng.choice(['u8', 'bool', 'str', None])
        through_arrays = rng.random() < 0.3
        levels = rng.randrange(25, 34)
        while True:
            leaf = {} if leaf_kind is None else {b'v': (leaf_kind, self.scalar(leaf_kind))}
            sec = leaf
            for _ in range(levels):
                sec = {b'a': ('arr', Arr('sec', [sec]))} if through_arrays else {b'a': ('sec', sec)}
            try:
                load_from_binary(store_to_binary(sec))
                return sec
            except LoadError:
                levels -= 1


def loads_back(data, doc):
    try:
        return load_from_binary(data) == doc
    except LoadError:
        return False


def random_binary_case(rng):
    """A document the reader accepts and the bytes that spell it."""
    docs = RandomDocs(rng)
    while True:
        r = rng.random()
        if r < 0.03:
            doc = {}
        elif r < 0.08:
            doc = docs.deep_chain()
        else:
            doc = docs.section()
        canonical = store_to_binary(doc)
        if not loads_back(canonical, doc):
            continue  # e.g. empty strings ending the document: not a round-trip case
        if rng.random() < 0.35:
            loose = store_to_binary(doc, LooseStyle(rng))
            if rng.random() < 0.3:
                loose += bytes(rng.getrandbits(8) for _ in range(rng.randrange(1, 8)))
            if loads_back(loose, doc):
                return doc, loose
        return doc, canonical


# -- JSON texts for the reader ----------------------------------------------

class RandomJson:
    def __init__(self, rng):
        self.rng = rng
        self.names = [b'a', b'b', b'dup', b's']

    def ws(self):
        if self.rng.random() < 0.6:
            return b''
        return bytes(self.rng.choice(b' \t\n\r\v\f') for _ in range(self.rng.randrange(1, 4)))

    def string_text(self, max_decoded=40):
        """A JSON string literal (quotes included) using every spelling the
        reader accepts; its decoded form stays within max_decoded bytes."""
        rng = self.rng
        out = bytearray(b'"')
        decoded = 0
        for _ in range(rng.randrange(0, 24)):
            r = rng.random()
            if r < 0.4:
                piece, size = bytes([rng.choice(b'abcdefxyz ABC019~{}[],:')]), 1
            elif r < 0.5:
                piece, size = rng.choice([b'\\"', b'\\\\', b'\\/', b"\\'", b'\\b', b'\\f', b'\\n', b'\\r',
                                          b'\\t', b'\\v']), 1
            elif r < 0.6:
                unit = rng.choice([0, 0x1F, 0x41, 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x20AC, 0xD83D, 0xDE00,
                                   0xFFFF, rng.randrange(0, 0x10000)])
                hexdigits = '%04x' % unit
                if rng.random() < 0.5:
                    hexdigits = hexdigits.upper()
                piece, size = b'\\u' + hexdigits.encode(), len(code_unit_utf8(unit))
            elif r < 0.7:
                piece, size = bytes([rng.choice([b for b in range(0x20) if b not in b'\x00'] + [0x7F])]), 1
            elif r < 0.8:
                piece, size = bytes([rng.randrange(0x80, 0x100)]), 1
            elif r < 0.85:
                piece, size = b'\x00', 1
            else:
                piece = chr(rng.choice([0xE9, 0x20AC, 0x1F600])).encode('utf-8')
                size = len(piece)
            if decoded + size > max_decoded:
                break
            out += piece
            decoded += size
        return bytes(out + b'"')

    def name_text(self):
        rng = self.rng
        r = rng.random()
        if r < 0.25:
            return b'"' + rng.choice(self.names) + b'"'
        if r < 0.28:
            return b'"' + b'n' * rng.choice([253, 254]) + b'"'
        return self.string_text(max_decoded=rng.choice([12, 60, 254]))

    def number_text(self, cls):
        rng = self.rng
        r = rng.random()
        if cls == 'u':
            if r < 0.3:
                text = str(rng.choice(U_EDGES['u64'])).encode()
            else:
                text = str(rng.randrange(0, 10 ** rng.randrange(1, 20))).encode()
            if rng.random() < 0.1:
                text = b'00' + text
            if rng.random() < 0.1:
                text += rng.choice([b'-2', b'+', b'-', b'+-7'])
            return text
        if cls == 'i':
            if r < 0.3:
                value = rng.choice([-2**63, -2**63 + 1, -1, -(2**32)])
            else:
                value = -rng.randrange(1, 10 ** rng.randrange(1, 19))
            text = str(value).encode()
            if rng.random() < 0.1:
                text = b'-00' + text[1:]
            if rng.random() < 0.05:
                text = b'-0'
            if rng.random() < 0.1:
                text += rng.choice([b'-2', b'+', b'--'])
            return text
        # a double token
        if r < 0.05:
            return rng.choice([b'-e5', b'-.', b'-E'])  # no leading number: 0.0
        if r < 0.25:
            return rng.choice([b'1.0', b'-0.0', b'0.0', b'1e3', b'1E-3', b'-.5', b'2.', b'1e+3', b'1.5.5',
                               b'1e5e', b'0e-999', b'4.9406564584124654e-300', b'1.7976931348623157e308',
                               b'2.2250738585072014e-308', b'0.1', b'123456789e-3'])
        mantissa = str(rng.randrange(0, 10 ** rng.randrange(1, 18))).encode()
        point = rng.randrange(0, len(mantissa) + 1)
        text = mantissa[:point] + b'.' + mantissa[point:] if rng.random() < 0.7 else mantissa
        if rng.random() < 0.5 or b'.' not in text:
            text += rng.choice([b'e', b'E']) + rng.choice([b'', b'+', b'-']) + str(rng.randrange(0, 280)).encode()
        if text.startswith(b'.'):
            text = b'0' + text
        if rng.random() < 0.4:
            text = b'-' + text
        return text

    def keyword_text(self, word):
        return bytes(c ^ 0x20 if self.rng.random() < 0.3 else c for c in word)

    def array_text(self, depth):
        rng = self.rng
        what = rng.choice(['str', 'u', 'i', 'f', 'bool', 'obj', 'empty'])
        if what == 'empty':
            return b'[' + self.ws() + b']'
        items = []
        for _ in range(rng.randrange(1, 5)):
            if what == 'str':
                items.append(self.string_text())
            elif what == 'bool':
                items.append(self.keyword_text(rng.choice([b'true', b'false'])))
            elif what == 'obj':
                items.append(self.object_text(depth + 1))
            else:
                items.append(self.number_text(what))
        return b'[' + self.ws() + (self.ws() + b',' + self.ws()).join(items) + self.ws() + b']'

    def value_text(self, depth):
        rng = self.rng
        r = rng.random()
        if r < 0.2:
            return self.string_text()
        if r < 0.45:
            return self.number_text(rng.choice('uif'))
        if r < 0.55:
            return self.keyword_text(rng.choice([b'true', b'false', b'null']))
        if r < 0.75 and depth < 5:
            return self.object_text(depth + 1)
        if depth < 5:
            return self.array_text(depth)
        return self.string_text()

    def object_text(self, depth=0):
        rng = self.rng
        members = []
        for _ in range(rng.randrange(0, max(1, 7 - depth))):
            if rng.random() < 0.04:
                # an empty name: only what stores nothing is accepted
                value = rng.choice([self.number_text('u'), self.string_text(), b'null', b'true', b'[]'])
                members.append(b'""' + self.ws() + b':' + self.ws() + value)
                continue
            members.append(self.name_text() + self.ws() + b':' + self.ws() + self.value_text(depth))
        body = (self.ws() + b',' + self.ws()).join(members)
        if members and rng.random() < 0.1:
            body += b','
        return b'{' + self.ws() + body + self.ws() + b'}'

    def deep_text(self):
        levels = self.rng.randrange(90, 101)  # objects, the top level included
        inner = b'{"leaf":1}' if self.rng.random() < 0.5 else b'{}'
        return b'{"d":' * (levels - 1) + inner + b'}' * (levels - 1)


def json_text_ok(text):
    """The reader's document for text when it loads and can be written in
    the binary form, else None."""
    try:
        doc = load_from_json(text)
        store_to_binary(doc)
        return doc
    except (JsonError, FormatError):
        return None


def random_json_case(rng):
    gen = RandomJson(rng)
    for _ in range(1000):
        r = rng.random()
        if r < 0.15:
            doc = RandomDocs(rng).section()
            text = dump_as_json(doc, 0, rng.random() < 0.8)
        elif r < 0.17:
            text = gen.deep_text()
        else:
            text = gen.ws() + gen.object_text()
            if rng.random() < 0.1:
                text += rng.choice([b'garbage', b'}', b'{"x":', b'\x00\xff', b' '])
            elif rng.random() < 0.1:
                text = text[:rng.randrange(0, len(text) + 1)]
        if json_text_ok(text) is not None:
            return text
    raise RuntimeError('no accepted JSON text found')


# -- relay notifications ------------------------------------------------------

class RandomRelay:
    def __init__(self, rng):
        self.rng = rng
        self.docs = RandomDocs(rng)

    def u64(self):
        if self.rng.random() < 0.5:
            return self.rng.choice(U_EDGES['u64'])
        return self.rng.getrandbits(self.rng.choice([8, 20, 40, 64]))

    def blob(self):
        return bytes(self.rng.getrandbits(8) for _ in range(self.rng.choice([0, 1, 32, 80, 300])))

    def hash(self):
        return ZERO_HASH if self.rng.random() < 0.1 else bytes(self.rng.getrandbits(8) for _ in range(32))

    def count(self):
        return self.rng.choice([0, 0, 1, 2, 3, 5, 40])

    def struct(self, struct_name):
        value = {}
        for key, mtype, form, default in KEY_MAPS[struct_name]:
            if default is not NO_DEFAULT and self.rng.random() < 0.4:
                value[key] = default
                continue
            if form == 'object':
                value[key] = self.struct(mtype)
            elif form in ('objects', 'txs'):
                value[key] = [self.struct(mtype) for _ in range(self.rng.choice([0, 1, 2, 3]))]
            elif form in ('values', 'pod_blob'):
                value[key] = [self.one(mtype) for _ in range(self.count())]
            else:
                value[key] = self.one(mtype)
        if struct_name == 'block_complete_entry' and not value['pruned']:
            for tx in value['txs']:
                tx['prunable_hash'] = ZERO_HASH  # a list of blobs carries no hashes
        return value

    def one(self, mtype):
        return {'u64': self.u64, 'str': self.blob, 'hash': self.hash,
                'bool': lambda: self.rng.random() < 0.5}[mtype]()

    def spelling_of(self, value):
        """Another stored kind that reads back as this unsigned value."""
        choices = [(k, value) for k in ('u32', 'u16', 'u8', 'i64', 'i32', 'i16', 'i8')
                   if INT_RANGE[k][0] <= value <= INT_RANGE[k][1]]
        choices.append(('str', (b'0' * self.rng.choice([0, 0, 2]) + str(value).encode())))
        return self.rng.choice(choices)

    def vary(self, struct_name, sec):
        """Spellings and damage the key map must absorb without failing."""
        rng = self.rng
        for key, mtype, form, default in KEY_MAPS[struct_name]:
            name = key.encode()
            entry = sec.get(name)
            r = rng.random()
            if entry is None:
                if default is not NO_DEFAULT and r < 0.3:
                    sec[name] = (mtype, default)  # an optional key spelled at its default
                continue
            if r < 0.1 and default is NO_DEFAULT:
                del sec[name]
            elif form == 'object' and r < 0.15:
                sec[name] = ('u64', 7)  # not a section: the member stays as it was
            elif mtype == 'u64' and form == 'value' and r < 0.5:
                sec[name] = self.spelling_of(entry[1])
            elif form == 'blob' and r < 0.3:
                sec[name] = ('str', entry[1][:rng.choice([0, 31])] + rng.choice([b'', b'\x01\x02']))
            elif form == 'pod_blob' and r < 0.2:
                sec[name] = ('str', entry[1] + b'\x00' * rng.randrange(1, POD_SIZE[mtype]))
            elif form == 'object' and entry[0] == 'sec':
                self.vary(mtype, entry[1])
            elif form in ('objects', 'txs') and entry[0] == 'arr' and entry[1].kind == 'sec':
                for child in entry[1].items:
                    self.vary(mtype, child)
            elif form == 'values' and r < 0.15:
                sec[name] = rng.choice([('u64', 3), ('str', b'x'), ('arr', Arr('str'))])
        if struct_name == 'block_complete_entry' and sec.get(b'pruned') == ('bool', True) and rng.random() < 0.1:
            sec[b'txs'] = ('arr', Arr('str', [b'ignored']))  # strings in a pruned entry: no transactions
        if rng.random() < 0.2:
            extra = b'zz_' + self.docs.text(rng.randrange(1, 8))
            sec[extra] = self.docs.entry(3)


def random_relay_case(rng, struct_name):
    gen = RandomRelay(rng)
    while True:
        doc = {}
        store_struct(struct_name, gen.struct(struct_name), doc)
        if rng.random() < 0.6:
            gen.vary(struct_name, doc)
        style = LooseStyle(rng) if rng.random() < 0.3 else None
        try:
            data = store_to_binary(doc, style)
            relay_round_trip(struct_name, data)
            return data
        except (ConversionError, LoadError, FormatError):
            continue


# ---------------------------------------------------------------------------
# gen and check
# ---------------------------------------------------------------------------

def generate(seed, count, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    rng = random.Random(seed)
    for i in range(count):
        stem = os.path.join(out_dir, '%04d' % i)
        doc, data = random_binary_case(rng)
        with open(stem + '.bin', 'wb') as f:
            f.write(data)
        with open(stem + '.json', 'wb') as f:
            f.write(dump_as_json(doc, 0, True))
        with open(stem + '.jsonin', 'wb') as f:
            f.write(random_json_case(rng))
        for name in RELAY_STRUCTS:
            with open(os.path.join(out_dir, 'relay-%s-%04d.bin' % (name, i)), 'wb') as f:
                f.write(random_relay_case(rng, name))


def describe(entry):
    kind, value = entry
    if kind == 'f64':
        return 'f64 %r (bits %016x)' % (bits_double(value), value)
    if kind == 'str':
        return 'str "%s"' % shown(value)
    if kind == 'sec':
        return 'section of %d entries' % len(value)
    if kind == 'arr':
        return 'array of %d %s' % (len(value.items), value.kind)
    return '%s %r' % (kind, value)


def first_difference(model, other, path='/'):
    """Where two entries first differ, or None."""
    if model[0] != other[0]:
        return '%s: model %s, found %s' % (path, describe(model), describe(other))
    kind = model[0]
    if kind == 'sec':
        for name in sorted(set(model[1]) | set(other[1])):
            sub = path + shown(name, 24) + '/'
            if name not in other[1]:
                return '%s: missing (model %s)' % (sub, describe(model[1][name]))
            if name not in model[1]:
                return '%s: unexpected %s' % (sub, describe(other[1][name]))
            diff = first_difference(model[1][name], other[1][name], sub)
            if diff:
                return diff
        return None
    if kind == 'arr':
        a, b = model[1], other[1]
        if a.kind != b.kind or len(a.items) != len(b.items):
            return '%s: model %s, found %s' % (path, describe(model), describe(other))
        for i, (x, y) in enumerate(zip(a.items, b.items)):
            diff = first_difference((a.kind, x), (a.kind, y), '%s[%d]/' % (path, i))
            if diff:
                return diff
        return None
    if model[1] != other[1]:
        return '%s: model %s, found %s' % (path, describe(model), describe(other))
    return None


def compare_binary(path, expected):
    if not os.path.exists(path):
        return 'missing'
    with open(path, 'rb') as f:
        got = f.read()
    if got == expected:
        return None
    try:
        found = load_from_binary(got, lenient=True)
    except LoadError as e:
        return 'not a readable document (%s)' % e
    diff = first_difference(('sec', load_from_binary(expected, lenient=True)), ('sec', found))
    if diff:
        return 'value differs at ' + diff
    offset = next((i for i, (x, y) in enumerate(zip(expected, got)) if x != y), min(len(expected), len(got)))
    return 'same values, bytes differ from offset %d (model %s, found %s)' % (
        offset, expected[offset:offset + 16].hex(), got[offset:offset + 16].hex())


def compare_text(path, expected):
    if not os.path.exists(path):
        return 'missing'
    with open(path, 'rb') as f:
        got = f.read()
    if got == expected:
        return None
    offset = next((i for i, (x, y) in enumerate(zip(expected, got)) if x != y), min(len(expected), len(got)))
    start = max(0, offset - 24)
    return 'text differs from offset %d: model "%s", found "%s"' % (
        offset, shown(expected[start:offset + 24], 64), shown(got[start:offset + 24], 64))


def check(directory):
    names = os.listdir(directory)
    cases = sorted({m.group(1) for m in (re.match(r'^(\d{4})\.(?:bin|jsonin)$', n) for n in names) if m})
    relays = sorted((m for m in (re.match(r'^relay-([A-Z_]+)-(\d{4})\.bin$', n) for n in names) if m),
                    key=lambda m: m.group(0))
    problems = []

    def note(name, reason):
        if reason:
            problems.append('%s: %s' % (name, reason))

    def read(name):
        with open(os.path.join(directory, name), 'rb') as f:
            return f.read()

    for case in cases:
        if case + '.bin' in names:
            try:
                doc = load_from_binary(read(case + '.bin'))
            except LoadError as e:
                note(case + '.bin', 'the model refuses its input (%s)' % e)
                continue
            note(case + '.cpp.bin', compare_binary(os.path.join(directory, case + '.cpp.bin'), store_to_binary(doc)))
            note(case + '.cpp.json', compare_text(os.path.join(directory, case + '.cpp.json'),
                                                  dump_as_json(doc, 0, True)))
        if case + '.jsonin' in names:
            try:
                expected = store_to_binary(load_from_json(read(case + '.jsonin')))
            except (JsonError, FormatError) as e:
                note(case + '.jsonin', 'the model refuses its input (%s)' % e)
                continue
            note(case + '.cpp.fromjson.bin',
                 compare_binary(os.path.join(directory, case + '.cpp.fromjson.bin'), expected))
    for m in relays:
        struct_name, case = m.group(1), m.group(2)
        source = m.group(0)
        if struct_name not in KEY_MAPS:
            note(source, 'unknown structure')
            continue
        try:
            expected = relay_round_trip(struct_name, read(source))
        except (LoadError, ConversionError, FormatError) as e:
            note(source, 'the model refuses its input (%s)' % e)
            continue
        note('relay-%s-%s.cpp.bin' % (struct_name, case),
             compare_binary(os.path.join(directory, 'relay-%s-%s.cpp.bin' % (struct_name, case)), expected))
    if not cases and not relays:
        problems.append('%s: no cases to check' % directory)
    for line in problems:
        print(line)
    return 1 if problems else 0


# ---------------------------------------------------------------------------
# Self-checks
# ---------------------------------------------------------------------------

def U(v, kind='u64'):
    return (kind, v)


def I(v, kind='i64'):
    return (kind, v)


def D(f):
    return ('f64', double_bits(f))


def S(b):
    return ('str', b)


def B(x):
    return ('bool', x)


def SEC(**entries):
    return ('sec', {k.encode(): v for k, v in entries.items()})


def ARR(kind, *items):
    return ('arr', Arr(kind, list(items)))


def doc_of(entry):
    return entry[1]


H = HEADER.hex()

# Documents, the exact bytes the writer makes of them (hex after the 9 header
# bytes 01 11 01 01 01 01 02 01 01), and whether the reader takes them back.
BINARY_WRITER_CASES = [
    # empty document: entry count 0
    (SEC(), '00', True),
    # one entry: count 1 (04), name length 1 and "a", type 5, eight bytes
    (SEC(a=U(1)), '04' '0161' '05' '0100000000000000', True),
    # names in byte order whatever the insertion order; i32 -2 and u16 0x1234
    (SEC(z=U(0x1234, 'u16'), a=I(-2, 'i32')), '08' '0161' '02' 'feffffff' '017a' '07' '3412', True),
    # every other scalar kind
    (SEC(b=B(True)), '04' '0162' '0b' '01', True),
    (SEC(b=B(False)), '04' '0162' '0b' '00', True),
    (SEC(d=D(1.0)), '04' '0164' '09' '000000000000f03f', True),
    (SEC(i=I(-1, 'i8')), '04' '0169' '04' 'ff', True),
    (SEC(i=I(-2**63)), '04' '0169' '01' '0000000000000080', True),
    (SEC(i=I(-2, 'i16')), '04' '0169' '03' 'feff', True),
    (SEC(u=U(255, 'u8')), '04' '0175' '08' 'ff', True),
    (SEC(u=U(2**32 - 1, 'u32')), '04' '0175' '06' 'ffffffff', True),
    # string: varint length then the bytes
    (SEC(s=S(b'hi')), '04' '0173' '0a' '08' '6869', True),
    (SEC(s=S(b'')), '04' '0173' '0a' '00', True),
    # a child section, empty
    (SEC(o=SEC()), '04' '016f' '0c' '00', True),
    # arrays: flagged type, count, bare elements
    (SEC(x=ARR('u8', 1, 2)), '04' '0178' '88' '08' '0102', True),
    (SEC(x=ARR('sec', {})), '04' '0178' '8c' '04' '00', True),
    (SEC(x=ARR('bool', True, False)), '04' '0178' '8b' '08' '0100', True),
    (SEC(x=ARR('f64')), '04' '0178' '89' '00', True),
    (SEC(x=ARR('str', b'ab', b'c')), '04' '0178' '8a' '08' '086162' '0463', True),
    # two strings with three bytes after their count: the reader's size check
    # counts two bytes per string and refuses what the writer made
    (SEC(x=ARR('str', b'', b'a')), '04' '0178' '8a' '08' '00' '0461', False),
    # arrays of arrays: each element carries its own flagged type and count;
    # the reader takes back only the empty one
    (SEC(x=ARR('arr')), '04' '0178' '8d' '00', True),
    (SEC(x=ARR('arr', Arr('u8', [1]), Arr('str'))), '04' '0178' '8d' '08' '88' '04' '01' '8a' '00', False),
    # a 64-character string takes a two-byte length
    (SEC(s=S(b'q' * 64)), '04' '0173' '0a' '0101' + '71' * 64, True),
]

VARINT_CASES = [
    (0, '00'), (63, 'fc'), (64, '0101'), (16383, 'fdff'), (16384, '02000100'),
    (1073741823, 'feffffff'), (1073741824, '0300000001000000'),
    (4611686018427387903, 'ffffffffffffffff'),
]

LIMITS_1_10_1 = Limits(max_objects=1, max_fields=10, max_strings=1)

# Inputs for the reader: hex (header included where the case needs it),
# limits, and the document or the refusal message.
BINARY_READER_CASES = [
    ('header only, 8 bytes', H[:16], None,
     'portable_storage: wrong binary format, packet size = 8 less than expected sizeof(storage_block_header)=9'),
    ('header and nothing', H, None, 'throwable_buffer_reader: sz==0'),
    ('version 2', H[:16] + '02' + '00', None, 'portable_storage: wrong binary format - unknown format ver = \x02'),
    ('second signature wrong, version wrong too', H[:8] + '01010301' + '02' + '00', None,
     'portable_storage: wrong binary format - signature mismatch'),
    ('first signature wrong', '01110102' + H[8:] + '00', None,
     'portable_storage: wrong binary format - signature mismatch'),
    ('empty document', H + '00', None, SEC()),
    ('zero count in eight bytes', H + '0300000000000000', None, SEC()),
    ('count 1 in four bytes, string length 0 in two', H + '06000000' + '0161' + '0a' + '0100', None,
     SEC(a=S(b''))),
    ('string length 1 in two bytes', H + '04' + '0161' + '0a' + '0500' + '7a', None, SEC(a=S(b'z'))),
    ('trailing bytes ignored', H + '04' + '0161' + '08' + '07' + 'deadbeef', None, SEC(a=U(7, 'u8'))),
    ('entries in any order', H + '08' + '0162' + '08' + '02' + '0161' + '08' + '01', None,
     SEC(a=U(1, 'u8'), b=U(2, 'u8'))),
    ('duplicate name', H + '08' + '0161' + '08' + '01' + '0161' + '08' + '02', None, 'duplicate key: a'),
    ('same name in two sections', H + '08' + '0161' + '0c' + '04' + '0161' + '08' + '01' + '0162' + '08' + '02',
     None, SEC(a=SEC(a=U(1, 'u8')), b=U(2, 'u8'))),
    ('bool 00', H + '04' + '0162' + '0b' + '00', None, SEC(b=B(False))),
    ('bool 01', H + '04' + '0162' + '0b' + '01', None, SEC(b=B(True))),
    ('bool 02', H + '04' + '0162' + '0b' + '02', None, 'Invalid bool value \x02'),
    ('bool array element 02', H + '04' + '0162' + '8b' + '08' + '0102', None, 'Invalid bool value \x02'),
    ('type 00', H + '04' + '0161' + '00', None, 'unknown entry_type code = \x00'),
    ('type 0e', H + '04' + '0161' + '0e', None, 'unknown entry_type code = \x0e'),
    ('type 7f', H + '04' + '0161' + '7f', None, 'unknown entry_type code = \x7f'),
    ('type 80', H + '04' + '0161' + '80' + '00', None, 'unknown entry_type code = \x00'),
    ('type 8e', H + '04' + '0161' + '8e' + '00', None, 'unknown entry_type code = \x0e'),
    ('13 then 85', H + '04' + '0161' + '0d' + '85' + '04' + '0500000000000000', None, SEC(a=ARR('u64', 5))),
    ('13 then 05', H + '04' + '0161' + '0d' + '05', None, 'wrong type sequenses'),
    ('array of arrays, none', H + '04' + '0161' + '8d' + '00', None, SEC(a=ARR('arr'))),
    ('array of arrays, one', H + '04' + '0161' + '8d' + '04' + '88' + '04' + '01', None,
     'Reading array entry is not supported'),
    ('3 u64 with 16 bytes left', H + '04' + '0161' + '85' + '0c' + '00' * 16, None, 'Size sanity check failed'),
    ('3 u64 with 24 bytes left', H + '04' + '0161' + '85' + '0c' + '00' * 24, None, SEC(a=ARR('u64', 0, 0, 0))),
    ('3 empty strings ending the document', H + '04' + '0161' + '8a' + '0c' + '000000', None,
     'Size sanity check failed'),
    ('3 empty strings then 3 more bytes', H + '04' + '0161' + '8a' + '0c' + '000000' + '000000', None,
     SEC(a=ARR('str', b'', b'', b''))),
    ('two object entries, one allowed', H + '08' + '0161' + '0c00' + '0162' + '0c00', LIMITS_1_10_1,
     'Too many objects'),
    ('two sections in an array, one allowed', H + '04' + '0161' + '8c' + '08' + '0000', LIMITS_1_10_1,
     'Too many objects'),
    ('two strings in an array, one allowed', H + '04' + '0161' + '8a' + '08' + '0000' + '0000', LIMITS_1_10_1,
     'Too many strings'),
    ('two string entries, one allowed', H + '08' + '0161' + '0a00' + '0162' + '0a00', LIMITS_1_10_1,
     'Too many strings'),
    ('2 + 9 fields announced, 10 allowed', H + '08' + '0161' + '0c' + '24', LIMITS_1_10_1,
     'Too many object fields'),
    ('within all three limits', H + '08' + '0161' + '0c' + '04' + '0162' + '0a' + '00' + '0163' + '08' + '01',
     LIMITS_1_10_1, SEC(a=SEC(b=S(b'')), c=U(1, 'u8'))),
    ('string length 2000000000', H + '04' + '0161' + '0a' + (2000000000 * 4 + 3).to_bytes(8, 'little').hex() +
     '00' * 8, None, 'to big string len value in storage: 2000000000'),
    ('string length 1999999999', H + '04' + '0161' + '0a' + (1999999999 * 4 + 3).to_bytes(8, 'little').hex() +
     '00' * 8, None, 'string len count value 1999999999 goes out of remain storage len 8'),
    ('u64 cut short', H + '04' + '0161' + '05' + '0100', None,
     ' attempt to read 8 bytes from buffer with 2 bytes remained'),
    ('no varint for a string length', H + '04' + '0161' + '0a', None, 'empty buff, expected place for varint'),
    ('no entry count', H + '', None, 'throwable_buffer_reader: sz==0'),
    ('count says 1, nothing follows', H + '04', None, ' attempt to read 1 bytes from buffer with 0 bytes remained'),
    ('name length 0', H + '04' + '00', None, 'Section name is missing'),
    ('a name of 255 bytes', H + '04' + 'ff' + '61' * 255 + '08' + '05', None,
     ('sec', {b'a' * 255: ('u8', 5)})),
]


def nested(levels, leaf):
    sec = leaf
    for _ in range(levels):
        sec = {b'a': ('sec', sec)}
    return sec


def nested_in_arrays(levels, leaf):
    sec = leaf
    for _ in range(levels):
        sec = {b'a': ('arr', Arr('sec', [sec]))}
    return sec


RECURSION_MESSAGE = 'Wrong blob data in portable storage: recursion limitation (100) exceeded'

# (what, document, loads): sections nested below the root, as counted by the
# reader's levels.  The root section reads at level 1; a section at level c
# reads its entry count at c+4, a number at c+4, a string's length at c+8, a
# child object at c+3 and each element section of an array at c+5; level 100
# is refused.  So 31 object levels (c = 94) hold numbers but a 32nd (count at
# 101) fails, strings fit 30 levels below the root (30: 91+8 = 99), and
# arrays of sections nest 18 deep (c = 91, count at 95; 19: count at 100).
NESTING_CASES = [
    ('31 object levels holding a number', nested(31, {b'n': ('u8', 1)}), True),
    ('31 object levels holding a bool', nested(31, {b'n': ('bool', True)}), True),
    ('31 object levels holding nothing', nested(31, {}), True),
    ('32 object levels', nested(32, {}), False),
    ('30 object levels holding a string', nested(30, {b's': ('str', b'x')}), True),
    ('31 object levels holding a string', nested(31, {b's': ('str', b'x')}), False),
    ('18 levels of arrays of sections', nested_in_arrays(18, {}), True),
    ('19 levels of arrays of sections', nested_in_arrays(19, {}), False),
    ('a string array 29 levels below the root', nested(29, {b's': ('arr', Arr('str', [b'x', b'y']))}), True),
    ('a string array 30 levels below the root', nested(30, {b's': ('arr', Arr('str', [b'x', b'y']))}), False),
]

# The same through arrays announced by type 13, which costs one more level
# per array: sections at c+6, so 15 levels (c = 91) load and 16 do not.
NESTING_CASES_CODE13 = [
    ('15 levels of arrays of sections after 13', nested_in_arrays(15, {}), True),
    ('16 levels of arrays of sections after 13', nested_in_arrays(16, {}), False),
]


def check_binary_tables(fail):
    for entry, body, reads_back in BINARY_WRITER_CASES:
        got = store_to_binary(doc_of(entry)).hex()
        if got != H + body:
            fail('writer: %r gives %s, expected %s' % (entry, got, H + body))
        if loads_back(bytes.fromhex(got), doc_of(entry)) != reads_back:
            fail('writer: %r %s' % (entry, 'does not read back' if reads_back else 'reads back'))
    for value, spelled in VARINT_CASES:
        out = bytearray()
        pack_varint(out, value)
        if out.hex() != spelled:
            fail('varint %d gives %s, expected %s' % (value, out.hex(), spelled))
        reader = BinaryReader(bytes.fromhex(spelled), 0, None, False)
        if reader.varint() != value:
            fail('varint %s does not read as %d' % (spelled, value))
    for width in (1, 2, 4, 8):  # any width reads any value that fits
        raw = (7 << 2 | VARINT_MARK[width]).to_bytes(width, 'little')
        if BinaryReader(raw, 0, None, False).varint() != 7:
            fail('varint 7 in %d bytes' % width)
    refusals = [
        (lambda: pack_varint(bytearray(), 2**62), 'failed to pack varint - too big amount = 4611686018427387904'),
        (lambda: store_to_binary({b'n' * 255: ('u8', 1)}), 'storage_entry_name is too long: 255, val: ' + 'n' * 255),
        (lambda: store_to_binary({b'': ('u8', 1)}), 'storage_entry_name is empty'),
    ]
    for action, message in refusals:
        try:
            action()
            fail('writer accepted what should fail with %r' % message)
        except FormatError as e:
            if str(e) != message:
                fail('writer message %r, expected %r' % (str(e), message))
    if store_to_binary({b'n' * 254: ('u8', 1)})[9:12].hex() != '04fe6e':
        fail('a 254-byte name is written')
    for what, hexdata, limits, expected in BINARY_READER_CASES:
        try:
            got = load_from_binary(bytes.fromhex(hexdata), limits)
            if isinstance(expected, str):
                fail('reader, %s: loaded %r, expected refusal %r' % (what, got, expected))
            elif got != doc_of(expected):
                fail('reader, %s: loaded %r, expected %r' % (what, got, doc_of(expected)))
        except LoadError as e:
            if str(e) != expected:
                fail('reader, %s: refused with %r, expected %r' % (what, str(e), expected))
    nesting = [(case, None) for case in NESTING_CASES] + [(case, Code13Style()) for case in NESTING_CASES_CODE13]
    for (what, doc, loads), style in nesting:
        try:
            load_from_binary(store_to_binary(doc, style))
            if not loads:
                fail('reader, %s: loaded, expected the recursion refusal' % what)
        except LoadError as e:
            if loads or str(e) != RECURSION_MESSAGE:
                fail('reader, %s: %s' % (what, e))


JSON_WORKED_EXAMPLE = SEC(a=U(1), b=SEC(c=S(b'x')), d=ARR('i64', 1, 2), e=ARR('sec', {b'f': B(True)}, {}))
JSON_WORKED_TEXT = (b'{\r\n  "a": 1,\r\n  "b": {\r\n    "c": "x"\r\n  },\r\n  "d": [1,2],\r\n'
                    b'  "e": [{\r\n    "f": true\r\n  },{\r\n  }]\r\n}')

# (document, indent, line ends, exact text)
JSON_WRITER_CASES = [
    (JSON_WORKED_EXAMPLE, 0, True, JSON_WORKED_TEXT),
    (JSON_WORKED_EXAMPLE, 0, False, JSON_WORKED_TEXT.replace(b'\r\n', b'')),
    (SEC(), 0, True, b'{\r\n}'),
    (SEC(), 0, False, b'{}'),
    (SEC(a=U(1)), 0, False, b'{  "a": 1}'),
    (SEC(a=U(1)), 2, True, b'{\r\n      "a": 1\r\n    }'),
    (SEC(o=SEC()), 0, True, b'{\r\n  "o": {\r\n  }\r\n}'),
    (SEC(b=U(2), a=U(1)), 0, False, b'{  "a": 1,  "b": 2}'),
    (('sec', {b'q"\\': U(1)}), 0, False, b'{  "q\\"\\\\": 1}'),
    (SEC(s=S(b'')), 0, False, b'{  "s": ""}'),
    (SEC(s=S(b'/')), 0, False, b'{  "s": "\\/"}'),
    (SEC(s=S(b'\x01\x00\x1f\x7f\x80\xff')), 0, False, b'{  "s": "\\u0001\\u0000\\u001f\x7f\x80\xff"}'),
    (SEC(s=S(b'\x08\x09\x0a\x0b\x0c\x0d"/\\')), 0, False, b'{  "s": "\\b\\t\\n\\u000b\\f\\r\\"\\/\\\\"}'),
    (SEC(s=S(b'\x00"')), 0, False, b'{  "s": "\\u0000\\""}'),
    (SEC(s=S('\u00e9\u20ac'.encode())), 0, False, '{  "s": "\u00e9\u20ac"}'.encode()),
    (SEC(u=U(255, 'u8')), 0, False, b'{  "u": 255}'),
    (SEC(i=I(-1, 'i8')), 0, False, b'{  "i": -1}'),
    (SEC(u=U(2**64 - 1)), 0, False, b'{  "u": 18446744073709551615}'),
    (SEC(i=I(-2**63)), 0, False, b'{  "i": -9223372036854775808}'),
    (SEC(u=U(65535, 'u16'), v=U(7, 'u32'), w=I(-32768, 'i16'), x=I(-5, 'i32')), 0, False,
     b'{  "u": 65535,  "v": 7,  "w": -32768,  "x": -5}'),
    (SEC(t=B(True), f=B(False)), 0, False, b'{  "f": false,  "t": true}'),
    (SEC(a=ARR('bool', True, False)), 0, False, b'{  "a": [true,false]}'),
    (SEC(a=ARR('u64')), 0, False, b'{  "a": []}'),
    (SEC(a=ARR('sec')), 0, False, b'{  "a": []}'),
    (SEC(a=ARR('sec', {}, {})), 0, True, b'{\r\n  "a": [{\r\n  },{\r\n  }]\r\n}'),
    (SEC(a=ARR('arr', Arr('u8', [1, 2]), Arr('u8', [3]))), 0, False, b'{  "a": [[1,2],[3]]}'),
    (SEC(a=ARR('arr', Arr('arr'), Arr('str', [b'x']))), 0, False, b'{  "a": [[],["x"]]}'),
    (SEC(a=ARR('str', b'x', b'"')), 0, False, b'{  "a": ["x","\\""]}'),
    (SEC(a=ARR('sec', {b'k': U(1)})), 1, True, b'{\r\n    "a": [{\r\n      "k": 1\r\n    }]\r\n  }'),
]

# (double, text): printf %g with precision 6
DOUBLE_TEXTS = [
    (0.1, b'0.1'), (100.0, b'100'), (1234567.0, b'1.23457e+06'), (0.00001, b'1e-05'), (-0.0, b'-0'),
    (0.0, b'0'), (123456789.0, b'1.23457e+08'), (3.14159265, b'3.14159'), (999999.0, b'999999'),
    (999999.5, b'1e+06'), (0.0001, b'0.0001'), (0.00012345678, b'0.000123457'), (1e21, b'1e+21'),
    (1e-300, b'1e-300'), (1.7976931348623157e308, b'1.79769e+308'), (5e-324, b'4.94066e-324'),
    (-2.5, b'-2.5'), (1234565.0, b'1.23456e+06'), (float('inf'), b'inf'), (float('-inf'), b'-inf'),
]
NAN_TEXTS = [(bits, b'nan') for bits in NAN_BITS]


def check_json_writer_tables(fail):
    for entry, indent, line_ends, text in JSON_WRITER_CASES:
        got = dump_as_json(doc_of(entry), indent, line_ends)
        if got != text:
            fail('JSON writer: %r gives %r, expected %r' % (entry, got, text))
    for value, text in DOUBLE_TEXTS:
        if format_double(double_bits(value)) != text:
            fail('double %r gives %r, expected %r' % (value, format_double(double_bits(value)), text))
    for bits, text in NAN_TEXTS:
        if format_double(bits) != text:
            fail('not-a-number %016x gives %r' % (bits, format_double(bits)))


def deep_json(levels, innermost=b'{}'):
    return b'{"a":' * (levels - 1) + innermost + b'}' * (levels - 1)


def deep_doc(levels, leaf):
    sec = leaf
    for _ in range(levels - 1):
        sec = {b'a': ('sec', sec)}
    return ('sec', sec)


JSON_RECURSION = 'Wrong JSON data: recursion limitation (100) exceeded'
UNEXPECTED = 'Unexpected character in JSON data'

# (text, document or refusal message)
JSON_READER_CASES = [
    (b'', SEC()),
    (b' \t\r\n\v\f', SEC()),
    (b'[1,2]', UNEXPECTED),
    (b'{}xyz', SEC()),
    (b'{}}', SEC()),
    (b'x{}', UNEXPECTED),
    (b'{"a":"x"', SEC(a=S(b'x'))),
    (b'{"a":"x",', SEC(a=S(b'x'))),
    (b'{"a"', SEC()),
    (b'{"a":', SEC()),
    (b'{"a":[1,', SEC(a=ARR('u64', 1))),
    (b'{"a":{', SEC(a=SEC())),
    (b'{"a":[{', SEC(a=ARR('sec', {}))),
    (b'{"a":1', 'Invalid number in JSON entry'),
    (b'{"a":-', 'Invalid number in JSON entry'),
    (b'{"a":true', 'Invalid word in JSON entry'),
    (b'{"a":{"b":"c"', UNEXPECTED),
    (b'{"a":{"b":"c"}', SEC(a=SEC(b=S(b'c')))),
    (b'{"a":1,}', SEC(a=U(1))),
    (b'{,}', UNEXPECTED),
    (b'{"a":1,,"b":2}', UNEXPECTED),
    (b'{"a" 1}', UNEXPECTED),
    (b'{"a"::1}', UNEXPECTED),
    (b'{"a":1 "b":2}', UNEXPECTED),
    (b'{"a":1]', UNEXPECTED),
    (b'{"a":}', UNEXPECTED),
    (b'{"a":[1,]}', UNEXPECTED),
    (b'{"a":[1 2]}', UNEXPECTED),
    (b'{"a":null}', SEC()),
    (b'{"a":[null]}', 'Unknown value keyword null'),
    (b'{"a":[true,null]}', 'Unknown value keyword null'),
    (b'{"a":[true,NULL]}', 'Unknown value keyword NULL'),
    (b'{"a":NULL}', SEC()),
    (b'{"a":True}', SEC(a=B(True))),
    (b'{"a":fAlSe}', SEC(a=B(False))),
    (b'{"a":nope}', 'Unknown value keyword nope'),
    (b'{"a":truex}', 'Unknown value keyword truex'),
    (b'{"a":[TRUE,false]}', SEC(a=ARR('bool', True, False))),
    (b'{"a":[]}', SEC()),
    (b'{"a":[ ]}', SEC()),
    (b'{"a":[[1]]}', 'array of array not suppoerted yet :( sorry'),
    (b'{"a":[1,2]}', SEC(a=ARR('u64', 1, 2))),
    (b'{"a":[-1,-2]}', SEC(a=ARR('i64', -1, -2))),
    (b'{"a":[1.5,2e3]}', SEC(a=ARR('f64', double_bits(1.5), double_bits(2000.0)))),
    (b'{"a":[true,false]}', SEC(a=ARR('bool', True, False))),
    (b'{"a":[{},{"b":1}]}', SEC(a=ARR('sec', {}, {b'b': U(1)}))),
    (b'{"a":["x","y"]}', SEC(a=ARR('str', b'x', b'y'))),
    (b'{"a":[1,-1]}', 'Failed to insert next value'),
    (b'{"a":[-1,0]}', 'Failed to insert next value'),
    (b'{"a":[-1,2]}', 'Failed to insert next value'),
    (b'{"a":[1,2.5]}', 'Failed to insert next value'),
    (b'{"a":[1.5,2]}', 'Failed to insert next value'),
    (b'{"a":["x",1]}', UNEXPECTED),
    (b'{"a":[1,"x"]}', UNEXPECTED),
    (b'{"a":[{},1]}', UNEXPECTED),
    (b'{"a":[true,1]}', UNEXPECTED),
    (b'{"a":18446744073709551615}', SEC(a=U(2**64 - 1))),
    (b'{"a":18446744073709551616}', 'Invalid number: 18446744073709551616'),
    (b'{"a":-9223372036854775808}', SEC(a=I(-2**63))),
    (b'{"a":-9223372036854775809}', 'Invalid number: -9223372036854775809'),
    (b'{"a":1e999}', 'Invalid number: 1e999'),
    (b'{"a":-1e999}', 'Invalid number: -1e999'),
    (b'{"a":1e-400}', 'Invalid number: 1e-400'),
    (b'{"a":1e-310}', 'Invalid number: 1e-310'),
    (b'{"a":0e-999}', SEC(a=D(0.0))),
    (b'{"a":2.2250738585072014e-308}', SEC(a=D(2.2250738585072014e-308))),
    (b'{"a":-}', 'Invalid number: -'),
    (b'{"a":-x}', 'Invalid number: -'),
    (b'{"a":--1}', 'Invalid number: --1'),
    (b'{"a":-e5}', SEC(a=D(0.0))),
    (b'{"a":1-2}', SEC(a=U(1))),
    (b'{"a":-5-3}', SEC(a=I(-5))),
    (b'{"a":01}', SEC(a=U(1))),
    (b'{"a":007}', SEC(a=U(7))),
    (b'{"a":-007}', SEC(a=I(-7))),
    (b'{"a":-0}', SEC(a=I(0))),
    (b'{"a":-.5}', SEC(a=D(-0.5))),
    (b'{"a":-0.0}', SEC(a=D(-0.0))),
    (b'{"a":1e3}', SEC(a=D(1000.0))),
    (b'{"a":1.0}', SEC(a=D(1.0))),
    (b'{"a":2.}', SEC(a=D(2.0))),
    (b'{"a":1e}', SEC(a=D(1.0))),
    (b'{"a":1.5.5}', SEC(a=D(1.5))),
    (b'{"a":100}', SEC(a=U(100))),
    (b'{"a":1,"a":"x"}', SEC(a=S(b'x'))),
    (b'{"s":{"x":1},"s":{"y":2}}', SEC(s=SEC(x=U(1), y=U(2)))),
    (b'{"a":[1,2],"a":[3]}', SEC(a=ARR('u64', 3))),
    (b'{"a":[1,2],"a":[-3]}', SEC(a=ARR('i64', -3))),
    (b'{"a":[{"x":1}],"a":[{"y":2}]}', SEC(a=ARR('sec', {b'y': U(2)}))),
    (b'{"a":1,"a":null}', SEC(a=U(1))),
    (b'{"a":1,"a":[]}', SEC(a=U(1))),
    (b'{"a":{"x":1},"a":2}', SEC(a=U(2))),
    (b'{"a":2,"a":{"x":1}}', SEC(a=SEC(x=U(1)))),
    (b'{"":5}', SEC()),
    (b'{"":"x","":true,"":null,"":[]}', SEC()),
    (b'{"":{}}', 'Failed to insert new section in JSON data'),
    (b'{"":["x"]}', ' failed to insert values entry'),
    (b'{"":[1]}', ' failed to insert values section entry'),
    (b'{"":[true]}', ' failed to insert values section entry'),
    (b'{"":[{}]}', 'failed to create new section'),
    (b'{"a":"\\\'"}', SEC(a=S(b"'"))),
    (b'{"a":"\\v\\b\\f\\n\\r\\t\\/\\\\\\""}', SEC(a=S(b'\x0b\x08\x0c\x0a\x0d\x09/\\"'))),
    (b'{"a":"\\x"}', 'Invalid escape sequence in JSON string'),
    (b'{"a":"\\u12', 'Invalid Unicode escape sequence'),
    (b'{"a":"\\u123', 'Invalid Unicode escape sequence'),
    (b'{"a":"\\u00g1"}', 'Bad Unicode encoding'),
    (b'{"a":"\\u00e9\\u00E9"}', SEC(a=S(b'\xc3\xa9\xc3\xa9'))),
    (b'{"a":"\\u20ac"}', SEC(a=S(b'\xe2\x82\xac'))),
    (b'{"a":"\\u0041\\u007f\\u0080\\u07ff\\u0800"}', SEC(a=S(b'A\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80'))),
    (b'{"a":"\\ud83d\\ude00"}', SEC(a=S(b'\xed\xa0\xbd\xed\xb8\x80'))),
    (b'{"a":"\\u0000"}', SEC(a=S(b'\x00'))),
    (b'{"a":"x', 'Unterminated JSON string'),
    (b'{"a":"x\\', 'Unterminated JSON string'),
    (b'{"a', 'Unterminated JSON string'),
    (b'{"a":"\x01\x80\xff\x00"}', SEC(a=S(b'\x01\x80\xff\x00'))),
    (b'{\v"a"\f:\v1\f}', SEC(a=U(1))),
    (b'{"a\\"b":1}', ('sec', {b'a"b': U(1)})),
    (deep_json(100), deep_doc(100, {})),
    (deep_json(101), JSON_RECURSION),
    (deep_json(100, b'{"x":[{}]}'), JSON_RECURSION),
    (deep_json(99, b'{"x":[{}]}'), deep_doc(99, {b'x': ('arr', Arr('sec', [{}]))})),
]


def check_json_reader_tables(fail):
    for text, expected in JSON_READER_CASES:
        try:
            got = load_from_json(text)
            if isinstance(expected, str):
                fail('JSON reader: %r loaded %r, expected refusal %r' % (text[:60], got, expected))
            elif got != doc_of(expected):
                fail('JSON reader: %r loaded %r, expected %r' % (text[:60], got, doc_of(expected)))
        except JsonError as e:
            if str(e) != expected:
                fail('JSON reader: %r refused with %r, expected %r' % (text[:60], str(e), expected))
    # loading into a document that already holds entries merges into it
    doc = {b'keep': ('u8', 1), b's': ('sec', {b'x': ('u64', 1)}), b'n': ('u8', 9)}
    load_from_json(b'{"s":{"y":2},"n":null,"new":"v"}', doc)
    if doc != {b'keep': ('u8', 1), b's': ('sec', {b'x': ('u64', 1), b'y': ('u64', 2)}), b'n': ('u8', 9),
               b'new': ('str', b'v')}:
        fail('JSON reader does not merge into an existing document: %r' % doc)
    # a refusal keeps what was stored before it
    doc = {}
    try:
        load_from_json(b'{"a":1,"b":[1,-1]}', doc)
        fail('mixed number classes accepted')
    except JsonError:
        if doc != {b'a': ('u64', 1), b'b': ('arr', Arr('u64', [1]))}:
            fail('a refused text left %r' % doc)


# (stored entry, requested type, value or refusal message)
CONVERSION_CASES = [
    (U(200, 'u8'), 'u64', 200),
    (U(7, 'u32'), 'u32', 7),
    (U(4294967295), 'u32', 4294967295),
    (U(4294967296), 'u32', 'uint value overhead: try to set value 4294967296 to type j with max possible value = 4294967295'),
    (I(-1), 'u64', NEGATIVE_TO_UNSIGNED),
    (I(0), 'u64', 0),
    (I(-5, 'i16'), 'u8', NEGATIVE_TO_UNSIGNED),
    (I(300, 'i16'), 'u8', 'int value overhead: try to set value 300 to type h with max possible value = 255'),
    (I(255, 'i16'), 'u8', 255),
    (I(127, 'i8'), 'u8', 127),
    (I(4294967296), 'u32', 'int value overhead: try to set value 4294967296 to type j with max possible value = 4294967295'),
    (D(5.0), 'u64', 'WRONG DATA CONVERSION: from type=d to type m'),
    (D(5.0), 'u8', 'WRONG DATA CONVERSION: from type=d to type h'),
    (B(True), 'u32', 'WRONG DATA CONVERSION: from type=b to type j'),
    (B(True), 'u64', 'WRONG DATA CONVERSION: from type=b to type m'),
    (S(b'18446744073709551615'), 'u64', 2**64 - 1),
    (S(b'18446744073709551616'), 'u64', 'WRONG DATA CONVERSION: from type=%s to type m' % TYPE_NAME['str']),
    (S(b''), 'u64', 'WRONG DATA CONVERSION: from type=%s to type m' % TYPE_NAME['str']),
    (S(b'+1'), 'u64', 'WRONG DATA CONVERSION: from type=%s to type m' % TYPE_NAME['str']),
    (S(b'-1'), 'u64', 'WRONG DATA CONVERSION: from type=%s to type m' % TYPE_NAME['str']),
    (S(b' 1'), 'u64', 'WRONG DATA CONVERSION: from type=%s to type m' % TYPE_NAME['str']),
    (S(b'1 '), 'u64', 'WRONG DATA CONVERSION: from type=%s to type m' % TYPE_NAME['str']),
    (S(b'0x1'), 'u64', 'WRONG DATA CONVERSION: from type=%s to type m' % TYPE_NAME['str']),
    (S(b'1e3'), 'u64', 'WRONG DATA CONVERSION: from type=%s to type m' % TYPE_NAME['str']),
    (S(b'007'), 'u64', 7),
    (S(b'7'), 'u32', 'WRONG DATA CONVERSION: from type=%s to type j' % TYPE_NAME['str']),
    (S(b'abc\x00'), 'str', b'abc\x00'),
    (U(1), 'str', 'WRONG DATA CONVERSION: from type=m to type %s' % TYPE_NAME['str']),
    (SEC(), 'u64', 'WRONG DATA CONVERSION: from type=%s to type m' % TYPE_NAME['sec']),
    (ARR('u64'), 'u16', 'WRONG DATA CONVERSION: from type=%s to type t' % TYPE_NAME['arr']),
    (U(1), 'bool', 'WRONG DATA CONVERSION: from type=m to type b'),
    (B(False), 'bool', False),
    (U(2**63 - 1), 'i64', 2**63 - 1),
    (U(2**63), 'i64', 'uint value overhead: try to set value 9223372036854775808 to type l with max possible value = 9223372036854775807'),
    (I(-2147483649), 'i32', 'int value overhead: try to set value -2147483649 to type i with lowest possible value = -2147483648'),
    (I(2147483648), 'i32', 'int value overhead: try to set value 2147483648 to type i with max possible value = 2147483647'),
    (I(-128, 'i8'), 'i8', -128),
    (I(-100, 'i32'), 'i64', -100),
    (U(200, 'u8'), 'i8', 'uint value overhead: try to set value 200 to type a with max possible value = 127'),
    (S(b'1'), 'i64', 'WRONG DATA CONVERSION: from type=%s to type l' % TYPE_NAME['str']),
]


def check_conversions(fail):
    for (kind, value), target, expected in CONVERSION_CASES:
        try:
            got = convert(kind, value, target)
            if got != expected:
                fail('%s %r as %s gives %r, expected %r' % (kind, value, target, got, expected))
        except ConversionError as e:
            if str(e) != expected:
                fail('%s %r as %s refused with %r, expected %r' % (kind, value, target, str(e), expected))


def relay_doc(struct_name, value):
    doc = {}
    store_struct(struct_name, value, doc)
    return doc


def check_relay_key_maps(fail):
    h1, h2 = b'\x11' * 32, b'\x22' * 32

    def expect(label, got, want):
        if got != want:
            fail('relay, %s: got %r, expected %r' % (label, got, want))

    tx = value_initialised('NOTIFY_NEW_TRANSACTIONS')
    tx.update(txs=[b'a', b'b'], dandelionpp_fluff=True)
    expect('2002 stores no fluff flag at its default', relay_doc('NOTIFY_NEW_TRANSACTIONS', tx),
           {b'txs': ('arr', Arr('str', [b'a', b'b'])), b'_': ('str', b'')})
    expect('2002 without the flag loads it true', load_relay('NOTIFY_NEW_TRANSACTIONS', {})['dandelionpp_fluff'], True)
    tx['dandelionpp_fluff'] = False
    expect('2002 stores the flag when false', relay_doc('NOTIFY_NEW_TRANSACTIONS', tx)[b'dandelionpp_fluff'],
           ('bool', False))
    expect('2002 txs held as a number load as none', load_relay('NOTIFY_NEW_TRANSACTIONS', {b'txs': ('u64', 3)})['txs'], [])
    for name in ('NOTIFY_REQUEST_GET_OBJECTS', 'NOTIFY_REQUEST_CHAIN'):
        expect(name + ' without prune', load_relay(name, {})['prune'], False)
    expect('2007 without top64', load_relay('NOTIFY_RESPONSE_CHAIN_ENTRY', {})['cumulative_difficulty_top64'], 0)

    entry = value_initialised('block_complete_entry')
    entry.update(block=b'B', txs=[{'blob': b't1', 'prunable_hash': ZERO_HASH}, {'blob': b't2', 'prunable_hash': ZERO_HASH}])
    stored = relay_doc('block_complete_entry', entry)
    expect('unpruned block entry with weight 0', stored,
           {b'block': ('str', b'B'), b'txs': ('arr', Arr('str', [b't1', b't2']))})
    expect('unpruned block entry loads back', load_relay('block_complete_entry', stored), entry)
    entry.update(pruned=True, block_weight=5,
                 txs=[{'blob': b't1', 'prunable_hash': h1}, {'blob': b't2', 'prunable_hash': h2}])
    stored = relay_doc('block_complete_entry', entry)
    expect('pruned block entry', stored[b'txs'][1].items[1], {b'blob': ('str', b't2'), b'prunable_hash': ('str', h2)})
    expect('pruned block entry loads back', load_relay('block_complete_entry', stored), entry)
    stored[b'txs'] = ('arr', Arr('str', [b'x']))
    expect('pruned entry holding strings', load_relay('block_complete_entry', stored)['txs'], [])
    try:
        load_relay('block_complete_entry', {b'txs': ('arr', Arr('sec', [{}]))})
        fail('relay: unpruned entry holding sections loaded')
    except ConversionError:
        pass

    expect('2010 with no hashes stores an empty root', relay_doc('NOTIFY_GET_TXPOOL_COMPLEMENT', {'hashes': []}), {})
    expect('2010 from an empty root', load_relay('NOTIFY_GET_TXPOOL_COMPLEMENT', {}), {'hashes': []})
    expect('2010 hashes', load_relay('NOTIFY_GET_TXPOOL_COMPLEMENT', {b'hashes': ('str', h1 + h2)})['hashes'], [h1, h2])
    expect('2010 from an empty string', load_relay('NOTIFY_GET_TXPOOL_COMPLEMENT', {b'hashes': ('str', b'')})['hashes'], [])
    expect('2010 hashes, 33 bytes', load_relay('NOTIFY_GET_TXPOOL_COMPLEMENT', {b'hashes': ('str', h1 + b'x')})['hashes'], [])
    try:
        load_relay('NOTIFY_GET_TXPOOL_COMPLEMENT', {b'hashes': ('u64', 1)})
        fail('relay: a hash list held as a number loaded')
    except ConversionError:
        pass

    nb = {b'b': SEC(block=S(b'x')), b'current_blockchain_height': S(b'00123')}
    expect('height as decimal digits', load_relay('NOTIFY_NEW_BLOCK', doc_of(('sec', nb)))['current_blockchain_height'], 123)
    try:
        load_relay('NOTIFY_NEW_BLOCK', {b'current_blockchain_height': ('i64', -1)})
        fail('relay: a negative height loaded')
    except ConversionError as e:
        expect('negative height', str(e), NEGATIVE_TO_UNSIGNED)
    expect('"b" that is not a section', relay_doc('NOTIFY_NEW_BLOCK', load_relay('NOTIFY_NEW_BLOCK', {b'b': ('u64', 1)})),
           {b'b': ('sec', {b'block': ('str', b'')}), b'current_blockchain_height': ('u64', 0)})

    missing = load_relay('NOTIFY_REQUEST_WISPEN_MISSING_TX', {b'block_hash': ('str', h1[:31]),
                                                              b'missing_tx_indices': ('str', b'\x01' + b'\x00' * 7 + b'\x02' + b'\x00' * 7)})
    expect('31-byte block hash stays zero', missing['block_hash'], ZERO_HASH)
    expect('indices, little-endian', missing['missing_tx_indices'], [1, 2])
    chain = value_initialised('NOTIFY_RESPONSE_CHAIN_ENTRY')
    chain.update(m_block_weights=[1, 2**64 - 1], cumulative_difficulty_top64=0)
    expect('weights as 8-byte little-endian', relay_doc('NOTIFY_RESPONSE_CHAIN_ENTRY', chain)[b'm_block_weights'],
           ('str', b'\x01' + b'\x00' * 7 + b'\xff' * 8))
    expect('2007 writes top64 at 0', b'cumulative_difficulty_top64' in relay_doc('NOTIFY_RESPONSE_CHAIN_ENTRY', chain), True)

    objects = value_initialised('NOTIFY_RESPONSE_GET_OBJECTS')
    objects['blocks'] = [dict(value_initialised('block_complete_entry'), block=bytes([i])) for i in range(3)]
    stored = relay_doc('NOTIFY_RESPONSE_GET_OBJECTS', objects)
    expect('three block entries in order', [s[b'block'] for s in stored[b'blocks'][1].items],
           [('str', b'\x00'), ('str', b'\x01'), ('str', b'\x02')])
    expect('three block entries load back', load_relay('NOTIFY_RESPONSE_GET_OBJECTS', stored), objects)

    # binary bytes of a whole notification: 2010 with one hash
    data = store_to_binary(relay_doc('NOTIFY_GET_TXPOOL_COMPLEMENT', {'hashes': [h1]}))
    expect('2010 bytes', data.hex(), H + '04' + '06' + b'hashes'.hex() + '0a' + '80' + h1.hex())


def python_json_value(entry):
    kind, value = entry
    if kind == 'sec':
        return {name.decode('utf-8'): python_json_value(e) for name, e in value.items()}
    if kind == 'arr':
        return [python_json_value((value.kind, item)) for item in value.items]
    if kind == 'str':
        return value.decode('utf-8')
    if kind == 'f64':
        return float(format_double(value))  # the writer keeps six significant digits
    return value


def same_json(a, b):
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(same_json(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(same_json(x, y) for x, y in zip(a, b))
    if isinstance(a, bool) or isinstance(b, bool):
        return a is b
    return a == b


def as_read_back(entry):
    """What the JSON reader makes of the writer's text of an entry, by the
    differences the format names: narrow and non-negative integers become
    unsigned or signed 64 bit, doubles keep six digits (an integral one below
    a million comes back as an integer), empty arrays disappear."""
    kind, value = entry
    if kind == 'sec':
        out = {}
        for name, e in value.items():
            back = as_read_back(e)
            if back is not None:
                out[name] = back
        return ('sec', out)
    if kind == 'arr':
        if not value.items:
            return None
        items = [as_read_back((value.kind, item)) for item in value.items]
        return ('arr', Arr(items[0][0], [item[1] for item in items]))
    if kind in INT_RANGE:
        return ('u64', value) if value >= 0 else ('i64', value)
    if kind == 'f64':
        token = format_double(value)
        return number_value(token, any(c in JSON_FLOAT_MARKS for c in token), token.startswith(b'-'))
    return entry


def check_random_round_trips(fail, rng):
    docs = RandomDocs(rng)
    for _ in range(300):
        doc, data = random_binary_case(rng)
        if load_from_binary(data) != doc:
            fail('binary round trip of %s' % data.hex()[:80])
    safe = RandomDocs(rng, json_safe=True)
    for _ in range(200):
        doc = safe.section()
        text = dump_as_json(doc, 0, rng.random() < 0.5)
        parsed = json.loads(text.decode('utf-8'))
        if not same_json(python_json_value(('sec', doc)), parsed):
            fail("Python's json reads the writer's text differently: %r" % text[:120])
    for _ in range(200):
        doc = docs.section()
        text = dump_as_json(doc)
        try:
            back = load_from_json(text)
        except JsonError:
            continue  # arrays of arrays, non-finite doubles, number classes mixed in print
        if ('sec', back) != as_read_back(('sec', doc)):
            fail('JSON reader reads the writer\'s text of %r as %r' % (doc, back))
    for _ in range(100):
        text = random_json_case(rng)
        doc = load_from_json(text)
        try:
            back = load_from_json(dump_as_json(doc))
        except JsonError:
            continue  # doubles of one array that print in different number classes
        if back != as_read_back(('sec', doc))[1]:
            fail('JSON text %r does not settle through the writer' % text[:80])


def check_gen_and_check(fail):
    work = tempfile.mkdtemp(prefix='pstore-model-')
    try:
        generate(7, 3, work)
        names = sorted(os.listdir(work))
        for name in names:
            path = os.path.join(work, name)
            with open(path, 'rb') as f:
                data = f.read()
            if name.endswith('.bin') and not name.startswith('relay-'):
                open(path[:-4] + '.cpp.bin', 'wb').write(store_to_binary(load_from_binary(data)))
                open(path[:-4] + '.cpp.json', 'wb').write(dump_as_json(load_from_binary(data)))
            elif name.endswith('.jsonin'):
                open(path[:-7] + '.cpp.fromjson.bin', 'wb').write(store_to_binary(load_from_json(data)))
            elif name.startswith('relay-'):
                open(path[:-4] + '.cpp.bin', 'wb').write(relay_round_trip(name.split('-')[1], data))
        with open(os.devnull, 'w') as quiet:
            saved, sys.stdout = sys.stdout, quiet
            try:
                agreeing = check(work)
                os.remove(os.path.join(work, '0001.cpp.json'))
                with open(os.path.join(work, '0002.cpp.bin'), 'ab') as f:
                    f.write(b'\x00')
                broken = check(work)
            finally:
                sys.stdout = saved
        if agreeing != 0 or broken != 1:
            fail('check gives %d on agreeing outputs and %d on broken ones' % (agreeing, broken))
        if len([n for n in names if n.startswith('relay-')]) != 3 * len(RELAY_STRUCTS):
            fail('gen wrote %r' % names)
    finally:
        shutil.rmtree(work)


def selftest():
    failures = []
    groups = [
        ('binary writer and reader examples', check_binary_tables),
        ('JSON writer examples', check_json_writer_tables),
        ('JSON reader examples', check_json_reader_tables),
        ('typed read conversions', check_conversions),
        ('relay key maps', check_relay_key_maps),
        ('random round trips', lambda fail: check_random_round_trips(fail, random.Random(20240611))),
        ('gen and check', check_gen_and_check),
    ]
    for title, group in groups:
        before = len(failures)
        group(failures.append)
        status = 'ok' if len(failures) == before else 'FAILED'
        print('%-40s %s' % (title, status))
    for line in failures:
        print('  ' + line)
    return 1 if failures else 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    commands = parser.add_subparsers(dest='command', required=True)
    g = commands.add_parser('gen')
    g.add_argument('--seed', type=int, required=True)
    g.add_argument('--count', type=int, required=True)
    g.add_argument('--out', required=True)
    c = commands.add_parser('check')
    c.add_argument('--dir', required=True)
    commands.add_parser('selftest')
    args = parser.parse_args(argv)
    if args.command == 'gen':
        generate(args.seed, args.count, args.out)
        return 0
    if args.command == 'check':
        return check(args.dir)
    return selftest()


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
