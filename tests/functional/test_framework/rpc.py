"""An RPC proxy of one node: plain paths (`node.rpc.path('/get_height')`),
JSON-RPC 2.0 methods (`node.rpc.get_info()`) and binary paths
(`node.rpc.binary('/getblocks.bin', section)`), over http.client."""
import http.client
import itertools
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'models'))
import portable_storage_model as ps  # noqa: E402

from .util import PATIENCE_S

# JSON-RPC's code for a method the node does not serve.
METHOD_NOT_FOUND = -32601


class RpcError(Exception):
    def __init__(self, error):
        super().__init__('%s: %s' % (error.get('code'), error.get('message')))
        self.code = error.get('code')
        self.message = error.get('message')


class RpcProxy:
    def __init__(self, host, port, timeout=PATIENCE_S, source=None):
        """`source`: the local address calls leave from (a test may need one
        that a node does not ban); None leaves the choice to the system."""
        self.host = host
        self.port = port
        self.timeout = timeout
        self.source = source
        self._ids = itertools.count()

    def _exchange(self, path, body, content_type):
        conn = http.client.HTTPConnection(self.host, self.port, timeout=self.timeout,
                                          source_address=(self.source, 0) if self.source else None)
        try:
            conn.request('POST', path, body, {'Content-Type': content_type})
            response = conn.getresponse()
            data = response.read()
        finally:
            conn.close()
        if response.status != 200:
            raise RpcError({'code': response.status, 'message': response.reason})
        return data

    def _post(self, path, body):
        return json.loads(self._exchange(path, json.dumps(body), 'application/json'))

    def binary(self, path, section):
        """A binary path call with a portable-storage section; the answer's root section."""
        return ps.load_from_binary(self._exchange(path, ps.store_to_binary(section), 'application/octet-stream'))

    def path(self, path, **params):
        """A plain path call; the answer's object."""
        return self._post(path, params)

    def call(self, method, *positional, **params):
        """A JSON-RPC call with named parameters (or a list of them, for the
        methods that take one); its result, or RpcError."""
        answer = self._post('/json_rpc', {'jsonrpc': '2.0', 'id': str(next(self._ids)), 'method': method,
                                          'params': list(positional) if positional else params})
        if 'error' in answer:
            raise RpcError(answer['error'])
        return answer['result']

    def __getattr__(self, method):
        if method.startswith('_'):
            raise AttributeError(method)
        return lambda **params: self.call(method, **params)


def serves(node, method):
    """Whether `node` serves the JSON-RPC `method`: a call of it without
    parameters answers anything but "Method not found"."""
    try:
        node.rpc.call(method)
    except RpcError as e:
        return e.code != METHOD_NOT_FOUND
    return True
