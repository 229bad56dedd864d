// Inside the desktop shell, addresses that leave the page open in the
// person's browser: link clicks to another host, and every new window.
import { openLink } from "../../bridge";

export function installLinkHandling(doc: Document = document, win: Window = window): () => void {
  const click = (event: MouseEvent) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const target = event.target instanceof Element ? event.target : null;
    const link = target?.closest("a[href]") as HTMLAnchorElement | null;
    if (!link || link.hasAttribute("download")) return;
    let address: URL;
    try {
      address = new URL(link.getAttribute("href")!, doc.baseURI);
    } catch {
      return;
    }
    const here = new URL(doc.baseURI);
    if (address.protocol === here.protocol && address.host === here.host) return;
    event.preventDefault();
    openLink(address.href).catch(() => {});
  };
  doc.addEventListener("click", click, true);
  const original = win.open;
  win.open = ((url?: string | URL) => {
    if (url !== undefined && url !== "") {
      try {
        openLink(new URL(String(url), doc.baseURI).href).catch(() => {});
      } catch {
        // An address that does not resolve opens nothing.
      }
    }
    return null;
  }) as typeof win.open;
  return () => {
    doc.removeEventListener("click", click, true);
    win.open = original;
  };
}
