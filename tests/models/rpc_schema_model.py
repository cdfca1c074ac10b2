#!/usr/bin/python3
"""Independent model of the bodies the node's chain and payment calls answer
with: every key, its kind, the keys left out at their default, the
containers left out when empty, and the keys written only under a condition
(the chain or pool keys of a transaction entry, the pool information of a
block download, the three forms of an output distribution, the seed hashes
of a hashing job).  For the payment calls it also models the requests: the
keys each reads and which values fail the whole read.

Written from the bodies' description alone.  JSON answers are read with
Python's json module; ".bin" answers are decoded by the independent
portable-storage model beside this file, which also builds the ".bin"
requests.  Standard library only; run it with Debian's /usr/bin/python3.

Commands
--------
requests DIR --genesis H --top H --top-height N --chain-tx H --pool-tx H
         --alt H --key-image H --spent-image H --transfer-height N
    Writes one request body per case into DIR (NAME.req) and DIR/manifest.txt,
    one line per case: "NAME PATH SCHEMA".  PATH "/json_rpc" marks a JSON-RPC
    call, whose answer's "result" holds the body.

payment-requests DIR --secret HEX --now-us N
    The same for the payment calls and for calls that charge, sent to a
    server with a ledger from a remote address in manifest order; client
    strings are signed with the secret key HEX.  A manifest SCHEMA may be
    "error:CODE" (a JSON-RPC error of that code) and may be followed by
    "paid" (the call was charged, so its top hash is written).

check DIR
    Reads DIR/manifest.txt and every answer NAME.SERVER.resp beside it (the
    test saves each case's answer from each server that answered it) and
    checks each against its schema.  Prints "FILE: reason" per mismatch and
    "checked N" at the end; exit status 0 when all agree, 1 otherwise (also
    when no answer was found).

selftest
    Hand-made bodies that each break one rule, and their conforming twins.
"""

import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import distribution_reply  # noqa: E402
import portable_storage_model as psm  # noqa: E402

# ---------------------------------------------------------------------------
# Kinds.  Integers by width, 'bool', 'str' (any text), 'hash' (64 lowercase
# hexadecimal characters), 'hash?' (that or empty), 'hex' (lowercase
# hexadecimal of any even length, empty included), 'wide' ("0x" and
# lowercase hexadecimal digits without leading zeros), 'json' (a JSON text),
# 'raw32' (exactly 32 raw bytes), 'packed32' (32 raw bytes per element),
# 'packed8' (8-byte values back to back), 'leb128' (variable-length
# integers), 'sec:NAME' (a section of schema NAME), 'arr:KIND'.
#
# Rules: PLAIN (always written), ('default', d) (written only when not d),
# CONTAINER (written only when not empty), ('if', test) and
# ('container_if', test), where test sees the section's other values.
# ---------------------------------------------------------------------------

PLAIN = 'plain'
CONTAINER = 'container'


def default(value):
    return ('default', value)


def when(test):
    return ('if', test)


def container_when(test):
    return ('container_if', test)


INT_RANGES = {
    'u64': (0, 2**64 - 1), 'u32': (0, 2**32 - 1), 'u16': (0, 2**16 - 1), 'u8': (0, 255),
    'i64': (-2**63, 2**63 - 1), 'i32': (-2**31, 2**31 - 1),
}

STATUS_FIELDS = [('status', 'str', PLAIN), ('untrusted', 'bool', PLAIN)]
ACCESS_FIELDS = STATUS_FIELDS + [('credits', 'u64', PLAIN), ('top_hash', 'hash?', PLAIN)]


def in_pool(v):
    return v.get('in_pool') is True


def in_chain(v):
    return v.get('in_pool') is False


def extent(v):
    return v.get('pool_info_extent', 0)


def header_fields(string_kind, hash_kind):
    return [
        ('major_version', 'u8', PLAIN), ('minor_version', 'u8', PLAIN), ('timestamp', 'u64', PLAIN),
        ('prev_hash', hash_kind, PLAIN), ('nonce', 'u32', PLAIN), ('orphan_status', 'bool', PLAIN),
        ('height', 'u64', PLAIN), ('depth', 'u64', PLAIN), ('hash', hash_kind, PLAIN),
        ('difficulty', 'u64', PLAIN), ('wide_difficulty', string_kind, PLAIN),
        ('difficulty_top64', 'u64', PLAIN), ('cumulative_difficulty', 'u64', PLAIN),
        ('wide_cumulative_difficulty', string_kind, PLAIN), ('cumulative_difficulty_top64', 'u64', PLAIN),
        ('reward', 'u64', PLAIN), ('block_size', 'u64', PLAIN), ('block_weight', 'u64', default(0)),
        ('num_txes', 'u64', PLAIN), ('pow_hash', 'hash?', PLAIN), ('long_term_weight', 'u64', default(0)),
        ('miner_tx_hash', hash_kind, PLAIN),
    ]


def distribution_form(binary, compress):
    return lambda v: v.get('binary') is binary and (compress is None or v.get('compress') is compress)


