// What the client needs from a session transport to carry a request, and
// the fetch adapter that turns that into the fetch function the batching
// link calls.
import type { ApiAnswer, ApiCall } from "../commands";

export interface RequestCarrier {
  /** One request: inside the shell the `api` command, in a browser a fetch of the page's own origin. */
  call(request: ApiCall): Promise<ApiAnswer>;
}

/** A fetch over the carrier: only the path and query of the address are sent. */
export function carrierFetch(carrier: RequestCarrier) {
  return async (input: string | URL | Request, init?: RequestInit): Promise<Response> => {
    const address = new URL(typeof input === "string" || input instanceof URL ? input : input.url);
    const headers: Record<string, string> = {};
    new Headers(init?.headers).forEach((value, key) => { headers[key.toLowerCase()] = value; });
    const request: ApiCall = { method: init?.method ?? "GET", path: address.pathname + address.search, headers };
    if (typeof init?.body === "string") request.body = init.body;
    if (init?.signal?.aborted) throw new DOMException("Aborted", "AbortError");
    const answer = await carrier.call(request);
    return new Response(answer.status === 204 ? null : answer.body, {
      status: answer.status,
      headers: answer.headers,
    });
  };
}
