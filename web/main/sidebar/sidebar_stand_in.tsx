// Stands in for the sidebar until it is built: the ways to the main routes
// and the shell's foot.
import { useNav } from "../router";
import { useShell } from "../shell/shell";

export function SidebarStandIn() {
  const { go } = useNav();
  const { SidebarFoot, titleBar } = useShell();
  return (
    <nav aria-label="Sidebar" className="w-[240px] flex-none flex flex-col gap-[8px] p-[12px] bg-card"
      style={{ paddingTop: titleBar.height }}>
      <button type="button" className="control button sm tone-inset" onClick={() => go({ name: "chat" })}>Chat</button>
      <button type="button" className="control button sm tone-inset" onClick={() => go({ name: "you" })}>You</button>
      <div className="flex-1" />
      {SidebarFoot ? <SidebarFoot /> : null}
    </nav>
  );
}
