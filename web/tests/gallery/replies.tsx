// A reply on a page of its own: the page tests and the frame benchmark set its
// text through globalThis.__reply__ and read what the reveal shows.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import "../../kit/styles.css";
import { Reply } from "../../main/replies/reply";

function Probe() {
  const [reply, setReply] = useState({ text: "", streaming: false });
  Object.assign(globalThis, { __reply__: { set: (text: string, streaming: boolean) => setReply({ text, streaming }) } });
  return <main className="p-[16px]" data-testid="reply"><Reply text={reply.text} streaming={reply.streaming} /></main>;
}

createRoot(document.getElementById("root")!).render(<Probe />);
