// The stdio JSON-RPC layer.
