// Building the mask of one `covers` event with 1,000 holes (the page's budget: 50 ms).
import { bench, describe } from "vitest";
import { holesOf, maskSvg } from "../covers";

const payload = Array.from({ length: 1000 }, (_, i) => ({ x: (i % 40) * 48, y: Math.floor(i / 40) * 43, w: 40, h: 30 }));

describe("covers mask", () => {
  bench("1,000 holes: checked, built and encoded", () => {
    const svg = maskSvg(1920, 1080, holesOf(payload));
    if (encodeURIComponent(svg).length === 0) throw new Error("empty mask");
  });
});
