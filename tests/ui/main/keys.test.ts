import { describe, expect, it } from "vitest";
import {
  decideKey,
  type KeyPress,
  type PageState,
} from "../../../ui/src/pages/main/keys";

const idle: PageState = {
  dialogOpen: false,
  settingsOpen: false,
  recording: false,
  filterOpen: false,
  pickerOpen: false,
  menuOpen: false,
  selection: 0,
};

// "Ctrl+Shift+Enter@search" → the key press; modifiers before the key, origin after "@".
function press(written: string): KeyPress {
  const [combo, from = "other"] = written.split("@");
  const parts = combo.split("+");
  const key = parts.pop() || "+";
  return {
    key,
    ctrl: parts.includes("Ctrl"),
    shift: parts.includes("Shift"),
    alt: parts.includes("Alt"),
    meta: parts.includes("Meta"),
    from: from as KeyPress["from"],
  };
}

describe("keyboard map", () => {
  it.each([
    // key, state changes, action, default suppressed
    {
      key: "Enter",
      state: {},
      action: { do: "paste", mode: "original" },
      prevent: true,
    },
    {
      key: "Shift+Enter",
      state: {},
      action: { do: "paste", mode: "text" },
      prevent: true,
    },
    {
      key: "Ctrl+Enter",
      state: {},
      action: { do: "paste", mode: "image" },
      prevent: true,
    },
    { key: "Alt+Enter", state: {}, action: null, prevent: false },
    { key: "Meta+Enter", state: {}, action: null, prevent: false },
    {
      key: "Enter@search",
      state: {},
      action: { do: "paste", mode: "original" },
      prevent: true,
    },
    {
      key: "Shift+Enter@search",
      state: {},
      action: { do: "paste", mode: "text" },
      prevent: true,
    },
    {
      key: "Ctrl+Enter@search",
      state: {},
      action: { do: "paste", mode: "image" },
      prevent: true,
    },
    {
      key: "Enter@field",
      state: {},
      action: { do: "paste", mode: "original" },
      prevent: true,
    },
    { key: "Shift+Enter@field", state: {}, action: null, prevent: false },
    { key: "ArrowDown@search", state: {}, action: null, prevent: false },
    {
      key: "Ctrl+c@search",
      state: { selection: 2 },
      action: null,
      prevent: false,
    },
    { key: "Delete@search", state: {}, action: null, prevent: false },
    { key: "a@search", state: {}, action: null, prevent: false },
    { key: "Ctrl+c", state: {}, action: { do: "copy-current" }, prevent: true },
    {
      key: "Ctrl+c",
      state: { selection: 2, textSelected: true },
      action: null,
      prevent: false,
    },
    {
      key: "Ctrl+C",
      state: { selection: 2 },
      action: { do: "merge-copy" },
      prevent: true,
    },
    {
      key: "Ctrl+Shift+c",
      state: { selection: 2 },
      action: null,
      prevent: false,
    },
    { key: "Ctrl+Alt+c", state: {}, action: null, prevent: false },
    {
      key: "ArrowDown",
      state: {},
      action: { do: "move", by: 1 },
      prevent: true,
    },
    {
      key: "ArrowUp",
      state: {},
      action: { do: "move", by: -1 },
      prevent: true,
    },
    { key: "Delete", state: {}, action: { do: "delete" }, prevent: false },
    { key: "x", state: {}, action: { do: "focus-search" }, prevent: false },
    {
      key: "Shift+X",
      state: {},
      action: { do: "focus-search" },
      prevent: false,
    },
    { key: "中", state: {}, action: { do: "focus-search" }, prevent: false },
    { key: "Ctrl+x", state: {}, action: null, prevent: false },
    { key: "Alt+x", state: {}, action: null, prevent: false },
    { key: "Tab", state: {}, action: null, prevent: false },
    { key: "F5", state: {}, action: null, prevent: false },
    // the keyboard's menu key; keys inside the menu and the tag controls work them
    {
      key: "ContextMenu",
      state: {},
      action: { do: "open-menu" },
      prevent: true,
    },
    {
      key: "Shift+F10@search",
      state: {},
      action: { do: "open-menu" },
      prevent: true,
    },
    { key: "ContextMenu@field", state: {}, action: null, prevent: false },
    {
      key: "Enter@control",
      state: { menuOpen: true },
      action: null,
      prevent: false,
    },
    {
      key: " @control",
      state: { menuOpen: true },
      action: null,
      prevent: false,
    },
    {
      key: "Delete@control",
      state: { menuOpen: true },
      action: null,
      prevent: false,
    },
    {
      key: "Escape@control",
      state: { menuOpen: true },
      action: { do: "close-menu" },
      prevent: false,
    },
    // Escape closes the innermost thing first, then hides
    {
      key: "Escape",
      state: { filterOpen: true, pickerOpen: true, menuOpen: true },
      action: { do: "close-filter" },
      prevent: false,
    },
    {
      key: "Escape",
      state: { pickerOpen: true, menuOpen: true },
      action: { do: "close-picker" },
      prevent: false,
    },
    {
      key: "Escape",
      state: { menuOpen: true },
      action: { do: "close-menu" },
      prevent: false,
    },
    { key: "Escape@search", state: {}, action: { do: "hide" }, prevent: false },
    // dialogs and the settings view
    { key: "Enter", state: { dialogOpen: true }, action: null, prevent: false },
    {
      key: "Escape",
      state: { dialogOpen: true, settingsOpen: true },
      action: null,
      prevent: false,
    },
    {
      key: "Escape",
      state: { settingsOpen: true },
      action: { do: "close-settings" },
      prevent: false,
    },
    {
      key: "Escape",
      state: { settingsOpen: true, recording: true },
      action: null,
      prevent: false,
    },
    {
      key: "Enter",
      state: { settingsOpen: true },
      action: null,
      prevent: false,
    },
    {
      key: "ArrowDown",
      state: { settingsOpen: true },
      action: null,
      prevent: false,
    },
  ])("$key with $state → $action", ({ key, state, action, prevent }) => {
    expect(decideKey(press(key), { ...idle, ...state })).toEqual({
      action,
      prevent,
    });
  });
});
