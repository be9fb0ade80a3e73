import { describe, expect, it } from "vitest";
import { placeTip } from "../../../ui/src/pages/main/tooltips";

const view = { width: 800, height: 600 };
const size = { width: 100, height: 24 };
const box = (left: number, top: number, width = 30, height = 30) => ({
  left,
  top,
  width,
  height,
});

describe("placeTip", () => {
  it.each([
    // Below the control, centred on it.
    ["room below", box(400, 100), [], { left: 365, top: 136 }],
    // Kept inside the window at the right edge.
    ["at the right edge", box(770, 100), [], { left: 696, top: 136 }],
    // No room below: above.
    ["at the bottom", box(400, 570), [], { left: 365, top: 540 }],
    // An open panel under the control: above it.
    [
      "a panel below",
      box(400, 100),
      [box(300, 130, 300, 200)],
      { left: 365, top: 70 },
    ],
    // Panels below and above: beside, on the left.
    [
      "panels below and above",
      box(400, 100),
      [box(300, 130, 300, 200), box(300, 0, 300, 100)],
      { left: 294, top: 103 },
    ],
    // A panel all around: no tip at all.
    ["a panel everywhere", box(400, 100), [box(0, 0, 800, 600)], null],
  ])("%s", (_name, control, popups, place) => {
    expect(placeTip(control, size, popups, view)).toEqual(place);
  });
});
