import { afterEach, describe, expect, it, vi } from "vitest";
import {
  act,
  cleanup,
  fireEvent,
  render,
  screen,
  waitFor,
} from "@testing-library/preact";
import { TrayPage } from "../../ui/src/pages/tray-menu/tray_page";
import { listen } from "../../ui/src/bridge";
import { fakeCommands } from "./fake_commands";
import { createThemeController } from "../../ui/src/theme";

afterEach(cleanup);

function mount(lang: () => unknown = () => "en") {
  const { invoke, of } = fakeCommands({ get_setting: lang });
  render(<TrayPage invoke={invoke} listen={listen} />);
  return { of };
}

const labels = () => screen.getAllByRole("menuitem").map((b) => b.textContent);

describe("tray menu page", () => {
  it("reports its size on __tvTrayFit: the content height rounded up, plus 2", async () => {
    const { of } = mount();
    const menu = screen.getByRole("menu");
    menu.getBoundingClientRect = () => ({ height: 184.3 }) as DOMRect;
    window.__tvTrayFit!();
    await waitFor(() =>
      expect(of("resize_tray_menu")).toContainEqual({
        width: 210,
        height: 187,
      }),
    );
    expect(menu.style.width).toBe("210px");
  });

  it.each([
    ["en", "Open List"],
    ["zh", "打开列表"],
    ["zh-TW", "打开列表"],
    ["de", "Liste öffnen"],
    ["ja", "リストを開く"],
    ["es", "Abrir lista"],
    ["fr", "Open List"],
    ["EN", "Open List"],
    ["", "Open List"],
    [null, "Open List"],
  ])("language %j gives the label %s", async (lang, first) => {
    mount(() => lang);
    await waitFor(() => expect(document.title).toBe("TavrinTrayMenu"));
    await waitFor(() => expect(labels()[0]).toBe(first));
    expect(screen.getAllByRole("separator")).toHaveLength(2);
  });

  it("starts hidden in English, reads the language again on tray-lang-changed", async () => {
    let lang = "en";
    const { of } = mount(() => lang);
    expect(of("shell:window_hide")).toHaveLength(1);
    await waitFor(() => expect(of("get_setting")).toEqual([{ key: "lang" }]));
    expect(labels()).toEqual([
      "Open List",
      "Reset Position",
      "Preferences...",
      "Quit",
    ]);
    expect(screen.getByRole("menu").getAttribute("aria-label")).toBe(
      "Tray menu",
    );
    lang = "zh";
    act(() => window.__tavrinEmit!("tray-lang-changed", "null"));
    await waitFor(() =>
      expect(labels()).toEqual([
        "打开列表",
        "复位窗口位置",
        "首选项...",
        "退出",
      ]),
    );
    expect(screen.getByRole("menu").getAttribute("aria-label")).toBe("菜单");
  });

  it("takes the theme setting at load and again when told it changed", async () => {
    const settings: Record<string, string> = { lang: "en", theme: "dark" };
    const { invoke } = fakeCommands({
      get_setting: ({ key }) => settings[key as string] ?? null,
    });
    // The system prefers light.
    const theme = createThemeController({
      matchMedia: () => ({ matches: false, addEventListener() {} }) as never,
    });
    theme.init();
    render(<TrayPage invoke={invoke} listen={listen} theme={theme} />);
    const light = () => document.documentElement.classList.contains("light");
    await waitFor(() => expect(light()).toBe(false));
    for (const [pref, lit] of [
      ["light", true],
      ["dark", false],
      ["system", true],
    ] as const) {
      settings.theme = pref;
      act(() =>
        window.__tavrinEmit!(
          "settings-changed",
          JSON.stringify({ key: "theme" }),
        ),
      );
      await waitFor(() => expect(light()).toBe(lit));
    }
    document.documentElement.classList.remove("light");
  });

  it("a failed language read counts as English", async () => {
    mount(() => Promise.reject("no database"));
    await waitFor(() => expect(document.title).toBe("TavrinTrayMenu"));
    expect(labels()[0]).toBe("Open List");
  });

  it("a shown menu holds the focus, and the arrows, Home and End walk its items", async () => {
    mount();
    const menu = screen.getByRole("menu");
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(document.activeElement).toBe(menu);
    const focused = () => document.activeElement?.textContent;
    for (const [key, label] of [
      ["ArrowDown", "Open List"],
      ["ArrowDown", "Reset Position"],
      ["ArrowUp", "Open List"],
      ["ArrowUp", "Quit"],
      ["ArrowDown", "Open List"],
      ["End", "Quit"],
      ["Home", "Open List"],
    ]) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect(focused(), key).toBe(label);
    }
  });

  it("a click sends its action", async () => {
    const { of } = mount();
    fireEvent.click(screen.getByText("Quit"));
    fireEvent.click(screen.getByText("Reset Position"));
    await waitFor(() =>
      expect(of("tray_menu_action")).toEqual([
        { action: "quit" },
        { action: "reset_pos" },
      ]),
    );
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(document, { key: "Escape" })],
    ["focus loss", () => window.dispatchEvent(new Event("blur"))],
  ])(
    "%s fades the menu out and hides the window after 100 ms",
    async (_, close) => {
      vi.useFakeTimers();
      try {
        const { of } = mount();
        const root = screen.getByRole("menu").parentElement!;
        act(() => void close());
        expect(root.classList.contains("tray-fading")).toBe(true);
        await act(async () => void (await vi.advanceTimersByTimeAsync(99)));
        expect(of("shell:window_hide")).toHaveLength(1); // only the one at load
        await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
        expect(of("shell:window_hide")).toHaveLength(2);
        expect(root.classList.contains("tray-fading")).toBe(false);
      } finally {
        vi.useRealTimers();
      }
    },
  );
});
