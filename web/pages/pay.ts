// The payment frame page. It is shown in a sandboxed frame without its own
// origin, so the provider's script that runs here reaches neither the main
// page, its storage nor the bridge. It takes its start from the window that
// framed it and tells that window what became of the payment. When the
// provider had to send the person elsewhere, it sends them back to this page
// with the result on its address: that result is the report.
import "./pay.css";
import { kLoadFailed, kRefused, readStart, type ReportMessage, type StartMessage } from "../main/plan/payment/messages";
import { confirmForm, loadProvider, returnAddress, returnedResult, type ProviderApi, type ProviderForm } from "../main/plan/payment/provider";

const root = document.getElementById("root")!;
let start: StartMessage | null = null;
let run = 0;
let reported = false;

function report(message: ReportMessage) {
  if (message.kind === "paid" || message.kind === "cancelled") {
    if (reported) return;
    reported = true;
  }
  window.parent.postMessage(message, "*");
}

function button(text: string, kind: "pay" | "quiet", onClick: () => void): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = kind;
  b.textContent = text;
  b.addEventListener("click", onClick);
  return b;
}

function showFailed() {
  const line = document.createElement("p");
  line.className = "line";
  line.setAttribute("role", "alert");
  line.textContent = kLoadFailed;
  const row = document.createElement("div");
  row.className = "buttons";
  row.append(button("Not now", "quiet", () => report({ kind: "cancelled" })), button("Try again", "pay", () => begin()));
  root.replaceChildren(line, row);
  report({ kind: "failed" });
}

function begin(first = "") {
  if (!start || reported) return;
  const mine = ++run;
  const s = start;
  const place = document.createElement("div");
  place.id = "form";
  const waiting = document.createElement("div");
  waiting.setAttribute("aria-label", "Loading the payment form");
  waiting.setAttribute("role", "status");
  for (let i = 0; i < 3; ++i) {
    const f = document.createElement("div");
    f.className = "field";
    waiting.append(f);
  }
  const line = document.createElement("p");
  line.className = "line";
  line.setAttribute("role", "alert");
  line.textContent = first;
  const pay = button("Pay", "pay", () => void confirm());
  pay.disabled = true;
  const row = document.createElement("div");
  row.className = "buttons";
  row.append(button("Not now", "quiet", () => report({ kind: "cancelled" })), pay);
  root.replaceChildren(waiting, place, line, row);

  let api: ProviderApi | null = null;
  let form: ProviderForm | null = null;
  const confirm = async () => {
    if (!api || !form || mine !== run) return;
    pay.disabled = true;
    line.textContent = "";
    try {
      const { error } = await confirmForm(api, form, s.secret, returnAddress(location.href));
      if (mine !== run) return;
      if (error === null) {
        report({ kind: "paid" });
        return;
      }
      const message = error.trim() === "" ? kRefused : error;
      line.textContent = message;
      report({ kind: "refused", message });
    } catch {
      line.textContent = kRefused;
      report({ kind: "refused", message: kRefused });
    }
    pay.disabled = false;
  };

  loadProvider(s.key).then((loadedApi) => {
    if (mine !== run) return;
    api = loadedApi;
    form = loadedApi.form({ clientSecret: s.secret, appearance: { scheme: s.scheme, variables: s.tokens }, wallets: "never" });
    form.on("ready", () => {
      if (mine !== run) return;
      waiting.remove();
      pay.disabled = false;
      report({ kind: "ready" });
    });
    form.on("loaderror", () => { if (mine === run) showFailed(); });
    form.mount(place);
  }).catch(() => { if (mine === run) showFailed(); });
}

// Back from the provider's redirect: a payment that went through is reported now; a refused one is said, and
// the form comes anew for another card.
const returned = returnedResult(location.search);
if (returned === "paid") report({ kind: "paid" });
else if (returned === "refused") report({ kind: "refused", message: kRefused });

window.addEventListener("keydown", (event) => {
  if (event.key === "Escape") report({ kind: "cancelled" });
});

window.addEventListener("message", (event) => {
  // Only the window that framed this page starts it.
  if (event.source !== window.parent || window.parent === window) return;
  const message = readStart(event.data);
  if (!message) return;
  start = message;
  document.documentElement.style.colorScheme = message.scheme;
  for (const [name, value] of Object.entries(message.tokens)) document.documentElement.style.setProperty(name, value);
  begin(returned === "refused" ? kRefused : "");
});
