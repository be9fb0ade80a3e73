import { afterEach, describe, expect, it, vi } from "vitest";
import {
  cleanup,
  fireEvent,
  render,
  screen,
  waitFor,
} from "@testing-library/preact";
import {
  QuickList,
  type ClipDto,
} from "../../ui/src/pages/quick-list/quick_list";
import { createThemeController } from "../../ui/src/theme";
import { fakeCommands, type Answer } from "./fake_commands";

afterEach(cleanup);

const clip = (id: number, preview = `clip ${id}`): ClipDto => ({
  id,
  clip_type: "text",
  preview,
  source_app: "xterm",
  created_at: 1_700_000_000_000 + id,
  pinned: false,
});

// Renders the list with fake commands.
async function mount(
  answers: Record<string, Answer> = {},
  rows = [1, 2, 3, 4, 5].map((id) => clip(id)),
) {
  const { invoke, calls, of } = fakeCommands({
    get_settings: () => ({}),
    get_clips: () => rows,
    search_clips_cmd: () => rows,
    paste_clip: () => true,
    ...answers,
  });
  const theme = createThemeController({ root: document.createElement("html") });
  render(<QuickList invoke={invoke} theme={theme} />);
  const field = screen.getByPlaceholderText(
    "Search… / 搜索",
  ) as HTMLInputElement;
  await waitFor(() =>
    expect(calls.some(([c]) => c === "get_clips")).toBe(true),
  );
  if (rows.length > 0 && !answers.get_clips)
    await screen.findAllByRole("option");
  return { calls, of, field, theme };
}

const key = (target: Element, init: KeyboardEventInit) =>
  fireEvent.keyDown(target, { bubbles: true, cancelable: true, ...init });

describe("quick list keys", () => {
  it("a digit picks its row, also from the search field, and hides after the paste", async () => {
    const { of, field } = await mount();
    field.focus();
    const typed = key(field, { key: "3" });
    expect(typed).toBe(false); // not typed into the field
    await waitFor(() => expect(of("shell:window_hide")).toHaveLength(1));
    expect(of("paste_clip")).toEqual([{ id: 3, mode: "original" }]);
  });

  it("a digit beyond the rows is left alone", async () => {
    const { of, field } = await mount({}, [clip(1), clip(2)]);
    field.focus();
    expect(key(field, { key: "3" })).toBe(true);
    expect(of("paste_clip")).toEqual([]);
  });

  it.each([
    ["false", () => false],
    [
      "a failure",
      () => Promise.reject({ code: "clip.not_found", detail: "条目不存在" }),
    ],
  ])("a paste answering %s leaves the window open", async (_, answer) => {
    const { of } = await mount({ paste_clip: answer });
    key(document.body, { key: "1" });
    await waitFor(() => expect(of("paste_clip")).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 20));
    expect(of("shell:window_hide")).toEqual([]);
  });

  it("Escape empties the search and reloads at once, a second Escape hides", async () => {
    const { of, field } = await mount();
    fireEvent.input(field, { target: { value: "abc" } });
    await waitFor(() =>
      expect(of("search_clips_cmd")).toEqual([{ query: "abc", limit: 10 }]),
    );
    const loads = of("get_clips").length;
    key(field, { key: "Escape" });
    expect(field.value).toBe("");
    await waitFor(() => expect(of("get_clips")).toHaveLength(loads + 1));
    expect(of("shell:window_hide")).toEqual([]);
    key(field, { key: "Escape" });
    expect(of("shell:window_hide")).toHaveLength(1);
  });

  it("a character typed outside the field starts a search with it", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const { of, field } = await mount();
      expect(key(document.body, { key: "q" })).toBe(false);
      expect(document.activeElement).toBe(field);
      expect(field.value).toBe("q");
      expect(of("search_clips_cmd")).toEqual([]);
      await vi.advanceTimersByTimeAsync(200);
      await waitFor(() =>
        expect(of("search_clips_cmd")).toEqual([{ query: "q", limit: 10 }]),
      );
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    [{ key: "a", ctrlKey: true }],
    [{ key: "a", altKey: true }],
    [{ key: "Enter" }],
    [{ key: "ArrowDown" }],
  ])("%j does nothing", async (init) => {
    const { calls, field } = await mount();
    const before = calls.length;
    expect(key(document.body, init)).toBe(true);
    expect(field.value).toBe("");
    await new Promise((r) => setTimeout(r, 250));
    expect(calls.length).toBe(before);
  });
});

