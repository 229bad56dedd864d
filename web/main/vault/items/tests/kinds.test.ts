// Item kinds and fields, card brands and input formatting, faces, and the
// form check before saving.
import { describe, expect, it } from "vitest";
import { kDigits } from "../../totp";
import {
  brandOf, cardName, checkForm, faceOf, fieldLabel, fieldNameOf, formatCardNumber, formatCvc, formatExpiry, isSecretField, kFillOne,
  kGiveName, kindOf, kNameEachField, newForm, shownFields, twoFields, type ItemForm,
} from "../kinds";

describe("kinds and fields", () => {
  it("labels fields, known and free", () => {
    expect(["username", "totp", "rp_id", "user_handle", "pin_code", "x"].map(fieldLabel))
      .toEqual(["Username or email", "Verification code", "Site", "User handle", "Pin code", "X"]);
    expect([kindOf("card"), kindOf("wifi"), kindOf(undefined)]).toEqual(["card", "secret", "secret"]);
  });

  it("makes field names from labels", () => {
    const cases: [string, string | null][] = [
      ["PIN", "pin"], ["  Door code #2 ", "door_code_2"], ["2nd key", "nd_key"], ["123", null], ["", null], ["__", null],
      ["Ünïcode pass", "n_code_pass"], ["a".repeat(23) + " b", "a".repeat(23)], ["a".repeat(24) + "bc", "a".repeat(24)],
    ];
    for (const [label, name] of cases) expect(fieldNameOf(label), label).toBe(name);
  });

  it("tells secret fields and shown fields", () => {
    expect(isSecretField("sign-in", "password")).toBe(true);
    expect(isSecretField("sign-in", "username")).toBe(false);
    expect(isSecretField("card", "cvc")).toBe(true);
    expect(isSecretField("card", "number")).toBe(false);
    expect(isSecretField("secret", "note")).toBe(true);
    expect(isSecretField("passkey", "rp_id")).toBe(true);
    expect(shownFields({ kind: "sign-in", fields: [] })).toEqual(["username", "password"]);
    expect(shownFields({ kind: "card" })).toEqual([]);
    expect(shownFields({ kind: "card", fields: ["number"] })).toEqual(["number"]);
  });

  it("starts forms with their kind's fields", () => {
    expect(newForm("card").fields.map((f) => [f.field, f.label])).toEqual([
      ["number", "Card number"], ["expiry", "Expiry (MM/YY)"], ["cvc", "Security code"], ["name", "Name on card"]]);
    expect(newForm("secret").fields).toEqual([{ label: "", value: "" }]);
  });
});

describe("cards", () => {
  it("tells brands from the number", () => {
    const cases: [string, string | null][] = [
      ["4", "Visa"], ["4111 1111 1111 4242", "Visa"], ["51", "Mastercard"], ["5599", "Mastercard"], ["50", null], ["56", null],
      ["2221", "Mastercard"], ["2720 99", "Mastercard"], ["2220", null], ["2721", null], ["222", null], ["34", "American Express"],
      ["3782", "American Express"], ["35", null], ["", null], ["5", null],
    ];
    for (const [number, brand] of cases) expect(brandOf(number), number).toBe(brand);
  });

  it("formats the number and security code as typed", () => {
    expect(formatCardNumber("4111111111114242")).toBe("4111 1111 1111 4242");
    expect(formatCardNumber("41a1-1")).toBe("4111");
    expect(formatCardNumber("41111")).toBe("4111 1");
    expect(formatCardNumber("1".repeat(25))).toBe("1111 1111 1111 1111 111");
    expect(formatCvc("12a345")).toBe("1234");
  });

  it("formats the expiry as typed, backspace passing over the slash", () => {
    const cases: [string, string, string][] = [
      ["1", "", "1"], ["12", "1", "12/"], ["12", "12/", "1"], ["3", "", "03/"], ["0", "", "0"], ["1", "12/", "1"],
      ["12/3", "12/", "12/3"], ["12/", "12/3", "12/"], ["12/345", "12/34", "12/34"], ["1a2", "1", "12/"], ["03", "03/", "0"],
    ];
    for (const [typed, before, shown] of cases) expect(formatExpiry(typed, before), `${before} → ${typed}`).toBe(shown);
  });

  it("names a card and shows its face", () => {
    expect(cardName("4000 0000 0000 4242")).toBe("Visa ending 4242");
    expect(cardName("6011 0000")).toBeNull();
    expect(faceOf("card", { number: "4000000000004242", expiry: "05/27", name: ` ${"N".repeat(90)} ` }))
      .toEqual({ brand: "Visa", last4: "4242", expiry: "05/27", name: "N".repeat(80) });
    expect(faceOf("card", { number: "411" })).toEqual({ brand: "Visa" });
    expect(faceOf("sign-in", { username: " ", password: "x" })).toEqual({});
    expect(faceOf("passkey", { rp_id: "shop.com" }, "ann")).toEqual({ site: "shop.com", username: "ann" });
  });
});

describe("checking a form", () => {
  const form = (kind: ItemForm["kind"], name: string, fields: ItemForm["fields"]): ItemForm => ({ kind, name, fields });

  it("names an unnamed card from its number and keeps its digits", () => {
    expect(checkForm(form("card", "  ", [{ field: "number", label: "Card number", value: "4000 0000 0000 4242" },
      { field: "expiry", label: "Expiry", value: " 05/27 " }, { field: "cvc", label: "Security code", value: " 123" }])))
      .toEqual({ name: "Visa ending 4242", values: { number: "4000000000004242", expiry: "05/27", cvc: " 123" } });
    expect(checkForm(form("card", "", [{ field: "number", label: "Card number", value: "6011" }]))).toEqual({ problem: kGiveName });
  });

  it("keeps secret values as typed, trims the rest and stores codes in their text form", () => {
    expect(checkForm(form("sign-in", " Shop ", [{ field: "username", label: "Username", value: " ann " },
      { field: "password", label: "Password", value: " p w " }, { field: "totp", label: "Code", value: "jbsw y3dp ehpk 3pxp" }])))
      .toEqual({ name: "Shop", values: { username: "ann", password: " p w ",
        totp: "otpauth://totp/?secret=JBSWY3DPEHPK3PXP&algorithm=SHA1&digits=6&period=30" } });
    expect(checkForm(form("secret", "Door", [{ label: " PIN ", value: " 12 " }]))).toEqual({ name: "Door", values: { pin: " 12 " } });
  });

  it("gives each problem", () => {
    const cases: [ItemForm, string][] = [
      [form("sign-in", "", [{ field: "password", label: "Password", value: "x" }]), kGiveName],
      [form("secret", "S", [{ label: "!!", value: "x" }]), kNameEachField],
      [form("secret", "S", [{ label: "Door code", value: "1" }, { label: "door-code", value: "2" }]), twoFields("door-code")],
      [form("sign-in", "S", [{ field: "totp", label: "Code", value: "otpauth://totp/?secret=JBSWY3DPEHPK3PXP&digits=9" }]), kDigits],
      [form("sign-in", "S", [{ field: "username", label: "Username", value: "" }]), kFillOne],
      [form("sign-in", "S", [{ field: "username", label: "Username", value: "   " }]), kFillOne],
    ];
    for (const [f, problem] of cases) expect(checkForm(f)).toEqual({ problem });
    // An empty free field needs no name.
    expect(checkForm(form("secret", "S", [{ label: "", value: "" }, { label: "PIN", value: "1" }]))).toEqual({ name: "S", values: { pin: "1" } });
  });
});
