// A reply on a page of its own: the page tests and the frame benchmark set its
// text through globalThis.__reply__ and read what the reveal shows; the parse
// benchmark times the parse alone through it.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import "../../kit/styles.css";
import { forgetParsed, replyPieces } from "../../main/replies/markdown";
import { Reply } from "../../main/replies/reply";

function Probe() {
  const [reply, setReply] = useState({ text: "", streaming: false });
  Object.assign(globalThis, { __reply__: { set: (text: string, streaming: boolean) => setReply({ text, streaming }),
    // The benchmark's parse on its own: milliseconds for one cold-cache parse and split.
    parse: (text: string) => {
      forgetParsed();
      const started = performance.now();
      replyPieces(text);
      return performance.now() - started;
    } } });
  return <main className="p-[16px]" data-testid="reply"><Reply text={reply.text} streaming={reply.streaming} /></main>;
}

createRoot(document.getElementById("root")!).render(<Probe />);