SCHEMAS = {
    # ---- plain JSON and ".bin" endpoints ----
    'get_height': STATUS_FIELDS + [('height', 'u64', PLAIN), ('hash', 'hash', PLAIN)],
    'get_blocks': ACCESS_FIELDS + [
        ('blocks', 'arr:sec:block_complete_entry', CONTAINER), ('start_height', 'u64', PLAIN),
        ('current_height', 'u64', PLAIN), ('output_indices', 'arr:sec:block_output_indices', CONTAINER),
        ('daemon_time', 'u64', default(0)), ('pool_info_extent', 'u8', default(0)),
        ('added_pool_txs', 'arr:sec:pool_tx_info', container_when(lambda v: extent(v) != 0)),
        ('remaining_added_pool_txids', 'packed32', container_when(lambda v: extent(v) != 0)),
        ('removed_pool_txids', 'packed32', container_when(lambda v: extent(v) == 1)),
    ],
    'block_complete_entry': [
        ('pruned', 'bool', default(False)), ('block', 'str', PLAIN), ('block_weight', 'u64', default(0)),
        ('txs', 'arr:str', container_when(lambda v: v.get('pruned', False) is False)),
        ('txs', 'arr:sec:tx_blob_entry', container_when(lambda v: v.get('pruned', False) is True)),
    ],
    'tx_blob_entry': [('blob', 'str', PLAIN), ('prunable_hash', 'raw32', PLAIN)],
    'block_output_indices': [('indices', 'arr:sec:tx_output_indices', CONTAINER)],
    'tx_output_indices': [('indices', 'arr:u64', CONTAINER)],
    'pool_tx_info': [('tx_hash', 'raw32', PLAIN), ('tx_blob', 'str', PLAIN),
                     ('double_spend_seen', 'bool', PLAIN)],
    'get_blocks_by_height': ACCESS_FIELDS + [('blocks', 'arr:sec:block_complete_entry', CONTAINER)],
    'get_hashes': ACCESS_FIELDS + [('m_block_ids', 'packed32', CONTAINER), ('start_height', 'u64', PLAIN),
                                   ('current_height', 'u64', PLAIN)],
    'get_o_indexes': ACCESS_FIELDS + [('o_indexes', 'arr:u64', CONTAINER)],
    'get_outs_bin': ACCESS_FIELDS + [('outs', 'arr:sec:outkey_bin', CONTAINER)],
    'outkey_bin': [('key', 'raw32', PLAIN), ('mask', 'raw32', PLAIN), ('unlocked', 'bool', PLAIN),
                   ('height', 'u64', PLAIN), ('txid', 'raw32', PLAIN)],
    'get_outs_txid': ACCESS_FIELDS + [('outs', 'arr:sec:outkey_txid', CONTAINER)],
    'get_outs_notxid': ACCESS_FIELDS + [('outs', 'arr:sec:outkey_notxid', CONTAINER)],
    'outkey_txid': [('key', 'hash', PLAIN), ('mask', 'hash', PLAIN), ('unlocked', 'bool', PLAIN),
                    ('height', 'u64', PLAIN), ('txid', 'hash', PLAIN)],
    'outkey_notxid': [('key', 'hash', PLAIN), ('mask', 'hash', PLAIN), ('unlocked', 'bool', PLAIN),
                      ('height', 'u64', PLAIN), ('txid', 'empty', PLAIN)],
    'get_transactions': ACCESS_FIELDS + [
        ('txs_as_hex', 'arr:hex', CONTAINER), ('txs_as_json', 'arr:json', CONTAINER),
        ('txs', 'arr:sec:tx_entry', CONTAINER), ('missed_tx', 'arr:hash', CONTAINER),
    ],
    'tx_entry': [
        ('tx_hash', 'str', PLAIN), ('as_hex', 'hex', PLAIN), ('pruned_as_hex', 'hex', PLAIN),
        ('prunable_as_hex', 'hex', PLAIN), ('prunable_hash', 'hash?', PLAIN), ('as_json', 'json?', PLAIN),
        ('in_pool', 'bool', PLAIN), ('double_spend_seen', 'bool', PLAIN),
        ('block_height', 'u64', when(in_chain)), ('confirmations', 'u64', when(in_chain)),
        ('block_timestamp', 'u64', when(in_chain)), ('output_indices', 'arr:u64', container_when(in_chain)),
        ('received_timestamp', 'u64', when(in_pool)), ('relayed', 'bool', when(in_pool)),
    ],
    'get_alt_blocks_hashes': ACCESS_FIELDS + [('blks_hashes', 'arr:hash', CONTAINER)],
    'is_key_image_spent': ACCESS_FIELDS + [('spent_status', 'arr:spent_state', CONTAINER)],
    'send_raw_transaction': ACCESS_FIELDS + [('reason', 'str', PLAIN)] + [
        (flag, 'bool', PLAIN) for flag in (
            'not_relayed', 'low_mixin', 'double_spend', 'invalid_input', 'invalid_output', 'too_big',
            'overspend', 'fee_too_low', 'too_few_outputs', 'sanity_check_failed', 'tx_extra_too_big',
            'nonzero_unlock_time')],
    'get_transaction_pool': ACCESS_FIELDS + [
        ('transactions', 'arr:sec:tx_info', CONTAINER),
        ('spent_key_images', 'arr:sec:spent_key_image_info', CONTAINER),
    ],
    'tx_info': [
        ('id_hash', 'hash', PLAIN), ('tx_json', 'json', PLAIN), ('blob_size', 'u64', PLAIN),
        ('weight', 'u64', default(0)), ('fee', 'u64', PLAIN), ('max_used_block_id_hash', 'hash', PLAIN),
        ('max_used_block_height', 'u64', PLAIN), ('kept_by_block', 'bool', PLAIN),
        ('last_failed_height', 'u64', PLAIN), ('last_failed_id_hash', 'hash', PLAIN),
        ('receive_time', 'u64', PLAIN), ('relayed', 'bool', PLAIN), ('last_relayed_time', 'u64', PLAIN),
        ('do_not_relay', 'bool', PLAIN), ('double_spend_seen', 'bool', PLAIN), ('tx_blob', 'hex', PLAIN),
    ],
    'spent_key_image_info': [('id_hash', 'hash', PLAIN), ('txs_hashes', 'arr:hash', CONTAINER)],
    'get_transaction_pool_hashes_bin': ACCESS_FIELDS + [('tx_hashes', 'packed32', CONTAINER)],
    'get_transaction_pool_hashes': ACCESS_FIELDS + [('tx_hashes', 'arr:hash', CONTAINER)],
    'get_transaction_pool_stats': ACCESS_FIELDS + [('pool_stats', 'sec:txpool_stats', PLAIN)],
    'txpool_stats': [
        ('bytes_total', 'u64', PLAIN), ('bytes_min', 'u32', PLAIN), ('bytes_max', 'u32', PLAIN),
        ('bytes_med', 'u32', PLAIN), ('fee_total', 'u64', PLAIN), ('oldest', 'u64', PLAIN),
        ('txs_total', 'u32', PLAIN), ('num_failing', 'u32', PLAIN), ('num_10m', 'u32', PLAIN),
        ('num_not_relayed', 'u32', PLAIN), ('histo_98pc', 'u64', PLAIN),
        ('histo', 'arr:sec:txpool_histo', CONTAINER), ('num_double_spends', 'u32', PLAIN),
    ],
    'txpool_histo': [('txs', 'u32', PLAIN), ('bytes', 'u64', PLAIN)],
    'get_output_distribution': ACCESS_FIELDS + [('distributions', 'arr:sec:distribution', CONTAINER)],
    'distribution': [
        ('amount', 'u64', PLAIN), ('start_height', 'u64', PLAIN), ('binary', 'bool', PLAIN),
        ('compress', 'bool', PLAIN),
        ('distribution', 'arr:u64', container_when(distribution_form(False, None))),
        ('distribution', 'packed8', container_when(distribution_form(True, False))),
        ('compressed_data', 'leb128', when(distribution_form(True, True))),
        ('base', 'u64', PLAIN),
    ],
    # ---- JSON-RPC results ----
    'block_header': header_fields('wide', 'hash'),
    'initial_header': header_fields('empty', 'empty'),
    'get_last_block_header': ACCESS_FIELDS + [('block_header', 'sec:block_header', PLAIN)],
    'get_block_header_by_hash': ACCESS_FIELDS + [('block_header', 'sec:block_header', PLAIN),
                                                 ('block_headers', 'arr:sec:block_header', CONTAINER)],
    'get_block_header_by_hashes': ACCESS_FIELDS + [('block_header', 'sec:initial_header', PLAIN),
                                                   ('block_headers', 'arr:sec:block_header', CONTAINER)],
    'get_block_headers_range': ACCESS_FIELDS + [('headers', 'arr:sec:block_header', CONTAINER)],
    'get_block': ACCESS_FIELDS + [
        ('block_header', 'sec:block_header', PLAIN), ('miner_tx_hash', 'hash', PLAIN),
        ('tx_hashes', 'arr:hash', CONTAINER), ('blob', 'hex', PLAIN), ('json', 'json', PLAIN),
    ],
    'hard_fork_info': ACCESS_FIELDS + [
        ('version', 'u8', PLAIN), ('enabled', 'bool', PLAIN), ('window', 'u32', PLAIN), ('votes', 'u32', PLAIN),
        ('threshold', 'u32', PLAIN), ('voting', 'u8', PLAIN), ('state', 'u32', PLAIN),
        ('earliest_height', 'u64', PLAIN),
    ],
    'flush_txpool': STATUS_FIELDS,
    'get_output_histogram': ACCESS_FIELDS + [('histogram', 'arr:sec:histogram_entry', CONTAINER)],
    'histogram_entry': [('amount', 'u64', PLAIN), ('total_instances', 'u64', PLAIN),
                        ('unlocked_instances', 'u64', PLAIN), ('recent_instances', 'u64', PLAIN)],
    'get_version': STATUS_FIELDS + [
        ('version', 'u32', PLAIN), ('release', 'bool', PLAIN), ('current_height', 'u64', default(0)),
        ('target_height', 'u64', default(0)), ('hard_forks', 'arr:sec:hf_entry', CONTAINER),
    ],
    'hf_entry': [('hf_version', 'u8', PLAIN), ('height', 'u64', PLAIN)],
    'get_coinbase_tx_sum': ACCESS_FIELDS + [
        ('emission_amount', 'u64', PLAIN), ('wide_emission_amount', 'wide', PLAIN),
        ('emission_amount_top64', 'u64', PLAIN), ('fee_amount', 'u64', PLAIN),
        ('wide_fee_amount', 'wide', PLAIN), ('fee_amount_top64', 'u64', PLAIN),
    ],
    'get_fee_estimate': ACCESS_FIELDS + [('fee', 'u64', PLAIN), ('quantization_mask', 'u64', default(1)),
                                         ('fees', 'arr:u64', CONTAINER)],
    'get_alternate_chains': STATUS_FIELDS + [('chains', 'arr:sec:chain_info', CONTAINER)],
    'chain_info': [
        ('block_hash', 'hash', PLAIN), ('height', 'u64', PLAIN), ('length', 'u64', PLAIN),
        ('difficulty', 'u64', PLAIN), ('wide_difficulty', 'wide', PLAIN), ('difficulty_top64', 'u64', PLAIN),
        ('block_hashes', 'arr:hash', CONTAINER), ('main_chain_parent_block', 'hash', PLAIN),
    ],
    # ---- RPC payments ----
    'rpc_access_info': ACCESS_FIELDS + [
        ('hashing_blob', 'hex', PLAIN), ('seed_height', 'u64', PLAIN), ('seed_hash', 'hash?', PLAIN),
        ('next_seed_hash', 'hash?', PLAIN), ('cookie', 'u32', PLAIN), ('diff', 'u64', PLAIN),
        ('credits_per_hash_found', 'u64', PLAIN), ('height', 'u64', PLAIN),
    ],
    'rpc_access_submit_nonce': ACCESS_FIELDS,
    'rpc_access_pay': ACCESS_FIELDS,
    'rpc_access_tracking': STATUS_FIELDS + [('data', 'arr:sec:access_tracking_entry', CONTAINER)],
    'access_tracking_entry': [('rpc', 'str', PLAIN), ('count', 'u64', PLAIN), ('time', 'u64', PLAIN),
                              ('credits', 'u64', PLAIN)],
    'rpc_access_data': STATUS_FIELDS + [('entries', 'arr:sec:access_data_entry', CONTAINER),
                                        ('hashrate', 'u32', PLAIN)],
    # "client" is the lowercase hexadecimal of a 32-byte key: the text of a hash.
    'access_data_entry': [('client', 'hash', PLAIN)] + [
        (name, 'u64', PLAIN) for name in ('balance', 'last_update_time', 'credits_total', 'credits_used',
                                          'nonces_good', 'nonces_stale', 'nonces_bad', 'nonces_dupe')],
    # Its own "credits" after the status group, and no "top_hash".
    'rpc_access_account': STATUS_FIELDS + [('credits', 'u64', PLAIN)],
}

