import { describe, expect, it } from "vitest";
import { maskSensitive, maskingOn } from "../../ui/src/mask";
import { paletteColor } from "../../ui/src/palette";
import { clamp, leadingInteger } from "../../ui/src/numbers";

describe("masking", () => {
  it.each([
    ["", ""],
    ["no numbers here", "no numbers here"],
    ["13812345678", "138****5678"],
    ["call 13812345678 now", "call 138****5678 now"],
    ["12812345678", "12812345678"], // second digit out of 3-9
    ["110101199003074518", "110*************18"],
    ["11010119900307451X", "110*************1X"],
    ["11010119900307451x", "110*************1x"],
    ["6222021234567890", "6222********7890"],
    ["6222021234567", "6222*****4567"],
    ["6222021234567890123", "6222***********0123"],
    ["123456789012", "123456789012"],
    ["12345678901234567890", "12345678901234567890"],
    ["abcdefg@mail.example.com", "ab*****@mail.example.com"],
    ["abcde@x.io", "ab***@x.io"],
    ["a@x.io", "a***@x.io"],
    ["not@an-address", "not@an-address"],
    [
      "mail ab.c+d@x.org, phone 13912345678, card 4111111111111111",
      "mail ab****@x.org, phone 139****5678, card 4111********1111",
    ],
  ])("%j → %j", (text, masked) => {
    expect(maskSensitive(text)).toBe(masked);
  });

  it.each([
    [undefined, true],
    [null, true],
    ["true", true],
    ["", true],
    ["false", false],
  ])("mask_sensitive %j → on %s", (setting, on) => {
    expect(maskingOn(setting)).toBe(on);
  });
});

describe("palette", () => {
  it.each([
    [0, "#7aa2f7"],
    [7, "#94a3b8"],
    [8, "#7aa2f7"],
    [9, "#6ee7b7"],
    [-1, "#94a3b8"],
    [-8, "#7aa2f7"],
    [-17, "#94a3b8"],
    [NaN, "#7aa2f7"],
  ])("index %d → %s", (index, colour) => {
    expect(paletteColor(index)).toBe(colour);
  });
});

describe("leading integer", () => {
  it.each([
    ["10", 10],
    ["12abc", 12],
    ["3.9", 3],
    ["-4", -4],
    ["+7", 7],
    ["abc", null],
    ["", null],
    ["- 4", null],
  ])("%j → %s", (text, value) => {
    expect(leadingInteger(text)).toBe(value);
  });

  it("clamps into a range", () => {
    expect([2, 3, 20, 25].map((n) => clamp(n, 3, 20))).toEqual([3, 3, 20, 20]);
  });
});
