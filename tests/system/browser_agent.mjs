// Runs the browser agent page in headless Chromium and evaluates expressions in it on request.
//   node browser_agent.mjs <agent page URL>
// stdin: one JSON request a line, {"id": n, "expr": "..."}; the expression is evaluated in the
// page (a promise is awaited). stdout: {"id": n, "result": ...} or {"id": n, "error": "..."}.
// The first line written is {"ready": true} once the page has loaded.
import { chromium } from "playwright-core";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

const url = process.argv[2];
if (!url) {
  console.error("usage: node browser_agent.mjs <agent page URL>");
  process.exit(2);
}

const userDataDir = mkdtempSync(join(tmpdir(), "norv-chromium-"));
const isRoot = typeof process.getuid === "function" && process.getuid() === 0;
const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath: process.env.NORV_CHROMIUM || "/usr/bin/chromium",
  headless: true,
  // Playwright passes --no-sandbox itself when the sandbox is off; it has to be off as root.
  chromiumSandbox: !isRoot,
  args: [
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    // Host candidates as plain addresses, not mDNS names nobody here can resolve.
    "--disable-features=WebRtcHideLocalIpsWithMdns",
    // A media permission (fake camera, automatic consent) makes it gather every interface.
    "--use-fake-ui-for-media-stream",
    "--use-fake-device-for-media-stream",
    // The test server speaks plain HTTP on a private address; media devices need a secure origin.
    `--unsafely-treat-insecure-origin-as-secure=${new URL(url).origin}`,
    "--autoplay-policy=no-user-gesture-required",
  ],
});

let closing = false;
async function shutdown(code) {
  if (closing) return;
  closing = true;
  try {
    await context.close();
  } catch {
    // already gone
  }
  rmSync(userDataDir, { recursive: true, force: true });
  process.exit(code);
}
process.on("SIGTERM", () => shutdown(0));
process.on("SIGINT", () => shutdown(0));

const page = context.pages()[0] || (await context.newPage());
page.on("console", (m) => process.stderr.write(`[page ${m.type()}] ${m.text()}\n`));
page.on("pageerror", (e) => process.stderr.write(`[page error] ${e}\n`));
await page.goto(url);
await page.waitForFunction(() => window.agent !== undefined);
process.stdout.write(JSON.stringify({ ready: true }) + "\n");

const rl = createInterface({ input: process.stdin });
rl.on("line", async (line) => {
  let req;
  try {
    req = JSON.parse(line);
  } catch {
    return;
  }
  try {
    const result = await page.evaluate(`(async () => (${req.expr}))()`);
    process.stdout.write(JSON.stringify({ id: req.id, result: result === undefined ? null : result }) + "\n");
  } catch (e) {
    process.stdout.write(JSON.stringify({ id: req.id, error: String(e) }) + "\n");
  }
});
rl.on("close", () => shutdown(0));