# ---------------------------------------------------------------------------
# Requests of the payment calls: key, kind, value when absent.  A value
# outside its kind (a number out of range, a bool or a fraction for a number,
# a string for a number unless a uint64 given as decimal digits, a number for
# a string, anything but a bool for a bool) fails the whole read, which
# the node answers with JSON-RPC error -32602 "Invalid params"; a number no
# 64-bit integer holds fails the JSON text itself (-32700 "Parse error").
# Unknown keys are never written by this model.
# ---------------------------------------------------------------------------

ACCESS_REQUEST = [('client', 'str', '')]

REQUESTS = {
    'rpc_access_info': ACCESS_REQUEST,
    'rpc_access_submit_nonce': ACCESS_REQUEST + [('nonce', 'u32', 0), ('cookie', 'u32', 0)],
    'rpc_access_pay': ACCESS_REQUEST + [('paying_for', 'str', ''), ('payment', 'u64', 0)],
    'rpc_access_tracking': [('clear', 'bool', False)],
    'rpc_access_data': [],
    'rpc_access_account': ACCESS_REQUEST + [('delta_balance', 'i64', 0)],
    # paid calls: the client string before their own keys
    'get_last_block_header': ACCESS_REQUEST + [('fill_pow_hash', 'bool', False)],
    'hard_fork_info': ACCESS_REQUEST + [('version', 'u8', 0)],
    'get_transaction_pool_hashes': ACCESS_REQUEST,
}

INVALID_PARAMS = -32602
PARSE_ERROR = -32700
# The JSON reader stores an integer as signed or unsigned 64 bits; a number
# outside both fails the whole document, before any structure is read.
JSON_INTEGERS = (-2**63, 2**64 - 1)


def request_error(method, params):
    """None when the node must read `params` whole, else the JSON-RPC error
    code it must answer with."""
    fields = {key: kind for key, kind, _ in REQUESTS[method]}
    if any(isinstance(v, int) and not isinstance(v, bool) and not JSON_INTEGERS[0] <= v <= JSON_INTEGERS[1]
           for v in params.values()):
        return PARSE_ERROR
    return INVALID_PARAMS if request_problem(fields, method, params) else None


