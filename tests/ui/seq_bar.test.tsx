import { afterEach, describe, expect, it, vi } from "vitest";
import {
  act,
  cleanup,
  fireEvent,
  render,
  screen,
  waitFor,
} from "@testing-library/preact";
import { SeqBarPage } from "../../ui/src/pages/seq-bar/seq_bar";
import { listen } from "../../ui/src/bridge";
import { fakeCommands } from "./fake_commands";
import { pageTexts } from "../../ui/src/texts";

afterEach(cleanup);

function mount(settings: () => unknown) {
  const { invoke, of } = fakeCommands({ get_settings: settings });
  const onSettings = vi.fn();
  render(
    <SeqBarPage
      invoke={invoke}
      texts={pageTexts()}
      listen={listen}
      onSettings={onSettings}
    />,
  );
  return { of, onSettings };
}

const emit = (payload: unknown) =>
  act(() => window.__tavrinEmit!("seq-progress", JSON.stringify(payload)));
const message = () => screen.getByRole("status").textContent;

describe("sequential-paste bar", () => {
  it("shows the start text at index 0 and the progress after it", async () => {
    mount(() => ({}));
    expect(message()).toBe("Press  to paste · 0 in queue");
    emit({ index: 0, total: 3, hotkey: "Ctrl+Alt+V" });
    expect(message()).toBe("Press Ctrl+Alt+V to paste · 3 in queue");
    emit({ index: 2, total: 5, hotkey: "Ctrl+Alt+V" });
    expect(message()).toBe("Pasted 2/5");
  });

  it.each([
    [
      { lang: "zh", theme: "light" },
      "按 Ctrl+Alt+V 粘贴 · 队列中 3 条",
      "取消连续粘贴",
    ],
    [
      { lang: "ja" },
      "Ctrl+Alt+V で貼り付け · 残り 3 件",
      "連続貼り付けをキャンセル",
    ],
    [
      { lang: "xx" },
      "Press Ctrl+Alt+V to paste · 3 in queue",
      "Cancel sequential paste",
    ],
  ])(
    "settings %j draw the texts of their language",
    async (settings, text, tooltip) => {
      const { onSettings } = mount(() => settings);
      await waitFor(() => expect(onSettings).toHaveBeenCalledWith(settings));
      emit({ index: 0, total: 3, hotkey: "Ctrl+Alt+V" });
      await waitFor(() => expect(message()).toBe(text));
      expect(screen.getByRole("button").getAttribute("title")).toBe(tooltip);
    },
  );

  it("follows a change of language and theme at once", async () => {
    let settings = { lang: "en", theme: "dark" };
    const { onSettings } = mount(() => settings);
    emit({ index: 2, total: 5, hotkey: "Ctrl+Alt+V" });
    await waitFor(() => expect(onSettings).toHaveBeenCalledWith(settings));
    expect(message()).toBe("Pasted 2/5");
    settings = { lang: "zh", theme: "light" };
    act(() =>
      window.__tavrinEmit!("settings-changed", JSON.stringify({ key: "lang" })),
    );
    await waitFor(() => expect(message()).toBe("已粘贴 2/5"));
    expect(onSettings).toHaveBeenLastCalledWith(settings);
    expect(screen.getByRole("button").getAttribute("title")).toBe(
      "取消连续粘贴",
    );
  });

  it("stays in English when the settings cannot be read", async () => {
    mount(() => Promise.reject("db locked"));
    emit({ index: 1, total: 2, hotkey: "F9" });
    await new Promise((r) => setTimeout(r, 10));
    expect(message()).toBe("Pasted 1/2");
  });

  it("the × button cancels the run", async () => {
    const { of } = mount(() => ({}));
    fireEvent.click(screen.getByRole("button"));
    await waitFor(() => expect(of("seq_clear")).toEqual([{}]));
  });
});
