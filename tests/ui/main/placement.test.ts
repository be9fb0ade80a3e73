import { describe, expect, it } from "vitest";
import {
  menuX,
  menuY,
  submenuFlips,
  toastDuration,
} from "../../../ui/src/pages/main/placement";

describe("context menu placement", () => {
  it.each([
    { pointer: 100, width: 800, x: 100 },
    { pointer: 650, width: 800, x: 650 },
    { pointer: 790, width: 800, x: 650 }, // near the right edge: 150 px left of it
  ])("x for pointer $pointer in $width → $x", ({ pointer, width, x }) => {
    expect(menuX(pointer, width)).toBe(x);
  });

  it.each([
    { y: 100, height: 600, menu: 200, top: 100 },
    { y: 500, height: 600, menu: 200, top: 392 },
    { y: 2, height: 600, menu: 200, top: 8 },
    { y: 300, height: 150, menu: 200, top: 8 }, // taller than the window: top stays visible
  ])("y $y in $height with menu $menu → $top", ({ y, height, menu, top }) => {
    expect(menuY(y, height, menu)).toBe(top);
  });

  it.each([
    // entry rect, rows, window → flips
    {
      right: 300,
      bottom: 100,
      rows: 4,
      w: 800,
      h: 600,
      left: false,
      up: false,
    },
    { right: 621, bottom: 100, rows: 4, w: 800, h: 600, left: true, up: false },
    {
      right: 620,
      bottom: 100,
      rows: 4,
      w: 800,
      h: 600,
      left: false,
      up: false,
    },
    // 4 rows: 126 px; 466 + 126 = 592 = 600 - 8 stays down, one more flips
    {
      right: 300,
      bottom: 466,
      rows: 4,
      w: 800,
      h: 600,
      left: false,
      up: false,
    },
    { right: 300, bottom: 467, rows: 4, w: 800, h: 600, left: false, up: true },
    // many tags: the height stops at 280
    {
      right: 300,
      bottom: 312,
      rows: 40,
      w: 800,
      h: 600,
      left: false,
      up: false,
    },
    {
      right: 300,
      bottom: 313,
      rows: 40,
      w: 800,
      h: 600,
      left: false,
      up: true,
    },
  ])(
    "submenu at right $right bottom $bottom, $rows rows → left $left up $up",
    ({ right, bottom, rows, w, h, left, up }) => {
      expect(submenuFlips({ right, bottom }, rows, w, h)).toEqual({ left, up });
    },
  );
});

describe("toastDuration", () => {
  it.each([
    { text: "", ms: 2000 },
    { text: "Copied", ms: 2000 },
    { text: "x".repeat(30), ms: 2700 },
    { text: "x".repeat(100), ms: 6000 },
    { text: "已复制到剪贴板".repeat(4), ms: 2520 }, // characters, not UTF-16 units
    { text: "😀".repeat(30), ms: 2700 },
  ])("$ms ms for a text of $text.length units", ({ text, ms }) => {
    expect(toastDuration(text)).toBe(ms);
  });
});
