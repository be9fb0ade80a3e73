import { describe, expect, it } from "vitest";
import {
  appsToText,
  hotkeyLabel,
  numberFieldValue,
  recordKey,
  textToApps,
  usageMb,
} from "../../../ui/src/pages/main/settings/rules";

describe("number fields", () => {
  it.each([
    ["12abc", 3, 20, 12],
    ["3.9", 3, 20, 3],
    ["1", 3, 20, 3],
    ["25", 3, 20, 20],
    ["+7", 3, 20, 7],
    ["-4", 0, 3650, 0],
    ["50", 100, 10000, 100],
    ["9999", 0, 3650, 3650],
    [" 15", 3, 20, 15],
    ["abc", 3, 20, null],
    ["", 3, 20, null],
    ["- 4", 0, 10, null],
  ])("%j in %i..%i stores %j", (text, min, max, stored) => {
    expect(numberFieldValue(text, min, max)).toBe(stored);
  });
});

const press = (
  code: string,
  mods: Partial<
    Record<"ctrlKey" | "altKey" | "shiftKey" | "metaKey", boolean>
  > = {},
) => ({
  key: code === "Escape" ? "Escape" : "x",
  code,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe("hotkey recorder", () => {
  it.each([
    [press("KeyQ", { ctrlKey: true }), { combo: "Ctrl+KeyQ" }],
    [
      press("Digit1", {
        metaKey: true,
        shiftKey: true,
        altKey: true,
        ctrlKey: true,
      }),
      { combo: "Ctrl+Alt+Shift+Meta+Digit1" },
    ],
    [
      press("Backquote", { shiftKey: true, ctrlKey: true }),
      { combo: "Ctrl+Shift+Backquote" },
    ],
    [press("F5"), { combo: "F5" }],
    [press("ShiftLeft", { shiftKey: true }), { ignore: true }],
    [press("ControlRight", { ctrlKey: true }), { ignore: true }],
    [press("AltLeft", { altKey: true }), { ignore: true }],
    [press("MetaLeft", { metaKey: true }), { ignore: true }],
    [press("Escape", { ctrlKey: true }), { cancel: true }],
  ])("%j records %j", (event, result) => {
    expect(recordKey(event)).toEqual(result);
  });
});

describe("excluded apps", () => {
  it.each([
    ['["KeePass.exe","1Password"]', "KeePass.exe\n1Password"],
    [undefined, ""],
    ["not json", ""],
    ['{"a":1}', ""],
  ])("%j shows as %j", (stored, text) => {
    expect(appsToText(stored)).toBe(text);
  });

  it("stores one trimmed name per non-empty line as a compact array", () => {
    expect(textToApps('  KeePass.exe \r\n\n\t\nBit"warden\r')).toBe(
      '["KeePass.exe","Bit\\"warden"]',
    );
    expect(textToApps("")).toBe("[]");
  });
});

it("writes the storage use in MB with two decimals", () => {
  expect(usageMb(1048576, 524288)).toBe("1.50 MB");
  expect(usageMb(0, 0)).toBe("0.00 MB");
});

describe("hotkeys as printed", () => {
  it.each([
    ["Ctrl+Backquote", "Ctrl+`"],
    ["Ctrl+KeyQ", "Ctrl+Q"],
    ["Ctrl+Alt+V", "Ctrl+Alt+V"],
    ["Ctrl+Shift+Digit1", "Ctrl+Shift+1"],
    ["Alt+Numpad3", "Alt+Num 3"],
    ["Ctrl+Slash", "Ctrl+/"],
    ["Meta+F12", "Meta+F12"],
    ["KeyQ", "Q"],
  ])("%s shows as %s", (stored, shown) => {
    expect(hotkeyLabel(stored)).toBe(shown);
  });
});
