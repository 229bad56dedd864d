// The stand-in service's fixture answers, by procedure: each scenario starts
// from a copy of these and the control object replaces them.
export const defaultFixtures: Record<string, unknown> = {
  "app.account.me": { userId: "user-1", name: "Robin", email: "robin@example.com", image: null },
  "vorn.vorns": {
    vorns: [{ id: "v-main", name: "Vorn", main: true, paused: false, organisation: null }],
    make: "yes",
  },
  "vorn.tasks": {
    tasks: [{
      id: "t-1", title: "Weekly report", line: "writing the summary", state: "running",
      at: new Date("2026-12-01T09:30:00.000Z"), startedAt: new Date("2026-12-01T09:00:00.000Z"), unread: false,
    }],
  },
  "vorn.rename": null,
  "vorn.seen": null,
  "vorn.upload": { uploadUrl: "https://storage.invalid/put/1", headers: { "content-type": "application/octet-stream" }, key: "up-1" },
  "vorn.devices.state": { computers: [{ id: "computer-1", useAllowed: true }] },
  "vorn.devices.setUse": { computers: [{ id: "computer-1", useAllowed: false }] },
  "vorn.devices.setShare": { computers: [{ id: "computer-1", useAllowed: true }] },
  "vorn.asks.alerts": { alerts: [] },
  "vorn.billing.listPlans": { plans: [{ id: "free", name: "Free" }] },
  "vorn.organisation.mine": { active: null },
  "vorn.usage.overview": { comped: false, plan: { id: "free", name: "Free" } },
};