def request_problem(fields, method, params):
    """None when every value converts to its key's kind, else the reason."""
    for key, value in params.items():
        if key not in fields:
            raise AssertionError('%s has no request key %r' % (method, key))
        kind = fields[key]
        if kind == 'u64' and isinstance(value, str) and re.match(r'[0-9]+\Z', value):
            value = int(value)  # the one integer kind that also takes a string of decimal digits
        if kind in INT_RANGES:
            lo, hi = INT_RANGES[kind]
            if isinstance(value, bool) or not isinstance(value, int):
                return '%s: %r is not an integer' % (key, value)
            if not lo <= value <= hi:
                return '%s: %d outside %s' % (key, value, kind)
        elif kind == 'bool' and not isinstance(value, bool):
            return '%s: %r is not a bool' % (key, value)
        elif kind == 'str' and not isinstance(value, str):
            return '%s: %r is not a string' % (key, value)
    return None

HASH_RE = re.compile(r'[0-9a-f]{64}\Z')
HEX_RE = re.compile(r'(?:[0-9a-f]{2})*\Z')
WIDE_RE = re.compile(r'0x(?:0|[1-9a-f][0-9a-f]*)\Z')

# ---------------------------------------------------------------------------
# Values.  A JSON answer is read with the json module: strings as text whose
# characters are the body's bytes (the writer passes raw bytes through), so
# binary strings keep their length.  A binary answer is decoded by the
# portable-storage model; its typed values keep their exact kinds.
# ---------------------------------------------------------------------------


class Typed:
    """A value of a binary document with its kind."""

    def __init__(self, kind, value):
        self.kind, self.value = kind, value


def from_binary(entry):
    kind, value = entry
    if kind == 'sec':
        return {name.decode('latin-1'): from_binary(e) for name, e in value.items()}
    if kind == 'arr':
        return Typed('arr:' + value.kind, [from_binary((value.kind, item)) for item in value.items])
    if kind == 'str':
        return Typed('str', value.decode('latin-1'))
    return Typed(kind, value)


def plain(value):
    """The untyped value: what a JSON reader would see."""
    if isinstance(value, Typed):
        return plain(value.value)
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, list):
        return [plain(v) for v in value]
    return value


def no_duplicates(pairs):
    seen = {}
    for key, value in pairs:
        if key in seen:
            raise ValueError('key %r written twice' % key)
        seen[key] = value
    return seen


def read_json(data):
    # Strict: a raw control character in a string fails the answer. One
    # character per byte, since binary strings are not UTF-8.
    return json.loads(data.decode('latin-1'), object_pairs_hook=no_duplicates)


def leb128_values(text):
    # Strings of the model hold one character per byte.
    return distribution_reply.leb128_values(text.encode('latin-1'))

# ---------------------------------------------------------------------------
# The checker
# ---------------------------------------------------------------------------


TEXT_KINDS = ('str', 'empty', 'hash', 'hash?', 'hex', 'wide', 'json', 'json?', 'raw32', 'packed32', 'packed8',
              'leb128')


def binary_kind(kind):
    """The kind a binary document stores a value of `kind` as."""
    if kind.startswith('arr:'):
        return 'arr:' + binary_kind(kind[4:])
    if kind.startswith('sec:'):
        return 'sec'
    if kind in TEXT_KINDS:
        return 'str'
    return 'i32' if kind == 'spent_state' else kind


def kind_problem(kind, value):
    """None when `value` is of `kind`, else the reason."""
    if isinstance(value, Typed):
        if value.kind != binary_kind(kind):
            return 'is %s, not %s' % (value.kind, binary_kind(kind))
        value = value.value
    elif isinstance(value, dict) and not kind.startswith('sec:'):
        return 'is a section'
    if kind.startswith('sec:'):
        if not isinstance(value, dict):
            return 'is not a section'
        return None
    if kind.startswith('arr:'):
        if not isinstance(value, list):
            return 'is not an array'
        return None
    if kind in INT_RANGES or kind == 'spent_state':
        lo, hi = INT_RANGES.get(kind, (0, 2))
        if isinstance(value, bool) or not isinstance(value, int):
            return 'is not an integer'
        if not lo <= value <= hi:
            return 'value %d outside %s' % (value, kind)
        return None
    if kind == 'bool':
        return None if isinstance(value, bool) else 'is not a bool'
    if not isinstance(value, str):
        return 'is not a string'
    checks = {
        'str': lambda s: True,
        'empty': lambda s: s == '',
        'hash': lambda s: HASH_RE.match(s),
        'hash?': lambda s: s == '' or HASH_RE.match(s),
        'hex': lambda s: HEX_RE.match(s),
        'wide': lambda s: WIDE_RE.match(s),
        'raw32': lambda s: len(s) == 32,
        'packed32': lambda s: len(s) % 32 == 0,
        'packed8': lambda s: len(s) % 8 == 0,
    }
    if kind in checks:
        return None if checks[kind](value) else 'is not %s text: %r' % (kind, value[:80])
    if kind in ('json', 'json?'):
        if kind == 'json?' and value == '':
            return None
        try:
            json.loads(value, strict=False)
        except ValueError as e:
            return 'is not JSON text (%s)' % e
        return None
    if kind == 'leb128':
        try:
            leb128_values(value)
        except ValueError as e:
            return 'is not a LEB128 string (%s)' % e
        return None
    raise AssertionError('unknown kind ' + kind)


def is_empty(kind, value):
    value = plain(value)
    return len(value) == 0


def check_section(schema_name, section, path, problems):
    if not isinstance(section, dict):
        problems.append('%s: not a section' % path)
        return
    fields = SCHEMAS[schema_name]
    values = {k: plain(v) for k, v in section.items()}
    known = {key for key, _, _ in fields}
    refused = set()  # keys already reported as written out of their condition
    for key in section:
        if key not in known:
            problems.append('%s.%s: key not in the structure' % (path, key))
    for key, kind, rule in fields:
        where = '%s.%s' % (path, key)
        rule_kind = rule if isinstance(rule, str) else rule[0]
        applies = True
        if rule_kind in ('if', 'container_if'):
            applies = bool(rule[1](values))
        if not applies:
            # another row of the same key may apply; only refuse when none does
            another_applies = any(k == key and r[0] in ('if', 'container_if') and r[1](values)
                                  for k, _, r in fields if not isinstance(r, str))
            if key in section and key not in refused and not another_applies:
                problems.append('%s: written although its condition does not hold' % where)
                refused.add(key)
            continue
        if key not in section:
            if rule_kind in ('plain', 'if'):
                problems.append('%s: missing' % where)
            continue
        value = section[key]
        problem = kind_problem(kind, value)
        if problem:
            problems.append('%s: %s' % (where, problem))
            continue
        if rule_kind == 'default' and plain(value) == rule[1]:
            problems.append('%s: written at its default %r' % (where, rule[1]))
        if rule_kind in ('container', 'container_if') and is_empty(kind, value):
            problems.append('%s: empty container written' % where)
        if kind.startswith('sec:'):
            check_section(kind[4:], value, where, problems)
        elif kind.startswith('arr:'):
            items = value.value if isinstance(value, Typed) else value
            inner = kind[4:]
            for i, item in enumerate(items):
                item_where = '%s[%d]' % (where, i)
                if inner.startswith('sec:'):
                    check_section(inner[4:], item.value if isinstance(item, Typed) else item,
                                  item_where, problems)
                else:
                    problem = kind_problem(inner, item)
                    if problem:
                        problems.append('%s: %s' % (item_where, problem))
    cross_checks(schema_name, values, path, problems)


