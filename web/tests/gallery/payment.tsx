// The payment dialog on a page of its own: the page tests open it through
// globalThis.__pay__ and read the reports it settled with.
import { createRoot } from "react-dom/client";
import "../../kit/styles.css";
import { applyScheme } from "../../kit";
import { usePaymentDialog } from "../../main/plan/payment/payment_dialog";

const reports: string[] = [];

function Probe() {
  const { dialog, pay } = usePaymentDialog();
  const open = (secret: string) => { void pay("pk_test_1", secret).then((r) => reports.push(r)); };
  Object.assign(globalThis, { __pay__: { open, reports } });
  return (
    <main className="p-[16px]">
      <button type="button" onClick={() => open("pi_secret_1")}>Open the payment</button>
      {dialog}
    </main>
  );
}

applyScheme(new URLSearchParams(location.search).get("scheme") === "light" ? "light" : "dark");
createRoot(document.getElementById("root")!).render(<Probe />);
