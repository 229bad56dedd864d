// The needs-a-connection card's grouping and the keys each group asks.
import { describe, expect, it } from "vitest";
import { askedKeys, groupsOf } from "../connection_card";
import { kList } from "./fixture";

describe("needs a connection", () => {
  it("groups the asked items by organisation id, in the order they come", () => {
    const groups = groupsOf({ kind: "needsConnection", connection: "mailco/mail", org: "MailCo", title: "Mail", permissions: [
      { connection: "mailco/mail", org: "MailCo", title: "Mail", permission: "send" },
      { connection: "chat/chat", org: "Chatter", title: "Chatter" },
      { connection: "mailco/cal", org: "MailCo", title: "Calendar", permission: "see" },
    ] });
    expect(groups.map((g) => [g.org, g.name, g.items.map((i) => i.connection)])).toEqual([
      ["mailco", "MailCo", ["mailco/mail", "mailco/cal"]], ["chat", "Chatter", ["chat/chat"]]]);
    expect(askedKeys(groups[0]!, kList)).toEqual(["mail.send", "cal.see"]);
    // An item without a permission asks every key of its connection.
    expect(askedKeys(groups[1]!, kList)).toEqual(["chat.send"]);
  });

  it("the output itself is the one item without a list", () => {
    const groups = groupsOf({ kind: "needsConnection", connection: "mailco/mail", org: "MailCo", title: "Mail" });
    expect(groups).toEqual([{ org: "mailco", name: "MailCo", items: [{ connection: "mailco/mail", org: "MailCo", title: "Mail" }] }]);
    expect(askedKeys(groups[0]!, kList)).toEqual(["mail.read", "mail.send", "mail.delete"]);
    expect(askedKeys(groups[0]!, undefined)).toEqual([]);
  });
});