def cross_checks(schema_name, values, path, problems):
    """Counts that the bodies tie together."""
    if schema_name == 'get_blocks':
        if len(values.get('blocks', [])) != len(values.get('output_indices', [])):
            problems.append('%s: %d blocks but %d output index lists' % (
                path, len(values.get('blocks', [])), len(values.get('output_indices', []))))
    if schema_name == 'get_transactions':
        found = len(values.get('txs', []))
        if len(values.get('txs_as_hex', [])) != found:
            problems.append('%s: txs_as_hex does not hold one element per entry' % path)
        if 'txs_as_json' in values and len(values['txs_as_json']) != found:
            problems.append('%s: txs_as_json does not hold one element per entry' % path)
    if schema_name == 'block_header' and values.get('orphan_status') is False and 'long_term_weight' not in values:
        problems.append('%s: a main-chain header without its long-term weight' % path)
    if schema_name == 'rpc_access_info':
        access_info_seeds(values, path, problems)


def access_info_seeds(values, path, problems):
    """The seed hashes go with the blob's major version (its first byte, read
    signed): both empty below 12; from 12 on the seed, and the next seed only
    when it differs from it."""
    blob, seed, next_seed = values.get('hashing_blob', ''), values.get('seed_hash', ''), values.get('next_seed_hash', '')
    if not isinstance(blob, str) or not HEX_RE.match(blob):
        return
    major = int(blob[:2], 16) if blob else 0
    seeded = 12 <= (major if major < 128 else major - 256)
    if blob and len(blob) < 2 * 43:
        problems.append('%s: a hashing blob of %d bytes has no room for the nonce' % (path, len(blob) // 2))
    if seeded != (seed != ''):
        problems.append('%s: seed_hash %r beside a blob of major version %d' % (path, seed, major))
    if next_seed and (not seeded or next_seed == seed):
        problems.append('%s: next_seed_hash written although it adds nothing' % path)


def paid_fields(values, path, problems):
    """A call that carried a client string to a server with a ledger went
    through the payment step, which always writes the top hash."""
    if not HASH_RE.match(str(values.get('top_hash', ''))):
        problems.append('%s.top_hash: %r, not the chain top a charge writes' % (path, values.get('top_hash')))


def check_error(code, root, problems, label):
    """A JSON-RPC error envelope with `code` and a message."""
    error = root.get('error') if isinstance(root, dict) else None
    if set(root) != {'id', 'jsonrpc', 'error'} or not isinstance(error, dict):
        problems.append('%s: not a JSON-RPC error envelope: keys %s' % (label, sorted(root)))
    elif error.get('code') != code or not isinstance(error.get('message'), str):
        problems.append('%s: error %r, expected code %d' % (label, error, code))


def check_answer(schema_name, data, binary, rpc, problems, label, paid=False):
    try:
        if binary:
            root = {name.decode('latin-1'): from_binary(e) for name, e in psm.load_from_binary(data).items()}
        else:
            root = read_json(data)
    except (ValueError, psm.LoadError) as e:
        problems.append('%s: unreadable answer (%s)' % (label, e))
        return
    if schema_name.startswith('error:'):
        check_error(int(schema_name[len('error:'):]), root, problems, label)
        return
    if paid:
        paid_fields(plain(root.get('result', root)), label, problems)
    if rpc:
        if set(root) != {'id', 'jsonrpc', 'result'} or root.get('jsonrpc') != '2.0':
            problems.append('%s: not a JSON-RPC result envelope: keys %s' % (label, sorted(root)))
            return
        root = root['result']
    check_section(schema_name, root, label, problems)

# ---------------------------------------------------------------------------
# Requests
# ---------------------------------------------------------------------------


def u64(v):
    return ('u64', v)


def section(**entries):
    return {name.encode(): entry for name, entry in entries.items()}


def binary(sec):
    return psm.store_to_binary(sec)


def rpc(method, params):
    return json.dumps({'jsonrpc': '2.0', 'id': 5, 'method': method, 'params': params}).encode()


def build_requests(a):
    """(name, path, schema, body) of every case."""
    raw = bytes.fromhex
    cases = []

    def add(name, path, schema, body):
        cases.append((name, path, schema, body))

    dist = lambda **extra: section(amounts=('arr', psm.Arr('u64', [0])), to_height=u64(a.top_height), **extra)
    add('blocks_from_genesis', '/get_blocks.bin', 'get_blocks',
        binary(section(block_ids=('str', raw(a.genesis)), max_block_count=u64(5))))
    add('blocks_pruned_no_miner', '/getblocks.bin', 'get_blocks',
        binary(section(block_ids=('str', raw(a.genesis)), start_height=u64(a.transfer_height),
                       prune=('bool', True), no_miner_tx=('bool', True), max_block_count=u64(3))))
    add('blocks_and_pool', '/get_blocks.bin', 'get_blocks',
        binary(section(block_ids=('str', raw(a.genesis)), requested_info=('u8', 1), max_block_count=u64(2))))
    add('pool_only_since', '/get_blocks.bin', 'get_blocks',
        binary(section(block_ids=('str', raw(a.top)), requested_info=('u8', 2), pool_info_since=u64(1))))
    add('blocks_at_top', '/get_blocks.bin', 'get_blocks', binary(section(block_ids=('str', raw(a.top)))))
    add('blocks_by_height', '/get_blocks_by_height.bin', 'get_blocks_by_height',
        binary(section(heights=('arr', psm.Arr('u64', [0, a.transfer_height, a.top_height])))))
    add('hashes', '/get_hashes.bin', 'get_hashes', binary(section(block_ids=('str', raw(a.genesis)))))
    add('o_indexes', '/get_o_indexes.bin', 'get_o_indexes', binary(section(txid=('str', raw(a.chain_tx)))))
    outs = ('arr', psm.Arr('sec', [section(amount=u64(0), index=u64(i)) for i in (0, 1, 2)]))
    add('outs_bin', '/get_outs.bin', 'get_outs_bin', binary(section(outputs=outs)))
    add('outs_bin_no_txid', '/get_outs.bin', 'get_outs_bin', binary(section(outputs=outs, get_txid=('bool', False))))
    add('distribution_bin', '/get_output_distribution.bin', 'get_output_distribution', binary(dist()))
    add('distribution_bin_compressed', '/get_output_distribution.bin', 'get_output_distribution',
        binary(dist(compress=('bool', True), cumulative=('bool', True))))
    add('distribution_bin_numbers', '/get_output_distribution.bin', 'get_output_distribution',
        binary(dist(binary=('bool', False))))

    js = lambda obj: json.dumps(obj).encode()
    outputs = [{'amount': 0, 'index': i} for i in (0, 1, 2)]
    add('height', '/get_height', 'get_height', b'{}')
    add('transactions_found_missed', '/get_transactions', 'get_transactions',
        js({'txs_hashes': [a.chain_tx, a.pool_tx.upper(), '00' * 32], 'decode_as_json': True}))
    add('transactions_split', '/gettransactions', 'get_transactions',
        js({'txs_hashes': [a.chain_tx, a.pool_tx], 'split': True}))
    add('transactions_pruned', '/get_transactions', 'get_transactions',
        js({'txs_hashes': [a.chain_tx], 'prune': True, 'decode_as_json': True}))
    add('transactions_none_found', '/get_transactions', 'get_transactions', js({'txs_hashes': ['11' * 32]}))
    add('alt_blocks_hashes', '/get_alt_blocks_hashes', 'get_alt_blocks_hashes', b'{}')
    add('key_images', '/is_key_image_spent', 'is_key_image_spent',
        js({'key_images': [a.spent_image, a.key_image, '22' * 32]}))
    add('key_images_none', '/is_key_image_spent', 'is_key_image_spent', js({}))
    add('send_raw_bad', '/send_raw_transaction', 'send_raw_transaction', js({'tx_as_hex': 'zz'}))
    add('pool', '/get_transaction_pool', 'get_transaction_pool', b'{}')
    add('pool_hashes_bin', '/get_transaction_pool_hashes.bin', 'get_transaction_pool_hashes_bin', b'{}')
    add('pool_hashes', '/get_transaction_pool_hashes', 'get_transaction_pool_hashes', b'{}')
    add('pool_stats', '/get_transaction_pool_stats', 'get_transaction_pool_stats', b'{}')
    add('outs_json', '/get_outs', 'get_outs_notxid', js({'outputs': outputs}))
    add('outs_json_txid', '/get_outs', 'get_outs_txid', js({'outputs': outputs, 'get_txid': True}))

    add('last_header', '/json_rpc', 'get_last_block_header', rpc('get_last_block_header', {}))
    add('header_by_hash', '/json_rpc', 'get_block_header_by_hash',
        rpc('get_block_header_by_hash', {'hash': a.top, 'hashes': [a.genesis, a.alt], 'fill_pow_hash': True}))
    add('header_by_hashes_only', '/json_rpc', 'get_block_header_by_hashes',
        rpc('getblockheaderbyhash', {'hashes': [a.alt]}))
    add('header_by_height', '/json_rpc', 'get_last_block_header',
        rpc('get_block_header_by_height', {'height': a.transfer_height}))
    add('headers_range', '/json_rpc', 'get_block_headers_range',
        rpc('get_block_headers_range', {'start_height': 0, 'end_height': 3}))
    add('block_with_txs', '/json_rpc', 'get_block', rpc('get_block', {'height': a.transfer_height}))
    add('block_miner_only', '/json_rpc', 'get_block', rpc('getblock', {'hash': a.genesis, 'height': 5}))
    add('hard_fork_info', '/json_rpc', 'hard_fork_info', rpc('hard_fork_info', {}))
    add('histogram', '/json_rpc', 'get_output_histogram', rpc('get_output_histogram', {'amounts': [0, 7]}))
    add('version', '/json_rpc', 'get_version', rpc('get_version', {}))
    add('coinbase_sum', '/json_rpc', 'get_coinbase_tx_sum',
        rpc('get_coinbase_tx_sum', {'height': 0, 'count': a.top_height + 1}))
    add('fee_estimate', '/json_rpc', 'get_fee_estimate', rpc('get_fee_estimate', {'grace_blocks': 10}))
    add('alternate_chains', '/json_rpc', 'get_alternate_chains', rpc('get_alternate_chains', {}))
    add('distribution_numbers', '/json_rpc', 'get_output_distribution',
        rpc('get_output_distribution', {'amounts': [0], 'binary': False, 'to_height': a.top_height}))
    add('distribution_strings', '/json_rpc', 'get_output_distribution',
        rpc('get_output_distribution', {'amounts': [0], 'from_height': 1}))
    add('distribution_compressed', '/json_rpc', 'get_output_distribution',
        rpc('get_output_distribution', {'amounts': [0], 'compress': True}))
    add('distribution_empty', '/json_rpc', 'get_output_distribution',
        rpc('get_output_distribution', {'amounts': [], 'binary': False}))
    add('flush_unknown', '/json_rpc', 'flush_txpool', rpc('flush_txpool', {'txids': ['33' * 32]}))
    return cases


def build_payment_requests(a):
    """(name, path, expected, body) of the payment cases, for a server with a
    ledger called from a remote address, in the order they must be sent:
    `expected` is a schema name, "SCHEMA paid" for a charged call, or
    "error:CODE".  Client strings are signed by the independent signature
    model with timestamps from --now-us on, one microsecond apart."""
    import rpc_payment_signature_model as signer
    stamps = iter(range(a.now_us, a.now_us + 1000))

    def client():
        return signer.make(a.secret, '%016x' % next(stamps), 1)

    key = client()[:64]
    cases = []

    def add(name, method, params, expected, paid=False):
        code = request_error(method, params)
        if code is not None:
            expected = 'error:%d' % code
        cases.append((name, '/json_rpc', expected + (' paid' if paid else ''), rpc(method, params)))

    too_big = 2**32
    # No client known yet: only the status group and the hash rate.
    add('data_no_clients', 'rpc_access_data', {}, 'rpc_access_data')
    add('info', 'rpc_access_info', {'client': client()}, 'rpc_access_info', paid=True)
    add('info_no_client', 'rpc_access_info', {}, 'error:-15')
    # The largest values are read; the cookie names no template of the client.
    add('nonce_largest', 'rpc_access_submit_nonce', {'client': client(), 'nonce': too_big - 1, 'cookie': too_big - 1},
        'error:-18')
    for name, params in (('nonce_too_big', {'nonce': too_big}), ('nonce_negative', {'nonce': -1}),
                         ('cookie_too_big', {'cookie': too_big}), ('nonce_text', {'nonce': '1'})):
        add(name, 'rpc_access_submit_nonce', dict(params, client=client()), 'rpc_access_submit_nonce')
    add('account_no_change', 'rpc_access_account', {'client': key}, 'rpc_access_account')
    add('account_credit', 'rpc_access_account', {'client': key, 'delta_balance': 1000000}, 'rpc_access_account')
    add('account_debit', 'rpc_access_account', {'client': key, 'delta_balance': -5}, 'rpc_access_account')
    add('account_lowest', 'rpc_access_account', {'client': key, 'delta_balance': -2**63}, 'rpc_access_account')
    for name, delta in (('account_above_range', 2**63), ('account_text', '5'), ('account_bool', True),
                        ('account_fraction', 1.5)):
        add(name, 'rpc_access_account', {'client': key, 'delta_balance': delta}, 'rpc_access_account')
    add('account_refill', 'rpc_access_account', {'client': key, 'delta_balance': 1000000}, 'rpc_access_account')
    add('pay', 'rpc_access_pay', {'client': client(), 'paying_for': 'lookup', 'payment': 3}, 'rpc_access_pay',
        paid=True)
    add('pay_defaults', 'rpc_access_pay', {'client': client()}, 'rpc_access_pay', paid=True)
    add('pay_digits', 'rpc_access_pay', {'client': client(), 'payment': '2'}, 'rpc_access_pay', paid=True)
    add('pay_above_range', 'rpc_access_pay', {'client': client(), 'payment': 2**64}, 'rpc_access_pay')
    add('pay_digits_above_range', 'rpc_access_pay', {'client': client(), 'payment': str(2**64)}, 'rpc_access_pay')
    add('data', 'rpc_access_data', {}, 'rpc_access_data')
    add('tracking', 'rpc_access_tracking', {}, 'rpc_access_tracking')
    add('tracking_clear', 'rpc_access_tracking', {'clear': True}, 'rpc_access_tracking')
    add('tracking_clear_number', 'rpc_access_tracking', {'clear': 1}, 'rpc_access_tracking')
    cases.append(('tracking_no_params', '/json_rpc', 'rpc_access_tracking',
                  json.dumps({'jsonrpc': '2.0', 'id': 5, 'method': 'rpc_access_tracking'}).encode()))
    # Calls that charge: the client string in front of their own keys.
    add('paid_last_header', 'get_last_block_header', {'client': client()}, 'get_last_block_header', paid=True)
    add('paid_hard_fork_info', 'hard_fork_info', {'client': client(), 'version': 1}, 'hard_fork_info', paid=True)
    pool = {'client': client()}
    assert request_error('get_transaction_pool_hashes', pool) is None
    cases.append(('paid_pool_hashes', '/get_transaction_pool_hashes', 'get_transaction_pool_hashes paid',
                  json.dumps(pool).encode()))
    return cases


def write_cases(directory, cases):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, 'manifest.txt'), 'w') as manifest:
        for name, path, schema, body in cases:
            with open(os.path.join(directory, name + '.req'), 'wb') as f:
                f.write(body)
            manifest.write('%s %s %s\n' % (name, path, schema))
    return 0


