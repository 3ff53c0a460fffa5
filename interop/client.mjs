// node client.mjs QEL_MCP_BINARY
// The official TypeScript MCP SDK client against the real qel-mcp over stdio,
// with a REST server of its own on 127.0.0.1: initialize, list the tools and
// resources, call a tool, read a resource, close.
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

// Without the SDK packages (scripts/setup.sh installs them with npm ci) the
// test is skipped, not failed: exit 77 is ctest's SKIP_RETURN_CODE.
let Client, StdioClientTransport;
try {
  ({ Client } = await import("@modelcontextprotocol/sdk/client/index.js"));
  ({ StdioClientTransport } = await import("@modelcontextprotocol/sdk/client/stdio.js"));
} catch (e) {
  if (e?.code !== "ERR_MODULE_NOT_FOUND") throw e;
  console.error("the MCP SDK client is not installed (run scripts/setup.sh): skipped");
  process.exit(77);
}

const binary = process.argv[2];
if (!binary) {
  console.error("usage: node client.mjs QEL_MCP_BINARY");
  process.exit(2);
}

const NOTE = "0f8fad5b-d9cb-469f-a165-70867728950e";
const BOARD = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const note = {
  id: NOTE, note_type: "text", color: "blue", board_id: BOARD, position: 3, blob_key: "k", size: 12,
  created_at: "2024-01-01T00:00:00Z", updated_at: "2024-01-02T00:00:00Z", encrypted: true, schema_version: 1,
};
const board = { id: BOARD, identity_id: "i", name: "Inbox", position: 0, created_at: "c" };

const base64url = (text) => Buffer.from(text).toString("base64url");
const token = [
  base64url(JSON.stringify({ alg: "HS256", typ: "JWT" })),
  base64url(JSON.stringify({ sub: "7d444840-9dc0-11d1-b245-5ffdce74fad2",
                             identity_id: "1b4e28ba-2fa1-11d2-883f-0016d3cca427" })),
  "c2ln",
].join(".");

const seen = [];
const rest = http.createServer((req, res) => {
  seen.push({ method: req.method, url: req.url, authorization: req.headers.authorization });
  const reply = (status, body) => {
    res.writeHead(status, { "content-type": "application/json" });
    res.end(body === undefined ? "" : JSON.stringify(body));
  };
  if (req.method === "GET" && req.url === `/notes/${NOTE}`) return reply(200, note);
  if (req.method === "GET" && req.url === `/boards/${BOARD}`) return reply(200, board);
  if (req.method === "GET" && req.url === "/boards") return reply(200, [board]);
  return reply(404);
});
await new Promise((resolve) => rest.listen(0, "127.0.0.1", resolve));
const url = `http://127.0.0.1:${rest.address().port}`;

const home = mkdtempSync(join(tmpdir(), "qel-interop-"));
mkdirSync(join(home, "config", "qel"), { recursive: true });
writeFileSync(join(home, "config", "qel", "config.toml"), `server_url = "${url}"\n`);
writeFileSync(join(home, "config", "qel", "token"), `${token}\n`);

const transport = new StdioClientTransport({
  command: binary,
  args: [],
  env: { HOME: home, XDG_CONFIG_HOME: join(home, "config"), PATH: "/usr/bin:/bin" },
  stderr: "pipe",
});
let stderr = "";
transport.stderr?.on("data", (chunk) => { stderr += chunk; });
const client = new Client({ name: "qel-interop", version: "1.0.0" });

const failures = [];
async function step(name, body) {
  try {
    await body();
    console.log(`ok: ${name}`);
  } catch (e) {
    failures.push(name);
    console.log(`FAILED: ${name}: ${e?.stack ?? e}`);
  }
}

let closed = false;
try {
  await step("initialize", async () => {
    await client.connect(transport);
    const info = client.getServerVersion();
    assert.equal(info?.name, "qel");
    assert.ok(client.getServerCapabilities()?.tools, "the server offers tools");
  });
  await step("tools/list", async () => {
    const { tools } = await client.listTools();
    const names = tools.map((t) => t.name);
    for (const name of ["qel.get_note", "qel.list_boards", "qel.upload_audio"]) {
      assert.ok(names.includes(name), `${name} among ${names.join(", ")}`);
    }
    for (const t of tools) assert.equal(t.inputSchema?.type, "object", `${t.name} takes an object`);
  });
  await step("resources/list", async () => {
    const { resources } = await client.listResources();
    const uris = resources.map((r) => r.uri);
    assert.ok(uris.includes("qel://note/{id}"), `the note resource among ${uris.join(", ")}`);
    const { resourceTemplates } = await client.listResourceTemplates();
    assert.deepEqual(resourceTemplates, []);
  });
  await step("tools/call", async () => {
    const result = await client.callTool({ name: "qel.get_note", arguments: { id: NOTE } });
    assert.equal(result.isError, false);
    assert.equal(result.content[0].type, "text");
    assert.deepEqual(JSON.parse(result.content[0].text), note);
    // A failure of the REST call is a tool error; unreadable arguments are a protocol error.
    const missing = await client.callTool({ name: "qel.get_note", arguments: { id: BOARD } });
    assert.equal(missing.isError, true);
    assert.equal(missing.content[0].text, "not found: ");
    await assert.rejects(client.callTool({ name: "qel.get_note", arguments: { id: "not a uuid" } }),
                         /UUID parsing failed/);
  });
  await step("resources/read", async () => {
    const { contents } = await client.readResource({ uri: `qel://note/${NOTE}` });
    assert.equal(contents.length, 1);
    assert.equal(contents[0].uri, `qel://note/${NOTE}`);
    assert.deepEqual(JSON.parse(contents[0].text), note);
  });
  await step("ping", async () => {
    await client.ping();
  });
  await step("the REST server saw the bearer token", async () => {
    assert.ok(seen.length >= 2, `${seen.length} requests`);
    for (const r of seen) assert.equal(r.authorization, `Bearer ${token}`);
  });
  await step("close", async () => {
    const exited = new Promise((resolve) => {
      const child = transport._process;
      if (!child || child.exitCode !== null) return resolve(child?.exitCode);
      child.once("exit", (code) => resolve(code));
    });
    await client.close();
    closed = true;
    const code = await Promise.race([exited, new Promise((r) => setTimeout(() => r("still running"), 20000).unref())]);
    assert.notEqual(code, "still running");
  });
} finally {
  if (!closed) await client.close().catch(() => {});
  rest.close();
  rmSync(home, { recursive: true, force: true });
}

if (failures.length) {
  console.log(`qel-mcp standard error:\n${stderr}`);
  console.log(`interop: ${failures.length} step(s) failed: ${failures.join(", ")}`);
  process.exit(1);
}
console.log("interop: every step passed");
