// A small apps list for the tests: a browser sign-in organisation with two
// connections, a phone one, a pairing one without accounts and an "everyone" one.
import type { AppsList, Org } from "../model";

const mark = { viewBox: "0 0 24 24", paths: [{ d: "M0 0h24v24H0z" }], tint: "#3366ff" };

export const mailOrg: Org = {
  id: "mailco", title: "MailCo", mark, signIn: "browser",
  accounts: [{ id: "a1", email: "robin@mail.test", on: ["mail.read", "cal.see"], granted: ["mail.read"] }],
  connections: [
    { id: "mail", title: "Mail", line: "Read and send mail", group: "Work", events: [],
      permissions: [{ id: "read", title: "Read your mail" }, { id: "send", title: "Send mail" },
        { id: "delete", title: "Delete mail", withheld: { title: "Deleting", line: "Not offered" } }] },
    { id: "cal", title: "Calendar", line: "See your days", group: "Work", events: [],
      permissions: [{ id: "see", title: "See events" }] },
  ],
};

export const kList: AppsList = {
  orgs: [
    mailOrg,
    { id: "chat", title: "Chatter", mark, signIn: "phone", accounts: [], connections: [
      { id: "chat", title: "Chatter", line: "Messages", group: "Talk", events: [], permissions: [{ id: "send", title: "Send messages" }] }] },
    { id: "tv", title: "TV", mark, signIn: "pairing", accounts: [], connections: [
      { id: "tv", title: "TV", line: "Shows", group: "Home", events: [], permissions: [] }] },
    { id: "weather", title: "Weather", mark, signIn: "everyone", accounts: [], connections: [
      { id: "weather", title: "Weather", line: "Forecasts", group: "Home", events: [], permissions: [] }] },
  ],
};
