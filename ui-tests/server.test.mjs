// The asset server as the page sees it: the shell's lookup and fallbacks,
// media types and the policy header, over the real embedded table.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { after, before, test } from "node:test";
import { UI_DIR, startServer } from "./harness.mjs";

let server;
before(async () => {
  server = await startServer();
});
after(() => server.stop());

const get = async (path) => {
  const reply = await fetch(server.url + path);
  return { status: reply.status, type: reply.headers.get("content-type"), policy: reply.headers.get("content-security-policy"), body: Buffer.from(await reply.arrayBuffer()) };
};

test("paths fall back to the page, and only HTML answers carry the policy", async () => {
  const page = await readFile(`${UI_DIR}/index.html`);
  for (const path of ["/", "/index.html?x=1", "/index", "/images/vip", "/images/vip/", "/Index.html", "/rien/du/tout"]) {
    const answer = await get(path);
    assert.equal(answer.status, 200, path);
    assert.equal(answer.type, "text/html", path);
    assert.deepEqual(answer.body, page, path);
    assert.match(answer.policy, /script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}='){4};/, path);
  }
  const badge = await get("/images/vip/vip-3.webp?v=1");
  assert.equal(badge.type, "image/webp");
  assert.equal(badge.policy, null);
  assert.deepEqual(badge.body, await readFile(`${UI_DIR}/images/vip/vip-3.webp`));
  const font = await get("/fonts/roboto-condensed-700.woff2");
  assert.equal(font.type, "font/woff2");
  assert.deepEqual(font.body, await readFile(`${UI_DIR}/fonts/roboto-condensed-700.woff2`));
});