def write_requests(a):
    return write_cases(a.dir, build_requests(a))


def run_check(directory):
    problems, checked = [], 0
    with open(os.path.join(directory, 'manifest.txt')) as manifest:
        cases = [line.split() for line in manifest if line.strip()]
    files = sorted(os.listdir(directory))
    for name, path, schema, *flags in cases:
        answers = [f for f in files if f.startswith(name + '.') and f.endswith('.resp')]
        if not answers:
            problems.append('%s: no answer saved' % name)
        for answer in answers:
            with open(os.path.join(directory, answer), 'rb') as f:
                data = f.read()
            is_binary = path.endswith('.bin') and path != '/get_transaction_pool_hashes.bin'
            check_answer(schema, data, is_binary, path == '/json_rpc', problems, answer, 'paid' in flags)
            checked += 1
    for p in problems:
        print(p)
    print('checked %d' % checked)
    return 0 if checked and not problems else 1

# ---------------------------------------------------------------------------
# Self test: each hand-made body breaks one rule
# ---------------------------------------------------------------------------


def selftest():
    header = {k: 0 for k, kind, _ in SCHEMAS['block_header'] if kind.startswith('u')}
    header.update({k: 'ab' * 32 for k, kind, _ in SCHEMAS['block_header'] if kind == 'hash'})
    header.update(wide_difficulty='0x1', wide_cumulative_difficulty='0x2', pow_hash='', orphan_status=False,
                  long_term_weight=7, block_weight=7)
    top = {'status': 'OK', 'untrusted': False, 'credits': 0, 'top_hash': ''}
    good = dict(top, block_header=header)
    cases = [
        ('conforming', good, []),
        ('missing plain key', dict(top, block_header={k: v for k, v in header.items() if k != 'nonce'}),
         ['missing']),
        ('default written', dict(top, block_header=dict(header, block_weight=0)), ['default']),
        ('unknown key', dict(good, extra=1), ['not in the structure']),
        ('u8 too wide', dict(top, block_header=dict(header, major_version=256)), ['outside u8']),
        ('bool as number', dict(good, untrusted=0), ['not a bool']),
        ('upper-case hash', dict(top, block_header=dict(header, hash='AB' * 32)), ['hash text']),
        ('leading zero in wide', dict(top, block_header=dict(header, wide_difficulty='0x01')), ['wide text']),
    ]
    failures = 0
    for name, body, expected in cases:
        problems = []
        check_section('get_last_block_header', body, 'r', problems)
        ok = (not problems) if not expected else (problems and all(any(e in p for p in problems) for e in expected))
        if not ok:
            failures += 1
            print('selftest %s: %s' % (name, problems))
    entry = {'tx_hash': 'x', 'as_hex': '', 'pruned_as_hex': 'ab', 'prunable_as_hex': '', 'prunable_hash': '',
             'as_json': '', 'in_pool': True, 'double_spend_seen': False, 'relayed': True, 'received_timestamp': 5}
    txs = [
        ('pool entry', entry, []),
        ('pool entry with a block key', dict(entry, block_height=3), ['condition']),
        ('chain entry with pool keys', dict(entry, in_pool=False), ['missing', 'condition']),
        ('chain entry with empty indices', {k: v for k, v in dict(
            entry, in_pool=False, block_height=1, confirmations=1, block_timestamp=1, output_indices=[]).items()
            if k not in ('relayed', 'received_timestamp')}, ['empty container']),
    ]
    for name, e, expected in txs:
        problems = []
        check_section('get_transactions', dict(top, txs=[e], txs_as_hex=['']), 'r', problems)
        ok = (not problems) if not expected else (problems and all(any(x in p for p in problems) for x in expected))
        if not ok:
            failures += 1
            print('selftest %s: %s' % (name, problems))
    # distribution forms, typed as the binary reader gives them
    base = {'amount': Typed('u64', 0), 'start_height': Typed('u64', 0), 'base': Typed('u64', 0)}
    forms = [
        ('numbers', dict(base, binary=Typed('bool', False), compress=Typed('bool', False),
                         distribution=Typed('arr:u64', [Typed('u64', 1)])), []),
        ('8-byte string', dict(base, binary=Typed('bool', True), compress=Typed('bool', False),
                               distribution=Typed('str', '\x01' + '\x00' * 7)), []),
        ('compressed, empty', dict(base, binary=Typed('bool', True), compress=Typed('bool', True),
                                   compressed_data=Typed('str', '')), []),
        ('compressed cut short', dict(base, binary=Typed('bool', True), compress=Typed('bool', True),
                                      compressed_data=Typed('str', '\xac')), ['LEB128']),
        ('compressed beside a distribution', dict(base, binary=Typed('bool', True), compress=Typed('bool', True),
                                                  compressed_data=Typed('str', '\x01'),
                                                  distribution=Typed('str', '')), ['condition']),
        ('numbers as u32', dict(base, binary=Typed('bool', False), compress=Typed('bool', False),
                                distribution=Typed('arr:u32', [Typed('u32', 1)])), ['arr:u64']),
    ]
    for name, d, expected in forms:
        problems = []
        check_section('distribution', d, 'd', problems)
        ok = (not problems) if not expected else (problems and all(any(x in p for p in problems) for x in expected))
        if not ok:
            failures += 1
            print('selftest %s: %s' % (name, problems))
    failures += payment_selftest()
    if leb128_values('\x01\xac\x02') != [1, 300]:
        failures += 1
        print('selftest leb128: 1 and 300 not decoded')
    print('selftest %s' % ('failed' if failures else 'passed'))
    return 1 if failures else 0


