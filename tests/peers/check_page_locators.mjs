// Differential check of the in-page action script's locators against
// playwright-core, both on the same Chromium over CDP and the same test
// pages: per row the match count and the chosen elements (by data-id) must
// agree, unless the row names where our rules differ on purpose, in which
// case both sides' answers are printed and each side must give its own
// stated answer.
//
//   node check_page_locators.mjs <devtools ws endpoint> <pages base address> <other port>
import { readFileSync } from "node:fs";
import { chromium } from "playwright-core";

const [endpoint, base, otherPort] = process.argv.slice(2);
const script = readFileSync(new URL("../../infra/page/script/act.js", import.meta.url), "utf8");

// [page, our steps, playwright's locator, difference (or null)]
const rows = [
  ["locators.html", [{ by: "role", value: "button" }], (p) => p.getByRole("button"), null],
  ["locators.html", [{ by: "role", value: "button", name: "Book" }], (p) => p.getByRole("button", { name: "Book" }), null],
  ["locators.html", [{ by: "role", value: "button", name: "Book", exact: true }], (p) => p.getByRole("button", { name: "Book", exact: true }), null],
  ["locators.html", [{ by: "role", value: "link" }], (p) => p.getByRole("link"), null],
  ["locators.html", [{ by: "role", value: "textbox" }], (p) => p.getByRole("textbox"), null],
  // A role step leaves out only what is hidden from readers by
  // aria-hidden; playwright also leaves out elements that are not rendered
  // (the heading of the card under display: none).
  ["locators.html", [{ by: "role", value: "heading" }], (p) => p.getByRole("heading"),
    { ours: 3, theirs: 2, why: "ours keeps the heading under display: none, playwright leaves it out" }],
  ["locators.html", [{ by: "role", value: "heading" }, { by: "visible" }], (p) => p.getByRole("heading"), null],
  ["locators.html", [{ by: "role", value: "checkbox" }], (p) => p.getByRole("checkbox"), null],
  ["locators.html", [{ by: "role", value: "combobox" }], (p) => p.getByRole("combobox"), null],
  ["locators.html", [{ by: "role", value: "region", name: "Booking" }, { by: "role", value: "button" }],
    (p) => p.getByRole("region", { name: "Booking" }).getByRole("button"), null],
  ["locators.html", [{ by: "role", value: "button", name: "In the shadow" }], (p) => p.getByRole("button", { name: "In the shadow" }), null],
  ["locators.html", [{ by: "text", value: "Save" }], (p) => p.getByText("Save"), null],
  ["locators.html", [{ by: "text", value: "Save", exact: true }], (p) => p.getByText("Save", { exact: true }), null],
  ["locators.html", [{ by: "text", value: "Hello" }], (p) => p.getByText("Hello"), null],
  ["locators.html", [{ by: "label", value: "Your name" }], (p) => p.getByLabel("Your name"), null],
  ["locators.html", [{ by: "label", value: "E-mail" }], (p) => p.getByLabel("E-mail"), null],
  ["locators.html", [{ by: "label", value: "Quantity" }], (p) => p.getByLabel("Quantity"), null],
  ["locators.html", [{ by: "label", value: "Search the shop" }], (p) => p.getByLabel("Search the shop"), null],
  ["locators.html", [{ by: "placeholder", value: "first and" }], (p) => p.getByPlaceholder("first and"), null],
  ["locators.html", [{ by: "alt", value: "logo" }], (p) => p.getByAltText("logo"), null],
  ["locators.html", [{ by: "title", value: "Full name" }], (p) => p.getByTitle("Full name"), null],
  ["locators.html", [{ by: "title", value: "book" }], (p) => p.getByTitle("book"), null],
  ["locators.html", [{ by: "test_id", value: "greeting" }], (p) => p.getByTestId("greeting"), null],
  ["locators.html", [{ by: "css", value: "div.card" }, { by: "has_text", value: "Gold" }],
    (p) => p.locator("div.card").filter({ hasText: "Gold" }), null],
  ["locators.html", [{ by: "css", value: "div.card" }, { by: "has_not_text", value: "Gold" }],
    (p) => p.locator("div.card").filter({ hasNotText: "Gold" }), null],
  ["locators.html", [{ by: "css", value: "div.card" }, { by: "visible" }],
    (p) => p.locator("div.card").filter({ visible: true }), null],
  ["locators.html", [{ by: "css", value: "div.card" }, { by: "nth", n: -1 }], (p) => p.locator("div.card").nth(-1), null],
  ["locators.html", [{ by: "css", value: "div.card >> text=Price >> nth=1" }], (p) => p.locator("div.card >> text=Price >> nth=1"), null],
  ["locators.html", [{ by: "css", value: "button" }], (p) => p.locator("button"), null],
  ["frames.html", [{ by: "frame", value: "#same" }, { by: "role", value: "button" }],
    (p) => p.frameLocator("#same").getByRole("button"), null],
  ["many.html", [{ by: "role", value: "button" }, { by: "nth", n: 3 }], (p) => p.getByRole("button").nth(3), null],
];

const ours = async (page, locator, action, extra = {}) =>
  page.evaluate(`(${script})(${JSON.stringify({ do: action, locator, value: null, state: null, timeout: 0, ...extra })})`);

async function ourIds(page, locator) {
  const count = (await ours(page, locator, "count")).value;
  const ids = [];
  for (let i = 0; i < count; ++i) {
    const got = await ours(page, [...locator, { by: "nth", n: i }], "get_attribute", { value: "data-id" });
    ids.push(got.ok ? got.value : `(${got.error})`);
  }
  return ids;
}

async function theirIds(page, locator) {
  const count = await locator.count();
  const ids = [];
  for (let i = 0; i < count; ++i) ids.push(await locator.nth(i).getAttribute("data-id", { timeout: 2000 }));
  return ids;
}

const browser = await chromium.connectOverCDP(endpoint);
const context = browser.contexts()[0] ?? (await browser.newContext());
const page = await context.newPage();
let failures = 0;
let opened = "";
for (const [file, steps, build, difference] of rows) {
  if (opened !== file) {
    await page.goto(`${base}/${file}?port=${otherPort}`, { waitUntil: "load" });
    opened = file;
  }
  const mine = await ourIds(page, steps);
  const theirs = await theirIds(page, build(page));
  const label = `${file} ${JSON.stringify(steps)}`;
  if (difference) {
    const ok = mine.length === difference.ours && theirs.length === difference.theirs;
    console.log(`${ok ? "differs as stated" : "FAIL"}: ${label}: ours ${JSON.stringify(mine)}, playwright ${JSON.stringify(theirs)}: ${difference.why}`);
    if (!ok) ++failures;
  } else if (JSON.stringify(mine) !== JSON.stringify(theirs)) {
    console.log(`FAIL: ${label}: ours ${JSON.stringify(mine)}, playwright ${JSON.stringify(theirs)}`);
    ++failures;
  }
}
await page.close();
await browser.close();
console.log(failures === 0 ? `all ${rows.length} rows agree` : `${failures} rows disagree`);
process.exit(failures === 0 ? 0 : 1);
