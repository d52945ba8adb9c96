// The lab's stand-in for the Tessolin MCP server, built on the MCP SDK's own
// server class and transports so that the installer is tested against a real
// peer. Without arguments it speaks MCP over stdin/stdout, as clients start it
// through `docker exec -i tessolin-mcp node /app/dist/index.js`; with --http it
// is the container's main process: the health endpoint plus MCP over
// Streamable HTTP at /mcp (event-stream answers) and /mcp-json (JSON answers).
import { randomUUID } from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

const WWW = process.env.TESSOLIN_LAB_WWW || "/www";
const PORT = Number(process.env.TESSOLIN_LAB_PORT || 4100);

function readOr(file, fallback) {
  try {
    return fs.readFileSync(path.join(WWW, file), "utf8").trim();
  } catch {
    return fallback;
  }
}

const TOOLS = ["search_documents", "get_document", "list_databases", "create_document", "delete_document"].map(
  (name) => ({ name, description: `Stand-in for ${name}`, inputSchema: { type: "object", properties: {} } }),
);
// Two tools a page, so that a client must follow nextCursor to see them all.
const PAGE_SIZE = 2;

function makeServer() {
  const server = new Server(
    { name: "tessolin-lab-mcp", version: readOr("version", "dev") },
    { capabilities: { tools: {} } },
  );
  server.setRequestHandler(ListToolsRequestSchema, (request) => {
    const start = Number(request.params?.cursor ?? 0) || 0;
    const tools = TOOLS.slice(start, start + PAGE_SIZE);
    const next = start + PAGE_SIZE;
    return next < TOOLS.length ? { tools, nextCursor: String(next) } : { tools };
  });
  server.setRequestHandler(CallToolRequestSchema, (request) => ({
    content: [{ type: "text", text: `called ${request.params.name}` }],
  }));
  return server;
}

async function serveStdio() {
  await makeServer().connect(new StdioServerTransport());
}

function serveHttp() {
  const sessions = new Map();

  async function handleMcp(request, response, jsonAnswers) {
    const id = request.headers["mcp-session-id"];
    let transport = typeof id === "string" ? sessions.get(id) : undefined;
    if (!transport) {
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        enableJsonResponse: jsonAnswers,
        onsessioninitialized: (sessionId) => sessions.set(sessionId, transport),
      });
      transport.onclose = () => {
        if (transport.sessionId) sessions.delete(transport.sessionId);
      };
      await makeServer().connect(transport);
    }
    await transport.handleRequest(request, response);
  }

  const server = http.createServer((request, response) => {
    const url = new URL(request.url, "http://localhost");
    if (url.pathname === "/mcp" || url.pathname === "/mcp-json") {
      handleMcp(request, response, url.pathname === "/mcp-json").catch((error) => {
        if (!response.headersSent) response.writeHead(500);
        response.end(String(error));
      });
      return;
    }
    const file = path.join(WWW, path.normalize(url.pathname).replace(/^(\.\.[/\\])+/, ""));
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404).end("not found\n");
      } else {
        response.writeHead(200, { "Content-Type": "text/plain" }).end(data);
      }
    });
  });
  server.listen(PORT, "0.0.0.0");
}

// As PID 1 of the container, end on SIGTERM like a real server does.
process.on("SIGTERM", () => process.exit(0));

if (process.argv.includes("--http")) {
  serveHttp();
} else {
  serveStdio().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}
