// Drag regions: an element of the class `drag-region` moves the window when
// the person drags it. Inside the desktop shell a press of the primary
// button at a point of one (whatever lies over it there, as the web view
// takes a region's area: the main window's title strip lies under the
// screen's padding) calls `start`, which asks the shell to move the window
// with the pointer until the button is released. Other buttons, presses
// elsewhere and presses on a control start nothing. Outside the shell the
// class is a style only: nothing installs this.

/** What a press on a region's control does: the control's own work, never a drag. */
const kControls = "a[href], button, input, select, textarea, summary, label, [contenteditable=''], " +
  "[contenteditable='true'], [role='button'], [role='link'], [tabindex]:not([tabindex='-1'])";

export function installDragRegions(start: () => void, doc: Document = document): () => void {
  const press = (event: MouseEvent) => {
    if (event.button !== 0 || event.defaultPrevented) return;
    const target = event.target instanceof Element ? event.target : null;
    if (!target || target.closest(kControls)) return;
    const here = doc.elementsFromPoint(event.clientX, event.clientY);
    if (!here.some((element) => element.closest(".drag-region"))) return;
    start();
  };
  doc.addEventListener("mousedown", press);
  return () => doc.removeEventListener("mousedown", press);
}
