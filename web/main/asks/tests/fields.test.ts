import { describe, expect, it } from "vitest";
import { compilePattern, fieldProblem, fieldShape, formProblems, isSecretField, patternBound } from "../fields";
import type { FormField } from "../records";

const input = (over: Partial<FormField>): FormField => ({ element: "input", name: "f", label: "Seats", ...over });

describe("field checks", () => {
  it.each<[string, FormField, string | string[] | undefined, string | null]>([
    ["required text, empty", input({ required: true }), "  ", "is needed"],
    ["optional text, empty", input({}), "", null],
    ["required text", input({ required: true }), "x", null],
    ["maxlength", input({ maxlength: 3 }), "abcd", "is longer than 3 characters"],
    ["maxlength counts characters", input({ maxlength: 2 }), "😀😀", null],
    ["number 0, from 1 to 5", input({ type: "number", required: true, min: 1, max: 5 }), "0", "isn't a number from 1 to 5"],
    ["number 6, from 1 to 5", input({ type: "number", required: true, min: "1", max: "5" }), "6", "isn't a number from 1 to 5"],
    ["number 3, from 1 to 5", input({ type: "number", required: true, min: 1, max: 5 }), "3", null],
    ["number 1, the minimum itself", input({ type: "number", required: true, min: 1, max: 5 }), "1", null],
    ["number 5, the maximum itself", input({ type: "number", required: true, min: 1, max: 5 }), "5", null],
    ["number 1, the minimum given as text", input({ type: "number", min: "1", max: "5" }), "1", null],
    ["number 5, the maximum given as text", input({ type: "number", min: "1", max: "5" }), "5", null],
    ["number 0.5, just under the minimum", input({ type: "number", min: 1, max: 5 }), "0.5", "isn't a number from 1 to 5"],
    ["number 5.25, just over the maximum", input({ type: "number", min: 1, max: 5 }), "5.25", "isn't a number from 1 to 5"],
    ["number 9, no min", input({ type: "number", max: 5 }), "9", "isn't a number from … to 5"],
    ["number -1, no max", input({ type: "number", min: 0 }), "-1", "isn't a number from 0 to …"],
    ["not a number", input({ type: "number", required: true, min: 1, max: 5 }), "abc", "isn't a number"],
    ["infinite", input({ type: "number" }), "Infinity", "isn't a number"],
    ["a bound that isn't one is no bound", input({ type: "number", min: "abc" }), "-9", null],
    ["required number, blank", input({ type: "number", required: true }), "", "is needed"],
    ["pattern", input({ pattern: "[0-9]{3}" }), "12a", "doesn't match the format asked for"],
    ["pattern, whole value", input({ pattern: "[0-9]{3}" }), "1234", "doesn't match the format asked for"],
    ["pattern ok", input({ pattern: "[0-9]{3}" }), "123", null],
    ["pattern alternatives anchored as a whole", input({ pattern: "a|b" }), "ab", "doesn't match the format asked for"],
    ["invalid pattern is ignored", input({ pattern: "([0-9" }), "anything", null],
    ["email", input({ type: "email" }), "robin@", "isn't an email address"],
    ["email ok", input({ type: "email" }), "robin@example.com", null],
    ["url", input({ type: "url" }), "example.com", "isn't a web address"],
    ["url ok", input({ type: "url" }), "https://example.com/a", null],
    ["date", input({ type: "date" }), "28/12/2026", "isn't a date"],
    ["date ok", input({ type: "date" }), "2026-12-28", null],
    ["time", input({ type: "time" }), "9:00", "isn't a time"],
    ["time ok", input({ type: "time" }), "09:00:30", null],
    ["date and time", input({ type: "datetime-local" }), "2026-12-28 09:00", "isn't a date and time"],
    ["date and time ok", input({ type: "datetime-local" }), "2026-12-28T09:00", null],
    ["required checkbox false", input({ type: "checkbox", required: true }), "false", "is needed"],
    ["required checkbox true", input({ type: "checkbox", required: true }), "true", null],
    ["optional checkbox", input({ type: "checkbox" }), "false", null],
    ["select outside its options", { element: "select", name: "s", label: "S", options: [{ value: "a", text: "A" }] }, "z", "isn't one of the choices"],
    ["select", { element: "select", name: "s", label: "S", options: [{ value: "a", text: "A" }] }, "a", null],
    ["required multiple select, none", { element: "select", name: "s", label: "S", multiple: true, required: true, options: [] }, [], "is needed"],
    ["multiple select, a list", { element: "select", name: "s", label: "S", multiple: true, options: [{ value: "a", text: "A" }, { value: "b", text: "B" }] }, ["a", "b"], null],
    ["multiple select, a stranger", { element: "select", name: "s", label: "S", multiple: true, options: [{ value: "a", text: "A" }] }, ["a", "x"], "isn't one of the choices"],
  ])("%s", (_name, field, value, problem) => expect(fieldProblem(field, value)).toBe(problem));

  it("a pattern that backtracks badly is not run on a long value", () => {
    const started = performance.now();
    for (const pattern of ["(a+)+b", "(a|aa)*b", "(?:a*)*b", "(a{1,})+b", "(\\w+\\s?)*$", "(a)\\1*b", "a*a*a*a*a*b"]) {
      for (const value of ["a".repeat(10_000), "a".repeat(999), "a".repeat(40)]) {
        expect(fieldProblem(input({ pattern }), value)).toBe("doesn't match the format asked for");
        expect(fieldProblem(input({ pattern, maxlength: 20_000 }), value)).toBe("doesn't match the format asked for");
      }
    }
    expect(fieldProblem(input({ pattern: "(a+)+b", maxlength: 5 }), "aaaaaa")).toBe("is longer than 5 characters");
    expect(fieldProblem(input({ pattern: "(a+)+b" }), "aaab")).toBeNull();
    expect(performance.now() - started).toBeLessThan(2_000);
  });

  it.each([
    ["[0-9]{3}", 1000], ["[a-z]+@[a-z]+", 1000], ["(?:ab)+", 1000], ["(a|b)+", 12], ["(a+)+", 12], ["(a)\\1", 12],
    ["[(a+)]+", 1000], ["\\(a+\\)+", 1000], ["[a-z]+\\.[a-z]+\\.[a-z]+", 100], ["x".repeat(1001), 12],
    ["(?<n>a*)+", 12], ["(a{2})+", 1000], ["(a{2,})+", 12],
  ])("bound of %j is %d", (pattern, bound) => expect(patternBound(pattern)).toBe(bound));

  it("whole-value anchoring cannot be escaped and a pattern compiles once", () => {
    expect(compilePattern(")|(.*")).toBeNull();
    expect(compilePattern("[0-9]{3}")).toBe(compilePattern("[0-9]{3}"));
  });

  it("each failing field's line is its label and its problem", () => {
    expect(formProblems([input({ name: "n", label: "Seats", type: "number", required: true, min: 1, max: 5 }),
      input({ name: "m", label: "Note" })], { n: "0" })).toEqual({ n: "Seats isn't a number from 1 to 5" });
  });

  it.each<[FormField, string]>([
    [{ element: "textarea", name: "a", label: "a" }, "textarea"],
    [{ element: "select", name: "a", label: "a" }, "chips"],
    [input({ type: "radio" }), "chips"],
    [input({ type: "checkbox" }), "checkbox"],
    [input({ type: "date" }), "date"],
    [input({ type: "datetime-local" }), "datetime"],
    [input({ type: "tel" }), "tel"],
    [input({ type: "color" }), "text"],
    [input({}), "text"],
  ])("shape %#", (field, shape) => expect(fieldShape(field)).toBe(shape));

  it("secret fields", () => {
    expect(isSecretField(input({ type: "password" }))).toBe(true);
    expect(isSecretField(input({ autocomplete: "one-time-code" }))).toBe(true);
    expect(isSecretField(input({ type: "text" }))).toBe(false);
  });
});
