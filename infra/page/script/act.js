// The in-page action script: finds the one element an action is on, waits
// until it is ready, and answers where to press it. Called with one
// operation {do, locator, value, state, timeout}; answers {ok: true, ...}
// or {ok: false, error}. Throws for an unknown step kind and whenever the
// page refuses a selector, an XPath expression or a regular expression.
// The pressing itself is done afterwards with the browser's own input.
async (op) => {
  const timeout = typeof op.timeout === "number" ? op.timeout : 10000;
  const deadline = Date.now() + timeout;
  const action = String(op.do);
  const steps = Array.isArray(op.locator) ? op.locator : null;

  const SKIPPED = new Set(["SCRIPT", "STYLE", "NOSCRIPT", "TEMPLATE", "HEAD", "META", "LINK", "TITLE"]);
  const NAMED_BY_WORDS = new Set([
    "button", "link", "heading", "cell", "columnheader", "rowheader", "row", "option", "tab", "menuitem",
    "menuitemcheckbox", "menuitemradio", "checkbox", "radio", "switch", "treeitem", "tooltip", "listitem",
    "gridcell",
  ]);
  const SIMPLE_ROLES = {
    button: "button", summary: "button", textarea: "textbox", option: "option",
    h1: "heading", h2: "heading", h3: "heading", h4: "heading", h5: "heading", h6: "heading",
    ul: "list", ol: "list", menu: "list", li: "listitem", nav: "navigation", main: "main",
    header: "banner", footer: "contentinfo", aside: "complementary", form: "form", dialog: "dialog",
    table: "table", tr: "row", td: "cell", th: "columnheader", article: "article",
    fieldset: "group", details: "group", progress: "progressbar", hr: "separator",
  };

  // Frames whose documents the script may not read, by address.
  const foreign = [];
  const noteForeign = (frame) => {
    const address = frame.getAttribute("src") ? frame.src : "";
    if (address && !foreign.includes(address)) foreign.push(address);
  };

  const norm = (v) => String(v ?? "").replace(/\s+/g, " ").trim();
  const isElement = (n) => n != null && n.nodeType === 1;
  const tagOf = (el) => String(el.tagName).toLowerCase();
  const textOf = (el) => el.textContent ?? "";
  const renderedText = (el) => (typeof el.innerText === "string" ? el.innerText : textOf(el));

  // Every element under a root in document order, an element's open shadow
  // root right after it, skipping the elements that never show words.
  const walk = (root, out = []) => {
    for (const el of root.children ?? []) {
      if (SKIPPED.has(String(el.tagName).toUpperCase())) continue;
      out.push(el);
      if (el.shadowRoot) walk(el.shadowRoot, out);
      walk(el, out);
    }
    return out;
  };
  const shadowRootsUnder = (root) => walk(root).filter((el) => el.shadowRoot).map((el) => el.shadowRoot);

  const matcher = (text, exact, regex, flags) => {
    if (regex) {
      const pattern = new RegExp(String(text ?? ""), String(flags ?? ""));
      return (s) => {
        pattern.lastIndex = 0;
        return pattern.test(norm(s));
      };
    }
    const wanted = norm(text);
    if (exact) return (s) => norm(s) === wanted;
    const lowered = wanted.toLowerCase();
    return (s) => norm(s).toLowerCase().includes(lowered);
  };
  const stepMatcher = (step, text) => matcher(text, step.exact === true, step.regex === true, step.flags);

  const roleOf = (el) => {
    const given = norm(el.getAttribute("role")).split(" ")[0];
    if (given) return given;
    const tag = tagOf(el);
    if (tag === "a" || tag === "area") return el.hasAttribute("href") ? "link" : "";
    if (tag === "input") {
      const type = String(el.type || "text").toLowerCase();
      if (["button", "submit", "reset", "image"].includes(type)) return "button";
      if (type === "checkbox") return "checkbox";
      if (type === "radio") return "radio";
      if (type === "range") return "slider";
      if (type === "number") return "spinbutton";
      if (type === "hidden") return "";
      if (type === "search") return el.hasAttribute("list") ? "combobox" : "searchbox";
      return el.hasAttribute("list") ? "combobox" : "textbox";
    }
    if (tag === "select") return el.multiple || el.size > 1 ? "listbox" : "combobox";
    if (tag === "img") return el.getAttribute("alt") === "" ? "presentation" : "img";
    if (tag === "section") {
      return el.hasAttribute("aria-label") || el.hasAttribute("aria-labelledby") ? "region" : "";
    }
    return SIMPLE_ROLES[tag] ?? "";
  };

  const labelledByText = (el) => {
    const ids = norm(el.getAttribute("aria-labelledby"));
    if (!ids) return "";
    const doc = el.ownerDocument;
    return norm(ids.split(" ").map((id) => {
      const target = doc.getElementById(id);
      return target ? textOf(target) : "";
    }).join(" "));
  };
  const labelsText = (el) => (el.labels ? norm(Array.from(el.labels, (l) => textOf(l)).join(" ")) : "");

  const accessibleName = (el) => {
    const tag = tagOf(el);
    const type = tag === "input" ? String(el.type || "text").toLowerCase() : "";
    const rules = [
      () => labelledByText(el),
      () => norm(el.getAttribute("aria-label")),
      () => (tag === "input" && ["button", "submit", "reset"].includes(type) ? norm(el.value) || norm(el.title) : ""),
      () => (tag === "input" && type === "image" ? norm(el.getAttribute("alt")) : ""),
      () => (["input", "textarea", "select"].includes(tag)
        ? labelsText(el) || norm(el.getAttribute("title")) || norm(el.getAttribute("placeholder"))
        : ""),
      () => (tag === "img" || tag === "area" ? norm(el.getAttribute("alt")) || norm(el.getAttribute("title")) : ""),
      () => (NAMED_BY_WORDS.has(roleOf(el)) ? norm(textOf(el)) || norm(el.getAttribute("title")) : ""),
      () => norm(el.getAttribute("title")),
    ];
    for (const rule of rules) {
      const name = rule();
      if (name) return name;
    }
    return "";
  };

  // At most `units` UTF-16 units of `text`, never half of a surrogate
  // pair: a lone half is not text, and the reply that carried it would not
  // be read.
  const cutUnits = (text, units) => {
    const cut = text.slice(0, units);
    return /[\uD800-\uDBFF]$/.test(cut) ? cut.slice(0, -1) : cut;
  };

  const shown = (el) => {
    const tag = tagOf(el);
    const role = roleOf(el);
    const words = accessibleName(el) || norm(textOf(el));
    return "<" + tag + (role && role !== tag ? " role=" + role : "") + ">" +
      (words ? " \"" + cutUnits(words, 60) + "\"" : "");
  };

  const visible = (el) => {
    if (!isElement(el) || !el.isConnected) return false;
    const box = el.getBoundingClientRect();
    if (!(box.width > 0 && box.height > 0)) return false;
    const style = el.ownerDocument.defaultView.getComputedStyle(el);
    return style.visibility !== "hidden" && style.display !== "none";
  };
  const enabled = (el) =>
    !el.disabled && !el.closest("fieldset[disabled]") && el.getAttribute("aria-disabled") !== "true";
  const editable = (el) =>
    el.isContentEditable || ((el.tagName === "INPUT" || el.tagName === "TEXTAREA") && !el.readOnly);
  const checked = (el) => ("checked" in el ? el.checked === true : el.getAttribute("aria-checked") === "true");
  const hiddenFromReaders = (el) => {
    for (let n = el; n; n = n.parentElement ?? n.getRootNode().host ?? null) {
      if (n.getAttribute && n.getAttribute("aria-hidden") === "true") return true;
    }
    return false;
  };

  // ---- Steps --------------------------------------------------------------

  const splitCss = (value) => String(value ?? "").split(/\s*>>\s*/).map((part) => {
    let m;
    if ((m = /^text=(.*)$/s.exec(part))) {
      const q = /^(["'])(.*)\1$/s.exec(m[1]);
      return q ? { by: "text", value: q[2], exact: true } : { by: "text", value: m[1] };
    }
    if ((m = /^xpath=(.*)$/s.exec(part))) return { by: "xpath", value: m[1] };
    if (part.startsWith("//")) return { by: "xpath", value: part };
    if ((m = /^nth=(.*)$/s.exec(part))) return { by: "nth", n: Number(m[1]) };
    if (part === "internal:visible" || part === "visible=true") return { by: "visible" };
    return { by: "plain_css", value: part.replace(/^css=/, "") };
  });

  const plainCss = (scope, selector) => {
    const filters = [];
    let rest = selector.replace(/:has-text\((["'])(.*?)\1\)/g, (_, __, text) => {
      const wanted = norm(text).toLowerCase();
      filters.push((el) => norm(textOf(el)).toLowerCase().includes(wanted));
      return "";
    });
    rest = rest.replace(/:text-is\((["'])(.*?)\1\)/g, (_, __, text) => {
      const wanted = norm(text);
      filters.push((el) => norm(textOf(el)) === wanted);
      return "";
    });
    rest = rest.replace(/:visible(?![\w-])/g, () => {
      filters.push(visible);
      return "";
    });
    rest = rest.trim() || "*";
    const found = [...scope.querySelectorAll(rest)];
    for (const shadow of shadowRootsUnder(scope)) found.push(...shadow.querySelectorAll(rest));
    return found.filter((el) => filters.every((keep) => keep(el)));
  };

  const xpath = (scope, expression) => {
    const doc = scope.nodeType === 9 ? scope : scope.ownerDocument;
    const snapshot = doc.evaluate(expression, scope, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
    const out = [];
    for (let i = 0; i < snapshot.snapshotLength; ++i) {
      const node = snapshot.snapshotItem(i);
      if (isElement(node)) out.push(node);
    }
    return out;
  };

  const byText = (scope, step) => {
    const match = stepMatcher(step, step.value);
    const all = walk(scope);
    const matched = new Set(all.filter((el) => match(textOf(el))));
    const childrenOf = (el) => [...el.children, ...(el.shadowRoot ? el.shadowRoot.children : [])];
    return all.filter((el) => matched.has(el) && !childrenOf(el).some((child) => matched.has(child)));
  };

  const byRole = (scope, step) => {
    const wanted = String(step.value ?? "");
    const hasName = step.name != null;
    const match = hasName ? stepMatcher(step, step.name) : null;
    return walk(scope).filter((el) =>
      roleOf(el) === wanted && !hiddenFromReaders(el) && (!hasName || match(accessibleName(el))));
  };

  const byLabel = (scope, step) => {
    const match = stepMatcher(step, step.value);
    const all = walk(scope);
    const kept = new Set();
    for (const el of all) {
      const labelable = el.labels instanceof NodeList;
      if (!labelable && !el.hasAttribute("aria-label") && !el.hasAttribute("aria-labelledby")) continue;
      const text = labelledByText(el) || norm(el.getAttribute("aria-label")) || labelsText(el);
      if (match(text)) kept.add(el);
    }
    for (const el of all) {
      if (el.tagName === "LABEL" && el.control && match(textOf(el))) kept.add(el.control);
    }
    const ordered = all.filter((el) => kept.has(el));
    for (const el of kept) if (!ordered.includes(el)) ordered.push(el);
    return ordered;
  };

  const byAttribute = (attribute) => (scope, step) => {
    const match = stepMatcher(step, step.value);
    return walk(scope).filter((el) => el.hasAttribute(attribute) && match(el.getAttribute(attribute)));
  };

  const byTestId = (scope, step) =>
    walk(scope).filter((el) => el.getAttribute("data-testid") === String(step.value ?? ""));

  const byFrame = (scope, step) => {
    const out = [];
    for (const frame of plainCss(scope, String(step.value ?? ""))) {
      if (frame.tagName !== "IFRAME" && frame.tagName !== "FRAME") continue;
      let doc = null;
      try {
        doc = frame.contentDocument;
      } catch (_) {
        doc = null;
      }
      if (doc) out.push(doc);
      else noteForeign(frame);
    }
    return out;
  };

  const SEARCHES = {
    plain_css: (scope, step) => plainCss(scope, String(step.value ?? "")),
    xpath: (scope, step) => xpath(scope, String(step.value ?? "")),
    text: byText,
    role: byRole,
    label: byLabel,
    placeholder: byAttribute("placeholder"),
    alt: byAttribute("alt"),
    title: byAttribute("title"),
    test_id: byTestId,
    frame: byFrame,
  };

  const applyStep = (scopes, step) => {
    const kind = String(step.by);
    if (kind === "css") {
      return splitCss(step.value).reduce(applyStep, scopes);
    }
    const search = Object.hasOwn(SEARCHES, kind) ? SEARCHES[kind] : null;
    if (search) {
      const joined = [];
      const seen = new Set();
      for (const scope of scopes) {
        for (const found of search(scope, step)) {
          if (!seen.has(found)) {
            seen.add(found);
            joined.push(found);
          }
        }
      }
      return joined;
    }
    if (kind === "has_text" || kind === "has_not_text") {
      const match = stepMatcher(step, step.value);
      const want = kind === "has_text";
      return scopes.filter((scope) => match(scope.textContent ?? "") === want);
    }
    if (kind === "visible") return scopes.filter((scope) => visible(scope));
    if (kind === "nth") {
      if (typeof step.n !== "number" || !Number.isInteger(step.n)) return [];
      const at = step.n < 0 ? scopes.length + step.n : step.n;
      return at >= 0 && at < scopes.length ? [scopes[at]] : [];
    }
    throw new Error("no such locator step: " + kind);
  };

  const resolve = () => (steps ? steps.reduce(applyStep, [document]).filter(isElement) : []);

  // ---- Waiting --------------------------------------------------------------

  const pause = (ms) => new Promise((done) => setTimeout(done, ms));
  // Tries `test` (answering {done, answer}) until it is done or the
  // deadline passes; the last try's answer stands.
  const until = async (test) => {
    for (;;) {
      const tried = test();
      if (tried.done) return tried.answer;
      const left = deadline - Date.now();
      if (left <= 0) return tried.answer;
      await pause(Math.min(100, left));
    }
  };

  const foreignSentence = () => {
    for (const frame of document.querySelectorAll("iframe, frame")) {
      let readable = false;
      try {
        readable = frame.contentDocument != null;
      } catch (_) {
        readable = false;
      }
      if (!readable) noteForeign(frame);
    }
    const listed = foreign.slice(0, 5);
    return listed.length === 0 ? "" :
      " The page has frames from other sites, which a locator can't see into; page.goto one of them to work it: " +
      listed.join(", ");
  };

  const fail = (error) => ({ ok: false, error });

  const several = (found) => {
    const lines = found.slice(0, 6).map((el, i) => "  " + (i + 1) + ") " + shown(el));
    if (found.length > 6) lines.push("  \u2026");
    return fail(found.length + " elements match, and " + action + " is on one:\n" + lines.join("\n") +
      "\nSay which: .first, .nth(i), or a narrower locator.");
  };

  // The one element the action is on, once `notReady` (a reason or "")
  // holds no more; or the failure answer.
  const theOne = async (notReady = () => "") => {
    let element = null;
    const answer = await until(() => {
      const found = resolve();
      if (found.length > 1) return { done: true, answer: several(found) };
      if (found.length === 0) return { done: false, answer: fail("nothing matched in " + timeout + "ms." + foreignSentence()) };
      const reason = notReady(found[0]);
      if (reason) return { done: false, answer: fail(shown(found[0]) + " " + reason + " after " + timeout + "ms") };
      element = found[0];
      return { done: true, answer: null };
    });
    return element ? { element } : { failed: answer };
  };

  const scrollIntoView = (el) => el.scrollIntoView({ block: "center", inline: "center", behavior: "instant" });

  // Where to press the element in the top page's viewport, or the element
  // covering it.
  const pressPoint = (el) => {
    scrollIntoView(el);
    const box = el.getBoundingClientRect();
    let x = box.left + box.width / 2;
    let y = box.top + box.height / 2;
    const root = el.getRootNode();
    const hit = typeof root.elementFromPoint === "function" ? root.elementFromPoint(x, y) : null;
    if (hit && hit !== el && !el.contains(hit) && !hit.contains(el)) return { cover: hit };
    for (let view = el.ownerDocument.defaultView; view && view !== window.top && view.frameElement;
      view = view.parent) {
      const frame = view.frameElement;
      const frameBox = frame.getBoundingClientRect();
      x += frameBox.left + frame.clientLeft;
      y += frameBox.top + frame.clientTop;
    }
    return { at: [Math.round(x), Math.round(y)] };
  };

  const pointerReady = (el) => {
    if (!visible(el)) return "isn't visible";
    if (!enabled(el)) return "is disabled";
    const point = pressPoint(el);
    return point.cover ? "is covered by " + shown(point.cover) : "";
  };

  // ---- Operations -------------------------------------------------------------

  const one = async (notReady, answer) => {
    const got = await theOne(notReady);
    return got.failed ? got.failed : answer(got.element);
  };

  switch (action) {
    case "count":
      return { ok: true, value: resolve().length };
    case "all_inner_texts":
      return { ok: true, value: resolve().map(renderedText) };
    case "is_visible": {
      const found = resolve();
      return { ok: true, value: found.length > 0 && visible(found[0]) };
    }
    case "wait_for": {
      const state = op.state == null ? "visible" : String(op.state);
      const holds = () => {
        const found = resolve();
        if (state === "attached") return found.length > 0;
        if (state === "detached") return found.length === 0;
        if (state === "hidden") return !found.some(visible);
        return found.some(visible);
      };
      return until(() => holds() ? { done: true, answer: { ok: true } } : {
        done: false,
        answer: fail("it wasn't " + state + " after " + timeout + "ms." + (
          ["attached", "detached", "hidden"].includes(state) ? "" : foreignSentence())),
      });
    }
    case "inner_text":
      return one(undefined, (el) => ({ ok: true, value: renderedText(el) }));
    case "text_content":
      return one(undefined, (el) => ({ ok: true, value: el.textContent }));
    case "input_value":
      return one(undefined, (el) => "value" in el ? { ok: true, value: el.value } :
        fail(shown(el) + " isn't an input, a textarea or a select"));
    case "get_attribute":
      return one(undefined, (el) => ({ ok: true, value: el.getAttribute(String(op.value ?? "")) }));
    case "is_checked":
      return one(undefined, (el) => ({ ok: true, value: checked(el) }));
    case "scroll_into_view":
      return one((el) => (el.isConnected ? "" : "isn't on the page"), (el) => {
        scrollIntoView(el);
        return { ok: true };
      });
    case "click":
    case "dblclick":
    case "hover":
      return one(pointerReady, (el) => ({ ok: true, at: pressPoint(el).at ?? null }));
    case "check":
    case "uncheck": {
      const wanted = action === "check";
      return one((el) => (checked(el) === wanted ? "" : pointerReady(el)), (el) =>
        ({ ok: true, at: checked(el) === wanted ? null : pressPoint(el).at ?? null }));
    }
    case "fill":
    case "press":
      return one((el) => {
        if (!visible(el)) return "isn't visible";
        if (!enabled(el)) return "is disabled";
        if (action === "fill" && !editable(el)) return "can't be typed in";
        return "";
      }, (el) => {
        scrollIntoView(el);
        el.focus();
        if (action === "fill") {
          if (el.isContentEditable) {
            const range = el.ownerDocument.createRange();
            range.selectNodeContents(el);
            const selection = el.ownerDocument.defaultView.getSelection();
            selection.removeAllRanges();
            selection.addRange(range);
          } else if (typeof el.select === "function") {
            el.select();
          }
        }
        return { ok: true };
      });
    case "select_option":
      return one((el) => {
        if (el.tagName !== "SELECT") return "isn't a select";
        if (!enabled(el)) return "is disabled";
        return "";
      }, (el) => {
        const wanted = String(op.value ?? "");
        const options = [...el.options];
        const lowered = norm(wanted).toLowerCase();
        const chosen = options.find((o) => o.value === wanted) ??
          options.find((o) => norm(o.label) === norm(wanted)) ??
          options.find((o) => norm(o.label).toLowerCase().includes(lowered));
        if (!chosen) {
          return fail(shown(el) + " has no option \"" + wanted + "\": its options are " +
            options.slice(0, 20).map((o) => "\"" + norm(o.label) + "\"").join(", "));
        }
        el.value = chosen.value;
        el.dispatchEvent(new Event("input", { bubbles: true }));
        el.dispatchEvent(new Event("change", { bubbles: true }));
        return { ok: true, value: [chosen.value] };
      });
    case "screenshot":
      if (!steps) return { ok: true };
      return one((el) => (visible(el) ? "" : "isn't visible"), (el) => {
        scrollIntoView(el);
        const box = el.getBoundingClientRect();
        return { ok: true, rect: { x: box.left + window.scrollX, y: box.top + window.scrollY, w: box.width, h: box.height } };
      });
    default:
      return fail("no such action: " + action);
  }
}
