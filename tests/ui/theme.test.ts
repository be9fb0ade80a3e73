import { describe, expect, it, vi } from "vitest";
import { createThemeController } from "../../ui/src/theme";
import { guardContextMenu } from "../../ui/src/context_menu";

// A system appearance the test can switch.
function fakeSystem(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: dark,
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
  } as unknown as MediaQueryList;
  return {
    matchMedia: () => query,
    set(darkNow: boolean) {
      (query as { matches: boolean }).matches = darkNow;
      for (const fn of listeners) fn();
    },
  };
}

describe("theme controller", () => {
  it.each([
    ["system", true, true],
    ["system", false, false],
    ["dark", false, true],
    ["light", true, false],
  ])(
    "preference %s with the system dark=%s is dark=%s",
    (pref, systemDark, dark) => {
      const root = document.createElement("html");
      const theme = createThemeController({ root, ...fakeSystem(systemDark) });
      theme.init();
      theme.setPref(pref);
      expect(theme.isDark()).toBe(dark);
      expect(root.classList.contains("light")).toBe(!dark);
    },
  );

  it("ignores preferences outside the three", () => {
    const root = document.createElement("html");
    const theme = createThemeController({ root, ...fakeSystem(true) });
    const heard = vi.fn();
    theme.subscribe(heard);
    theme.setPref("light");
    for (const bad of ["", "Dark", "auto"]) theme.setPref(bad);
    expect(theme.getPref()).toBe("light");
    expect(heard.mock.calls).toEqual([["light"]]);
    expect(root.classList.contains("light")).toBe(true);
  });

  it("follows the system appearance only while the preference is system", () => {
    const root = document.createElement("html");
    const system = fakeSystem(true);
    const theme = createThemeController({ root, ...system });
    const heard = vi.fn();
    theme.subscribe(heard);
    theme.init();
    expect(root.classList.contains("light")).toBe(false);
    system.set(false);
    expect(root.classList.contains("light")).toBe(true);
    expect(heard).toHaveBeenCalledTimes(1);
    theme.setPref("dark");
    system.set(true);
    system.set(false);
    expect(root.classList.contains("light")).toBe(false);
    expect(heard).toHaveBeenCalledTimes(2);
  });

  it("counts a system that cannot be asked as dark", () => {
    const root = document.createElement("html");
    const theme = createThemeController({
      root,
      matchMedia: () => {
        throw new Error("no media queries");
      },
    });
    theme.init();
    expect(theme.isDark()).toBe(true);
    expect(root.classList.contains("light")).toBe(false);
  });
});

describe("context-menu guard", () => {
  it("cancels context-menu events until removed", () => {
    const remove = guardContextMenu(document);
    const first = new MouseEvent("contextmenu", {
      bubbles: true,
      cancelable: true,
    });
    document.body.dispatchEvent(first);
    remove();
    const second = new MouseEvent("contextmenu", {
      bubbles: true,
      cancelable: true,
    });
    document.body.dispatchEvent(second);
    expect([first.defaultPrevented, second.defaultPrevented]).toEqual([
      true,
      false,
    ]);
  });
});
