// The CSV parser, the header's roles and problems, exporters and skipped rows.
import { describe, expect, it } from "vitest";
import {
  CsvParser, exporterOf, kCsvMostChars, kEmpty, kNoPassword, kNoPasswords, kNoPurpose, kNotCsv, kTooBig, parseCsv, readCsvExport,
  readCsvExportInTurns,
} from "../csv";

describe("parsing CSV", () => {
  it("keeps quoted cells whole and reads every line end", () => {
    const cases: [string, string, string[][]][] = [
      ["a byte-order mark and CRLF ends", "\uFEFFname,url\r\nShop,https://shop.com\r\n", [["name", "url"], ["Shop", "https://shop.com"]]],
      ["a quoted comma, line feed and doubled quotes", "a,\"x, y\ny \"\"z\"\"\",b\n", [["a", "x, y\ny \"z\"", "b"]]],
      ["a quoted CRLF", "\"one\r\ntwo\",3", [["one\r\ntwo", "3"]]],
      ["a lone CR ends a row", "a,b\rc,d", [["a", "b"], ["c", "d"]]],
      ["a final row without a line end", "h\nlast", [["h"], ["last"]]],
      ["blank rows dropped, short rows kept", "a,b\n\n , \n,\nc\n", [["a", "b"], ["c"]]],
      ["an unterminated quote reads to the end", "a,\"open\nstill, open", [["a", "open\nstill, open"]]],
      ["a quote inside a cell starts quoting", "ab\"c,d\"e,f", [["abc,de", "f"]]],
      ["a trailing comma makes an empty cell", "a,\n", [["a", ""]]],
      ["nothing", "", []],
      ["only a mark", "\uFEFF", []],
    ];
    for (const [what, text, rows] of cases) expect(parseCsv(text), what).toEqual(rows);
  });

  it("gives the same rows in chunks as at once, whatever falls on a chunk's edge", () => {
    const text = "\uFEFFa,\"b\"\"c\"\r\n\"x\r\ny\",z\r\n\"\"\"\",q";
    const whole = parseCsv(text);
    for (let chunk = 1; chunk <= text.length; chunk += 1) {
      const parser = new CsvParser(text);
      let steps = 0;
      while (!parser.step(chunk)) steps += 1;
      expect(parser.rows, `chunk ${chunk}`).toEqual(whole);
      expect(steps).toBeLessThanOrEqual(text.length);
    }
  });
});

describe("reading a CSV export", () => {
  it("refuses text past the size limit, at the limit's edge", () => {
    const body = "name,password\nShop,pw\n";
    const at = body + "x".repeat(kCsvMostChars - body.length);
    expect(kCsvMostChars).toBe(10_485_760);
    expect("read" in readCsvExport(at)).toBe(true);
    expect(readCsvExport(`${at}x`)).toEqual({ problem: kTooBig });
  });

  it("names each problem of a file", () => {
    const cases: [string, string][] = [
      ["name,password\nShop,p\0w\n", kNotCsv],
      ["", kEmpty],
      ["\n \n,,\n", kEmpty],
      ["name,url,username\nShop,https://shop.com,me\n", kNoPassword],
      ["login_password\nsecret\n", kNoPurpose],
      ["notes,password\nx,y\n", kNoPurpose],
      ["name,url,username,password\n", kNoPasswords],
      ["name,url,username,password\n,,,\n", kNoPasswords],
    ];
    for (const [text, problem] of cases) expect(readCsvExport(text), JSON.stringify(text)).toEqual({ problem });
  });

  it("reads the roles from the header, in any case and order, a missing cell as empty", () => {
    const read = readCsvExport(" Title ,Web Site,EMAIL,Password,One-Time Password\nShop,https://shop.com,me@x.com,pw,KEY\nShort,s.com\n");
    expect(read).toEqual({ read: { app: null, skipped: 0, rows: [
      { kind: "sign-in", title: "Shop", url: "https://shop.com", username: "me@x.com", password: "pw", seed: "KEY" },
      { kind: "sign-in", title: "Short", url: "s.com", username: "", password: "", seed: "" },
    ] } });
  });

  it("counts a LastPass file's secure notes as skipped", () => {
    const text = "url,username,password,totp,extra,name,grouping,fav\r\n"
      + "https://shop.com,me,pw,,,Shop,,0\r\nhttp://sn,,,,Notes text,My note,Notes,0\r\n http://sn ,,,,x,Other,Notes,0\r\n";
    const read = readCsvExport(text);
    expect(read).toMatchObject({ read: { app: "LastPass", skipped: 2 } });
    if ("read" in read) expect(read.read.rows.map((r) => r.title)).toEqual(["Shop"]);
  });

  it("skips a Bitwarden file's rows whose type isn't login", () => {
    const text = "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n"
      + ",,login,Shop,,,0,https://shop.com,me,pw,\n,,note,A note,text,,0,,,,\n,,card,Visa,,,0,,,,\n,, LOGIN ,Mail,,,0,mail.com,me,pw2,\n"
      + ",,,Bare,,,0,bare.com,me,pw3,\n";
    const read = readCsvExport(text);
    expect(read).toMatchObject({ read: { app: "Bitwarden", skipped: 2 } });
    if ("read" in read) expect(read.read.rows.map((r) => r.title)).toEqual(["Shop", "Mail", "Bare"]);
  });

  it("tells the exporter from the header", () => {
    const cases: [string[], string | null][] = [
      [["folder", "type", "name", "login_uri", "login_username", "login_password"], "Bitwarden"],
      [["url", "username", "password", "extra", "name", "grouping"], "LastPass"],
      [["title", "url", "username", "password", "otpauth", "favorite"], "1Password"],
      [["title", "url", "username", "password", "notes", "otpauth"], "Apple Passwords"],
      [["name", "url", "username", "password", "note"], "Chrome"],
      [["name", "url", "username", "password"], null],
      [["grouping", "password", "name"], null],
    ];
    for (const [header, app] of cases) expect(exporterOf(header), header.join()).toBe(app);
  });

  it("reads in turns to the same result", async () => {
    const text = "name,url,username,password\n" + Array.from({ length: 500 }, (_, i) => `Site ${i},https://s${i}.com,u${i},"p,${i}"`).join("\r\n");
    expect(await readCsvExportInTurns(text, 97)).toEqual(readCsvExport(text));
    expect(await readCsvExportInTurns("a\0")).toEqual({ problem: kNotCsv });
  });
});
