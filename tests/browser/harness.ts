// Page tests in real Chromium against the built pages.
//
// Each page opened here gets its own loopback HTTP server on 127.0.0.1 that
// serves the build tree's ui/dist (TAVRIN_UI_DIST) and stands in for the
// native side: the page's bridge posts {cmd, args} to the server, which asks
// the test's fake commands and answers {"ok": value} or {"err": value}, as
// the shell does. Events reach the page the way the shell sends them, through
// window.__tavrinEmit(event, payloadJson).
//
// Adding a page test: create tests/browser/<name>.test.ts and
//
//   const chromium = useChromium();          // one browser per test file
//   const page = await openPage(chromium(), "quick-list.html", {
//     commands: {
//       get_settings: () => ({ lang: "zh" }), // the answer ("ok")
//       paste_clip: ({ id }) => id === 2,     // args as the page sent them
//       get_clips: () => fail("db locked"),   // an error answer ("err")
//     },
//   });
//   await page.waitForCall("get_clips");      // also page.calls, page.emit(...)
//   expect(page.problems).toEqual([]);        // console errors, page errors
//
// A command without a fake answers "Command <name> not found", like the shell.
// Run them with `cd ui && npx vitest run -c vitest.browser.config.ts`.
import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, resolve } from "node:path";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll } from "vitest";
import { chromium, type Browser, type Page } from "playwright-core";

export type Args = Record<string, unknown>;
export interface Call {
  cmd: string;
  args: Args;
}

// Returned (or thrown) by a fake command to answer with an error value.
export class Failure {
  constructor(readonly value: unknown) {}
}
export const fail = (value: unknown) => new Failure(value);

// A 2×1 PNG: what the picture scheme serves a page unless a test routes it.
export const PNG_2X1 = Buffer.from(
  "89504e470d0a1a0a0000000d4948445200000002000000010806000000f4227f8a0000000e4944" +
    "4154789c63f8cfc0f01f840111f703fde3c5f5ef0000000049454e44ae426082",
  "hex",
);

// The sync_status answer of a history with sync never set up.
export const syncOff = () => ({
  phase: { phase: "disabled" },
  config: { enabled: false, serverUrl: "", username: "", remoteDir: "Tavrin" },
  hasPassword: false,
});

export type Command = (args: Args, call: Call) => unknown;

export interface PageOptions {
  commands?: Record<string, Command>;
  // Window size in CSS pixels and the device scale factor.
  viewport?: { width: number; height: number };
  scale?: number;
  colorScheme?: "light" | "dark";
}

export interface TestPage {
  readonly page: Page;
  readonly calls: Call[];
  // Console errors and uncaught page errors, as text.
  readonly problems: string[];
  emit(event: string, payload: unknown): Promise<void>;
  // Resolves with the first call of `cmd` (counting from call number `from`).
  waitForCall(cmd: string, from?: number): Promise<Call>;
  callsOf(cmd: string): Args[];
  // The names of the calls the page has made so far, read in the page itself:
  // after a key press has been handled, every call it made is in the list.
  posted(): Promise<string[]>;
  close(): Promise<void>;
}

const MIME: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
};

// The policy of the application's own scheme, with the loopback origin as 'self'.
const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' tavrin-file: data: blob:; font-src 'self' data:; connect-src 'self'; " +
  "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const BRIDGE_PATH = "/__tavrin_bridge";

// What the native side puts into every page before its scripts run. Each
// call's name is also noted in the page at once (window.__tavrinPosted), so
// a test can tell what a key press sent before any answer travelled.
const NATIVE_SHIM = `(() => {
  const posted = (window.__tavrinPosted = []);
  window.webkit = { messageHandlers: { tavrin: {
    postMessage: (message) => {
      posted.push(message.cmd);
      return fetch(${JSON.stringify(BRIDGE_PATH)}, { method: "POST", body: JSON.stringify(message) })
        .then((r) => r.json());
    },
  } } };
})();`;

export function distDir(): string {
  const dir = process.env.TAVRIN_UI_DIST;
  if (!dir)
    throw new Error("TAVRIN_UI_DIST must name the build tree's ui/dist");
  return resolve(dir);
}

function readBody(req: import("node:http").IncomingMessage): Promise<string> {
  return new Promise((done, failed) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => done(body));
    req.on("error", failed);
  });
}

