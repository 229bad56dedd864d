// The bridge on a page of its own: the tests call its exports through
// globalThis.__bridge__ and mount a listening component to remove it early.
import { createRoot, type Root } from "react-dom/client";
import * as bridge from "../../bridge";

const heard: unknown[] = [];

function Listening() {
  bridge.useListen("changed", (payload) => heard.push(payload));
  return <p>listening</p>;
}

let root: Root | null = null;

Object.assign(globalThis, {
  __bridge__: bridge,
  __listening__: {
    heard,
    mount: () => {
      root = createRoot(document.getElementById("root")!);
      root.render(<Listening />);
    },
    unmount: () => root?.unmount(),
  },
});
