// The edit form: opened values in their order, a card's missing fields, and
// where each missing field of the kind goes in.
import { describe, expect, it } from "vitest";
import { formOf, missingFields } from "../edit";
import type { PageItem } from "../item_page";

const item = (kind: string, fields: string[]): PageItem => ({ id: "vi_x", kind, name: "Thing", fields, payload: "vi1.x" });

describe("the edit form", () => {
  it("puts the shown fields first, then the other opened ones", () => {
    const form = formOf(item("sign-in", ["password", "username"]), { username: "ann", pin: "12", password: "pw" });
    expect(form.fields.map((e) => [e.field, e.label, e.value])).toEqual([
      ["password", "Password", "pw"], ["username", "Username or email", "ann"], ["pin", "Pin", "12"]]);
    expect(form.name).toBe("Thing");
  });

  it("gives a card all its fields in the kind's order", () => {
    const form = formOf(item("card", ["number"]), { name: "Ann", number: "4242" });
    expect(form.fields.map((e) => [e.field, e.value])).toEqual([["number", "4242"], ["expiry", ""], ["cvc", ""], ["name", "Ann"]]);
  });

  it("offers each missing field of the kind before the first present field that comes later", () => {
    const form = formOf(item("sign-in", ["password"]), { password: "pw", site: "x.com" });
    expect(missingFields(form)).toEqual([{ field: "username", before: 0 }, { field: "totp", before: 2 }]);
    expect(missingFields(formOf(item("secret", []), { pin: "1" }))).toEqual([]);
  });
});