async function answer(
  commands: Record<string, Command>,
  call: Call,
): Promise<unknown> {
  const fake = commands[call.cmd];
  if (!fake) return { err: `Command ${call.cmd} not found` };
  try {
    const value = await fake(call.args, call);
    if (value instanceof Failure) return { err: value.value };
    return { ok: value === undefined ? null : value };
  } catch (thrown) {
    return { err: thrown instanceof Failure ? thrown.value : String(thrown) };
  }
}

function startServer(
  root: string,
  commands: Record<string, Command>,
  calls: Call[],
) {
  const waiters = new Set<() => void>();
  const server: Server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    if (req.method === "POST" && url.pathname === BRIDGE_PATH) {
      let call: Call;
      try {
        const message = JSON.parse(await readBody(req));
        call = { cmd: String(message.cmd), args: message.args ?? {} };
      } catch {
        res.writeHead(400).end();
        return;
      }
      calls.push(call);
      for (const wake of [...waiters]) wake();
      const reply = await answer(commands, call);
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify(reply));
      return;
    }
    // Chromium asks for one on its own; the application's scheme has none either.
    if (url.pathname === "/favicon.ico") {
      res.writeHead(204).end();
      return;
    }
    const path = normalize(join(root, decodeURIComponent(url.pathname)));
    if (!path.startsWith(root + "/")) {
      res.writeHead(403).end();
      return;
    }
    try {
      const bytes = await readFile(path);
      res.writeHead(200, {
        "Content-Type": MIME[extname(path)] ?? "application/octet-stream",
        "Content-Security-Policy": CSP,
      });
      res.end(bytes);
    } catch {
      res.writeHead(404).end();
    }
  });
  return { server, waiters };
}

// One headless Chromium for the test file: started before its tests, stopped
// after. Playwright gives it a fresh profile folder of its own and removes it.
export function useChromium(): () => Browser {
  let browser: Browser | undefined;
  beforeAll(async () => {
    browser = await chromium.launch({
      executablePath: process.env.TAVRIN_CHROMIUM ?? "/usr/bin/chromium",
      headless: true,
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    });
  }, 60_000);
  afterAll(async () => {
    await browser?.close();
  });
  return () => {
    if (!browser) throw new Error("Chromium is not running");
    return browser;
  };
}

export async function openPage(
  browser: Browser,
  path: string,
  options: PageOptions = {},
): Promise<TestPage> {
  const calls: Call[] = [];
  const problems: string[] = [];
  const { server, waiters } = startServer(
    distDir(),
    options.commands ?? {},
    calls,
  );
  await new Promise<void>((ready) => server.listen(0, "127.0.0.1", ready));
  const { port } = server.address() as AddressInfo;

  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 420, height: 320 },
    deviceScaleFactor: options.scale ?? 1,
    colorScheme: options.colorScheme ?? "dark",
  });
  const page = await context.newPage();
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`page: ${error.message}`));
  // The application serves the data folder's pictures on a scheme of its own;
  // here every picture is one small PNG, so a page that shows one loads it.
  await page.route(/^tavrin-file:/, (route) =>
    route.fulfill({ status: 200, contentType: "image/png", body: PNG_2X1 }),
  );
  await page.addInitScript(NATIVE_SHIM);
  await page.goto(`http://127.0.0.1:${port}/${path}`);

  const waitForCall = (cmd: string, from = 0) =>
    new Promise<Call>((found) => {
      const look = () => {
        const call = calls.slice(from).find((c) => c.cmd === cmd);
        if (!call) return false;
        waiters.delete(wake);
        found(call);
        return true;
      };
      const wake = () => void look();
      if (!look()) waiters.add(wake);
    });

  return {
    page,
    calls,
    problems,
    emit: (event, payload) =>
      page.evaluate(([name, json]) => window.__tavrinEmit?.(name, json), [
        event,
        JSON.stringify(payload),
      ] as const),
    waitForCall,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    posted: () =>
      page.evaluate(() => [
        ...(window as unknown as { __tavrinPosted: string[] }).__tavrinPosted,
      ]),
    async close() {
      await context.close();
      await new Promise((closed) => server.close(closed));
    },
  };
}
