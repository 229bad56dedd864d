import { describe, expect, it } from "vitest";
import { foundArea, placeIcon, placeLine, searchQuery } from "../places";

describe("weather places", () => {
  it.each([
    [{ name: "Home", phone: false }, "house"], [{ name: " HOME ", phone: false }, "house"], [{ name: "Home office", phone: false }, "pin"],
    [{ name: "Home", phone: true }, "arrow"], [{ name: "The shop", phone: true }, "arrow"], [{ name: "Oslo", phone: false }, "pin"],
  ])("%j has the %s", (place, icon) => {
    expect(placeIcon(place)).toBe(icon);
  });

  it("lines a phone place with the first two parts of its area", () => {
    expect(placeLine({ phone: true, area: "Bergen, Vestland, Norway" })).toBe("Follows your phone, now in Bergen, Vestland");
    expect(placeLine({ phone: true, area: "Bergen" })).toBe("Follows your phone, now in Bergen");
    expect(placeLine({ phone: true, area: " , " })).toBe("Follows your phone");
    expect(placeLine({ phone: true, area: "" })).toBe("Follows your phone");
    expect(placeLine({ phone: false, area: "Oslo, Norway" })).toBe("Oslo, Norway");
  });

  it("searches for two or more characters", () => {
    expect([searchQuery(""), searchQuery(" o "), searchQuery("os"), searchQuery("  Oslo "), searchQuery("😀")]).toEqual([null, null, "os", "Oslo", null]);
    expect(searchQuery("x".repeat(1000))?.length).toBe(200);
    expect(foundArea({ name: "Oslo", area: "Norway" })).toBe("Oslo, Norway");
    expect(foundArea({ name: "Oslo", area: "" })).toBe("Oslo");
  });
});