def payment_selftest():
    failures = 0
    status = {'status': 'OK', 'untrusted': False}
    info = dict(status, credits=0, top_hash='cd' * 32, hashing_blob='10' * 76, seed_height=0, seed_hash='ab' * 32,
                next_seed_hash='', cookie=1, diff=100, credits_per_hash_found=10, height=5)
    entry = {'client': 'ef' * 32, 'balance': 1, 'last_update_time': 2, 'credits_total': 3, 'credits_used': 4,
             'nonces_good': 0, 'nonces_stale': 0, 'nonces_bad': 0, 'nonces_dupe': 0}
    bodies = [
        ('info', 'rpc_access_info', info, []),
        ('info, old blob with a seed', 'rpc_access_info', dict(info, hashing_blob='0b' * 76), ['seed_hash']),
        ('info, next seed equal to the seed', 'rpc_access_info', dict(info, next_seed_hash='ab' * 32),
         ['next_seed_hash']),
        ('info, cookie above 32 bits', 'rpc_access_info', dict(info, cookie=2**32), ['outside u32']),
        ('data, no clients', 'rpc_access_data', dict(status, hashrate=0), []),
        ('data, empty entries written', 'rpc_access_data', dict(status, hashrate=0, entries=[]), ['empty container']),
        ('data, upper-case client', 'rpc_access_data', dict(status, hashrate=0, entries=[
            dict(entry, client='EF' * 32)]), ['hash text']),
        ('data, hash rate above 32 bits', 'rpc_access_data', dict(status, hashrate=2**32), ['outside u32']),
        ('data, credits written', 'rpc_access_data', dict(status, hashrate=0, credits=0), ['not in the structure']),
        ('account with a top hash', 'rpc_access_account', dict(status, credits=1, top_hash=''),
         ['not in the structure']),
        ('tracking entry without time', 'rpc_access_tracking', dict(status, data=[
            {'rpc': 'x', 'count': 1, 'credits': 0}]), ['missing']),
    ]
    for name, schema, body, expected in bodies:
        problems = []
        check_section(schema, body, 'p', problems)
        ok = (not problems) if not expected else (problems and all(any(x in p for p in problems) for x in expected))
        if not ok:
            failures += 1
            print('selftest %s: %s' % (name, problems))
    invalid, unparsed = INVALID_PARAMS, PARSE_ERROR
    reads = [
        ('rpc_access_submit_nonce', {'nonce': 2**32 - 1, 'cookie': 0}, None),
        ('rpc_access_submit_nonce', {'nonce': 2**32}, invalid),
        ('rpc_access_submit_nonce', {'cookie': -1}, invalid),
        ('rpc_access_account', {'delta_balance': -2**63}, None),
        ('rpc_access_account', {'delta_balance': 2**63}, invalid),
        ('rpc_access_account', {'delta_balance': -2**63 - 1}, unparsed),
        ('rpc_access_account', {'delta_balance': '5'}, invalid),
        ('rpc_access_account', {'delta_balance': 1.5}, invalid),
        ('rpc_access_pay', {'payment': '5'}, None),
        ('rpc_access_pay', {'payment': '-5'}, invalid),
        ('rpc_access_pay', {'payment': 2**64}, unparsed),
        ('rpc_access_pay', {'paying_for': 5}, invalid),
        ('rpc_access_tracking', {'clear': 1}, invalid),
    ]
    for method, params, code in reads:
        if request_error(method, params) != code:
            failures += 1
            print('selftest request %s %r: %r, not %r' % (method, params, request_error(method, params), code))
    problems = []
    check_error(-15, {'id': 5, 'jsonrpc': '2.0', 'error': {'code': -15, 'message': 'x'}}, problems, 'e')
    check_error(-15, {'id': 5, 'jsonrpc': '2.0', 'error': {'code': -16, 'message': 'x'}}, problems, 'e')
    if len(problems) != 1:
        failures += 1
        print('selftest error envelopes: %s' % problems)
    return failures


def main(argv):
    import argparse
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest='command', required=True)
    r = sub.add_parser('requests')
    r.add_argument('dir')
    for name in ('genesis', 'top', 'chain-tx', 'pool-tx', 'alt', 'key-image', 'spent-image'):
        r.add_argument('--' + name, required=True)
    r.add_argument('--top-height', type=int, required=True)
    r.add_argument('--transfer-height', type=int, required=True)
    pr = sub.add_parser('payment-requests')
    pr.add_argument('dir')
    pr.add_argument('--secret', required=True)
    pr.add_argument('--now-us', type=int, required=True)
    c = sub.add_parser('check')
    c.add_argument('dir')
    sub.add_parser('selftest')
    a = p.parse_args(argv)
    if a.command == 'requests':
        return write_requests(a)
    if a.command == 'payment-requests':
        return write_cases(a.dir, build_payment_requests(a))
    if a.command == 'check':
        return run_check(a.dir)
    return selftest()


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