describe("quick list reload", () => {
  it.each([
    [{ quick_list_count: "25" }, 20, 568],
    [{ quick_list_count: "letters" }, 10, 308],
    [{ quick_list_count: "2" }, 3, 126],
    [{ quick_list_count: "7.9" }, 7, 230],
    [{}, 10, 308],
  ])(
    "settings %j load %d rows in a 420 × %d window",
    async (settings, rows, height) => {
      const { of } = await mount({ get_settings: () => settings });
      expect(of("get_clips")[0]).toEqual({ limit: rows });
      expect(of("shell:window_set_size")[0]).toEqual({ width: 420, height });
    },
  );

  it("a failed settings read keeps the defaults", async () => {
    const { of } = await mount({
      get_settings: () => Promise.reject("db locked"),
    });
    expect(of("get_clips")[0]).toEqual({ limit: 10 });
  });

  it("a search of spaces loads the plain list and shows the empty text", async () => {
    const { of, field } = await mount({}, []);
    fireEvent.input(field, { target: { value: "   " } });
    await waitFor(() => expect(of("get_clips")).toHaveLength(2));
    expect(of("search_clips_cmd")).toEqual([]);
    screen.getByText("No clips yet — copy something to try");
  });

  it.each([
    ["en", "", "No clips yet — copy something to try"],
    ["en", "x", "No matches"],
    ["zh", "", "暂无记录,复制任意内容试试"],
    ["zh", "x", "无匹配结果"],
    ["zh-TW", "", "No clips yet — copy something to try"],
  ])("language %s with search %j shows %s", async (lang, text, shown) => {
    const { of, field } = await mount({ get_settings: () => ({ lang }) }, []);
    if (text) {
      fireEvent.input(field, { target: { value: text } });
      await waitFor(() => expect(of("search_clips_cmd")).toHaveLength(1));
    }
    await screen.findByText(shown);
  });

  it.each([
    ["en", "Image 640×400"],
    ["zh", "图片 640×400"],
  ])("a picture row in %s reads %s", async (lang, shown) => {
    const picture = { ...clip(1, "[图片 640x400]"), clip_type: "image" };
    await mount({ get_settings: () => ({ lang }) }, [picture]);
    const [item] = await screen.findAllByRole("option");
    await waitFor(() => expect(item.textContent).toBe(`1${shown}`));
  });

  it.each([
    ["en", "image", [3, 2]],
    ["en", "IMAGE 30", [3]],
    ["en", "ge 640", [2]],
    ["en", "hello", [1]],
    ["zh", "图片", [3, 2]],
    ["zh", "image", []],
  ])(
    "in %s a search for %j finds the rows %j, pictures by their shown label",
    async (lang, text, ids) => {
      const rows = [
        { ...clip(3, "[图片 3000x2000]"), clip_type: "image" },
        { ...clip(2, "[图片 640x400]"), clip_type: "image" },
        clip(1, "hello"),
      ];
      // The core's search: the stored preview or source holds the text.
      const search: Answer = ({ query, limit }) =>
        rows
          .filter((r) =>
            `${r.preview}\n${r.source_app}`
              .toLowerCase()
              .includes(String(query).toLowerCase()),
          )
          .slice(0, Number(limit));
      const { field } = await mount(
        { get_settings: () => ({ lang }), search_clips_cmd: search },
        rows,
      );
      fireEvent.input(field, { target: { value: text } });
      const shown = () =>
        screen.queryAllByRole("option").map((o) => o.textContent);
      const want = ids.map((id, i) => {
        const row = rows.find((r) => r.id === id)!;
        const label = lang === "zh" ? "图片" : "Image";
        const size = /(\d+)x(\d+)/.exec(row.preview);
        return `${i + 1}${size ? `${label} ${size[1]}×${size[2]}` : row.preview}`;
      });
      await waitFor(() => expect(shown()).toEqual(want));
    },
  );

  it("masks previews unless masking is off, and numbers only the first nine rows", async () => {
    const rows = Array.from({ length: 11 }, (_, i) =>
      clip(i + 1, `tel 1381234567${i % 10}`),
    );
    for (const [setting, preview] of [
      [undefined, "tel 138****5670"],
      ["false", "tel 13812345670"],
    ] as const) {
      await mount({ get_settings: () => ({ mask_sensitive: setting }) }, rows);
      const items = await screen.findAllByRole("option");
      expect(items).toHaveLength(11);
      expect(items[0].textContent).toBe(`1${preview}`);
      expect(
        items.map((li) => li.querySelector(".ql-badge")!.textContent),
      ).toEqual([..."123456789", "", ""]);
      cleanup();
    }
  });

  it("gaining the focus reloads and focuses the field; losing it hides", async () => {
    const { of, field } = await mount({
      get_settings: () => ({ theme: "light" }),
    });
    const loads = of("get_clips").length;
    field.blur();
    window.dispatchEvent(new Event("focus"));
    await waitFor(() => expect(document.activeElement).toBe(field));
    expect(of("get_clips")).toHaveLength(loads + 1);
    window.dispatchEvent(new Event("blur"));
    expect(of("shell:window_hide")).toHaveLength(1);
  });

  it("an older reload that answers late does not overwrite a newer one", async () => {
    let release: (rows: ClipDto[]) => void = () => {};
    let first = true;
    await mount({
      get_clips: () => {
        if (!first) return [clip(9, "new")];
        first = false;
        return new Promise<ClipDto[]>((r) => (release = r));
      },
    });
    window.dispatchEvent(new Event("focus"));
    await screen.findByText("new");
    release([clip(1, "old")]);
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.queryByText("old")).toBeNull();
  });
});
