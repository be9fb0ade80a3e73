import { afterEach, describe, expect, it, vi } from "vitest";
import {
  act,
  cleanup,
  fireEvent,
  render,
  screen,
  waitFor,
} from "@testing-library/preact";
import { listen } from "../../../ui/src/bridge";
import { MainPage } from "../../../ui/src/pages/main/main_page";
import {
  HEAD_LIMIT,
  LIST_LIMIT,
  POLL_MS,
} from "../../../ui/src/pages/main/use_history";
import type { ClipDto } from "../../../ui/src/records";
import { LANGS, pageTexts } from "../../../ui/src/texts";
import { createThemeController } from "../../../ui/src/theme";
import { fakeCommands, type Answer } from "../fake_commands";

// A core in memory: the history as the commands see it, and every call made.
function fakeCore(clips: ClipDto[], answers: Record<string, Answer> = {}) {
  const core = { clips };
  const fake = fakeCommands({
    get_clips: () => core.clips,
    get_clip_count: () => core.clips.length,
    get_clip_detail: ({ id }) => {
      const c = core.clips.find((x) => x.id === id)!;
      return {
        ...c,
        text: c.preview,
        html: null,
        image_path: null,
        thumb_path: null,
        file_paths: null,
        source_title: null,
      };
    },
    list_tags: () => [],
    get_tag_map: () => ({}),
    get_settings: () => ({}),
    ...answers,
  });
  return Object.assign(core, fake);
}

function clip(id: number, preview: string, pinned = false): ClipDto {
  return {
    id,
    clip_type: "text",
    preview,
    source_app: "Editor",
    created_at: Date.now(),
    pinned,
  };
}

async function openPage(clips: ClipDto[], answers?: Record<string, Answer>) {
  const core = fakeCore(clips, answers);
  const view = render(
    <MainPage
      texts={pageTexts()}
      theme={createThemeController()}
      invoke={core.invoke}
      listen={listen}
    />,
  );
  if (clips.length > 0) await screen.findByText(clips[0].preview);
  return {
    core,
    view,
    search: view.container.querySelector(".tv-search-field")!,
  };
}

// The window hidden or shown, as the page learns it.
function setHidden(hidden: boolean) {
  Object.defineProperty(document, "hidden", {
    configurable: true,
    get: () => hidden,
  });
  document.dispatchEvent(new Event("visibilitychange"));
}

// The element once the page has drawn it.
const shown = (selector: string) =>
  waitFor(() => {
    const element = document.querySelector(selector);
    if (!element) throw new Error(`${selector} is not drawn`);
    return element;
  });

const row = (id: number) => document.querySelector(`.tv-row[data-id="${id}"]`)!;

afterEach(cleanup);

describe("main page", () => {
  it("shows the welcome block without entries and 'no match' when a query hides all", async () => {
    const empty = await openPage([]);
    expect(await screen.findByText("Welcome to Tavrin")).toBeTruthy();
    empty.view.unmount();
    const { search } = await openPage([clip(1, "alpha"), clip(2, "beta")]);
    fireEvent.input(search, { target: { value: "zzz" } });
    expect(await screen.findByText("No matching clips")).toBeTruthy();
    expect(screen.getByText("2 clips")).toBeTruthy(); // the total, not the filtered count
  });

  it.each([
    { key: { key: "Enter" }, mode: "original" },
    { key: { key: "Enter", shiftKey: true }, mode: "text" },
    { key: { key: "Enter", ctrlKey: true }, mode: "image" },
  ])(
    "pastes the top match from the search field with $key as $mode",
    async ({ key, mode }) => {
      const { core, search } = await openPage([
        clip(1, "one"),
        clip(2, "two"),
        clip(3, "three"),
        clip(4, "twelve"),
      ]);
      fireEvent.input(search, { target: { value: "tw" } });
      fireEvent.keyDown(search, key);
      await waitFor(() =>
        expect(core.of("paste_clip")).toEqual([{ id: 2, mode }]),
      );
    },
  );

  it("forgets the clicked row once the query changes", async () => {
    const clips = [
      clip(1, "apple"),
      clip(2, "apricot"),
      clip(3, "banana"),
      clip(4, "avocado"),
    ];
    const { core, search } = await openPage(clips);
    fireEvent.click(row(3));
    await waitFor(() =>
      expect(document.querySelector(".tv-panel-head")).toBeTruthy(),
    );
    fireEvent.click(document.querySelector(".tv-panel-head .tv-icon-btn")!); // close the panel
    fireEvent.input(search, { target: { value: "a" } });
    fireEvent.keyDown(search, { key: "Enter" });
    await waitFor(() =>
      expect(core.of("paste_clip")).toEqual([{ id: 1, mode: "original" }]),
    );
  });

  it("keeps the current clip on its id when a list load adds entries above it", async () => {
    const { core, search } = await openPage([
      clip(1, "first"),
      clip(2, "second"),
    ]);
    fireEvent.click(row(2));
    await waitFor(() =>
      expect(document.querySelector(".tv-panel-head")).toBeTruthy(),
    );
    fireEvent.click(document.querySelector(".tv-panel-head .tv-icon-btn")!);
    core.clips = [clip(5, "newer"), ...core.clips];
    await act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    await screen.findByText("newer");
    fireEvent.keyDown(search, { key: "Enter" });
    await waitFor(() =>
      expect(core.of("paste_clip")).toEqual([{ id: 2, mode: "original" }]),
    );
  });

  describe("a show after a hide", () => {
    afterEach(() => {
      delete (document as { hidden?: boolean }).hidden;
    });

    // The page loads while its window is hidden; this is its first show.
    const firstShow = () =>
      act(() => {
        window.dispatchEvent(new Event("focus"));
      });

    // The user clicked an older row, searched and selected; the window hid and
    // `arrived` was copied meanwhile; now it is shown again.
    async function leftAndShown(clips: ClipDto[], arrived: ClipDto[]) {
      const page = await openPage(clips);
      await firstShow();
      fireEvent.click(row(clips[clips.length - 1].id));
      fireEvent.click(row(clips[0].id), { ctrlKey: true });
      fireEvent.input(page.search, {
        target: { value: clips[clips.length - 1].preview },
      });
      await shown(".tv-selbar");
      setHidden(true);
      page.core.clips = [...arrived, ...page.core.clips];
      setHidden(false);
      return page;
    }
    const panelText = () =>
      document.querySelector(".tv-panel-text")?.textContent;

    it.each([
      {
        name: "the newest history entry below the pins",
        clips: [clip(1, "pinned", true), clip(2, "old"), clip(3, "older")],
        arrived: [clip(9, "just copied")],
        newest: 9,
      },
      {
        name: "the first pin when there is no other entry",
        clips: [clip(1, "pin one", true), clip(2, "pin two", true)],
        arrived: [],
        newest: 1,
      },
    ])(
      "starts fresh on $name, and Enter pastes it",
      async ({ clips, arrived, newest }) => {
        const { core, search } = await leftAndShown(clips, arrived);
        await waitFor(() =>
          expect(row(newest).classList).toContain("is-current"),
        );
        expect((search as HTMLInputElement).value).toBe("");
        expect(document.querySelector(".tv-selbar")).toBeNull();
        await waitFor(() =>
          expect(panelText()).toBe(
            [...arrived, ...clips].find((c) => c.id === newest)!.preview,
          ),
        );
        fireEvent.keyDown(search, { key: "Enter" });
        await waitFor(() =>
          expect(core.of("paste_clip")).toEqual([
            { id: newest, mode: "original" },
          ]),
        );
      },
    );

    it("pastes what was copied while hidden also when Enter comes before the list", async () => {
      const first = [clip(1, "old")];
      let gate = Promise.resolve();
      const held: { clips?: ClipDto[] } = {};
      const { core, search } = await openPage(first, {
        get_clips: async () => {
          await gate;
          return held.clips ?? first;
        },
      });
      held.clips = core.clips;
      await firstShow();
      setHidden(true);
      let release = () => {};
      gate = new Promise<void>((done) => (release = done));
      core.clips = held.clips = [clip(2, "just copied"), ...first];
      setHidden(false);
      fireEvent.keyDown(search, { key: "Enter" });
      await act(() => new Promise((done) => setTimeout(done, 0)));
      expect(core.of("paste_clip")).toEqual([]);
      release();
      await waitFor(() =>
        expect(core.of("paste_clip")).toEqual([{ id: 2, mode: "original" }]),
      );
    });

    it("changes nothing on a focus gain while shown", async () => {
      const { core, search } = await openPage([clip(1, "new"), clip(2, "old")]);
      await firstShow();
      fireEvent.click(row(2));
      await waitFor(() => expect(panelText()).toBe("old"));
      core.clips = [clip(3, "newest"), ...core.clips];
      await act(() => {
        window.dispatchEvent(new Event("focus"));
      });
      await screen.findByText("newest");
      expect(panelText()).toBe("old");
      fireEvent.keyDown(search, { key: "Enter" });
      await waitFor(() =>
        expect(core.of("paste_clip")).toEqual([{ id: 2, mode: "original" }]),
      );
    });
  });

  it("hides the window on Escape once the key is let go", async () => {
    const { core, search } = await openPage([clip(1, "one")]);
    fireEvent.keyDown(search, { key: "Escape" });
    fireEvent.keyDown(search, { key: "Escape", repeat: true });
    await act(() => new Promise((done) => setTimeout(done, 0)));
    expect(core.of("shell:window_hide")).toEqual([]);
    fireEvent.keyUp(search, { key: "Escape" });
    await waitFor(() => expect(core.of("shell:window_hide")).toHaveLength(1));
  });

  it("deletes the clip that was current when Delete was pressed", async () => {
    const { core } = await openPage([clip(1, "first"), clip(2, "second")]);
    fireEvent.keyDown(document.body, { key: "Delete" });
    await screen.findByText("Delete this clip?");
    core.clips = [clip(7, "arrived meanwhile"), ...core.clips];
    await act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    await screen.findByText("arrived meanwhile");
    fireEvent.click(screen.getByText("OK"));
    await waitFor(() => expect(core.of("delete_clip")).toEqual([{ id: 1 }]));
  });

  it("marks search hits in the raw preview without splitting its escapes", async () => {
    const { search } = await openPage([clip(1, "A & B <amp>")]);
    fireEvent.input(search, { target: { value: "amp" } });
    await waitFor(() =>
      expect(row(1).querySelector(".tv-row-preview")!.innerHTML).toBe(
        "A &amp; B &lt;<mark>amp</mark>&gt;",
      ),
    );
  });

  it("leaves the window open with a hint when the paste keystroke did not go out", async () => {
    const { core } = await openPage([clip(1, "one")], {
      paste_clip: () => false,
    });
    fireEvent.dblClick(row(1));
    expect(await screen.findByText(/press Ctrl\+V manually/)).toBeTruthy();
    expect(core.of("shell:window_hide")).toEqual([]);
  });

  it("copies the selection in the order it was made and empties it", async () => {
    const { core } = await openPage([
      clip(1, "one"),
      clip(2, "two"),
      clip(3, "three"),
    ]);
    fireEvent.click(row(3), { ctrlKey: true });
    fireEvent.click(row(1), { ctrlKey: true });
    expect(await screen.findByText("2 selected")).toBeTruthy();
    fireEvent.keyDown(document.body, { key: "c", ctrlKey: true });
    await waitFor(() =>
      expect(core.of("copy_selected")).toEqual([{ ids: [3, 1] }]),
    );
    await waitFor(() => expect(screen.queryByText("2 selected")).toBeNull());
  });

  it("shows by the next poll an entry that arrives while a list load is answered", async () => {
    vi.useFakeTimers({ toFake: ["setInterval"] });
    try {
      const clips = [clip(1, "older")];
      let arriveNow = true;
      const { core } = await openPage(clips, {
        // The entry is stored just after the list was read for the first load.
        get_clips: () => {
          const answer = [...clips];
          if (arriveNow) clips.unshift(clip(2, "arrived meanwhile"));
          arriveNow = false;
          return answer;
        },
        get_clip_count: () => clips.length,
      });
      await waitFor(() => expect(core.of("get_clips").length).toBe(1));
      await act(() => {
        vi.advanceTimersByTime(POLL_MS);
      });
      expect(await screen.findByText("arrived meanwhile")).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });

  it("loads only the head while hidden and the whole list once shown, whichever answers first", async () => {
    setHidden(true);
    try {
      const whole = [clip(2, "newer"), clip(1, "older")];
      let answerHead!: () => void;
      const headHeld = new Promise<void>((go) => (answerHead = go));
      const { core } = await openPage([], {
        // The head's answer comes late and holds the list as it was before.
        get_clips: ({ limit }) =>
          limit === HEAD_LIMIT ? headHeld.then(() => [whole[1]]) : whole,
        get_clip_count: () => whole.length,
      });
      await waitFor(() =>
        expect(core.of("get_clips")).toEqual([{ limit: HEAD_LIMIT }]),
      );
      setHidden(false);
      expect(await screen.findByText("newer")).toBeTruthy();
      expect(core.of("get_clips")).toEqual([
        { limit: HEAD_LIMIT },
        { limit: LIST_LIMIT },
      ]);
      await act(async () => {
        answerHead();
        // A timer runs only once the answers already due have been handled.
        await new Promise((done) => setTimeout(done, 0));
      });
      expect(screen.getByText("newer")).toBeTruthy();
      expect(screen.getByText("older")).toBeTruthy();
    } finally {
      delete (document as { hidden?: boolean }).hidden;
    }
  });

  it("rests the count poll while the window is hidden and takes it up when shown", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      const { core } = await openPage([clip(1, "one")]);
      await waitFor(() => expect(core.of("get_clips").length).toBe(1));
      setHidden(true);
      const before = core.of("get_clip_count").length;
      await act(() => {
        vi.advanceTimersByTime(POLL_MS * 5);
      });
      expect(core.of("get_clip_count").length).toBe(before);
      setHidden(false);
      // The show loads the list itself; the poll follows.
      await waitFor(() => expect(core.of("get_clips").length).toBe(2));
      const shown = core.of("get_clip_count").length;
      await act(() => {
        vi.advanceTimersByTime(POLL_MS);
      });
      await waitFor(() =>
        expect(core.of("get_clip_count").length).toBe(shown + 1),
      );
    } finally {
      delete (document as { hidden?: boolean }).hidden;
      vi.useRealTimers();
    }
  });

  it("header buttons reach the shell, the middle one by the maximized state", async () => {
    let maximized = false;
    const { core } = await openPage([clip(1, "one")], {
      "shell:window_is_maximized": () => maximized,
    });
    const tips = () =>
      [...document.querySelectorAll<HTMLElement>(".tv-winbtn")].map(
        (b) => b.title,
      );
    expect(tips()).toEqual(["Minimize", "Maximize", "Close"]);
    for (const b of document.querySelectorAll<HTMLElement>(".tv-winbtn"))
      fireEvent.click(b);
    await waitFor(() =>
      expect(
        core.calls
          .map(([cmd]) => cmd)
          .filter((c) => /minimize|toggle|close/.test(c)),
      ).toEqual([
        "shell:window_minimize",
        "shell:window_toggle_maximize",
        "shell:window_close",
      ]),
    );
    maximized = true;
    await act(() => {
      window.dispatchEvent(new Event("resize"));
    });
    await waitFor(() =>
      expect(tips()).toEqual(["Minimize", "Restore", "Close"]),
    );
    // Maximized, the window has no resize edges.
    expect(document.querySelector(".tv-edge")).toBeNull();
  });

  it.each([
    { name: " fresh ", answer: 9, tags: [2, 9] }, // a new tag, the name trimmed
    { name: "work", answer: null, tags: [2, 1] }, // the name exists: that tag
    { name: "home", answer: null, tags: [2] }, // the clip has it already
  ])(
    "a tag made in the picker from '$name' goes onto the clip",
    async ({ name, answer, tags }) => {
      let known = [
        { id: 1, name: "work", color: 0 },
        { id: 2, name: "home", color: 1 },
      ];
      const { core } = await openPage([clip(1, "one")], {
        list_tags: () => known,
        get_tag_map: () => ({ "1": [2] }),
        create_tag: () => {
          if (answer !== null)
            known = [...known, { id: answer, name: name.trim(), color: 2 }];
          return answer;
        },
      });
      fireEvent.click(row(1));
      fireEvent.click(await shown(".tv-chip-add"));
      const field = await shown(".tv-picker-input");
      fireEvent.input(field, { target: { value: name } });
      fireEvent.keyDown(field, { key: "Enter" });
      await waitFor(() =>
        expect(core.of("create_tag")).toEqual([{ name: name.trim() }]),
      );
      await waitFor(() => expect(core.of("list_tags").length).toBe(2));
      await waitFor(() =>
        expect(core.of("set_clip_tags")).toEqual(
          tags.length > 1 ? [{ clipId: 1, tagIds: tags }] : [],
        ),
      );
      expect(core.of("paste_clip")).toEqual([]); // Enter in the picker does not paste
    },
  );

  it.each([
    { type: "text", keySet: "1", ai: "enabled" },
    { type: "text", keySet: "0", ai: "disabled" },
    { type: "image", keySet: "1", ai: "absent" },
    { type: "files", keySet: "1", ai: "absent" },
  ])(
    "offers model actions on $type clips: $ai with key flag $keySet",
    async ({ type, keySet, ai }) => {
      const c = { ...clip(1, "entry"), clip_type: type };
      const { core } = await openPage([c], {
        get_settings: () => ({ ai_api_key_set: keySet }),
      });
      // The settings copy is in place once the page asks for the language after it.
      await waitFor(() =>
        expect(core.of("get_setting")).toContainEqual({ key: "lang" }),
      );
      fireEvent.contextMenu(row(1), { clientX: 790, clientY: 40 });
      const menu = await waitFor(() =>
        document.querySelector<HTMLElement>(".tv-menu")!,
      );
      expect(menu.style.left).toBe(
        `${window.innerWidth >= 790 + 150 ? 790 : window.innerWidth - 150}px`,
      );
      const entry = menu.querySelector('[data-sub="ai"]');
      if (ai === "absent") return expect(entry).toBeNull();
      fireEvent.mouseEnter(entry!);
      const items = [
        ...menu.querySelectorAll<HTMLButtonElement>(".tv-submenu button"),
      ];
      expect(items.map((b) => b.disabled)).toEqual(
        Array(4).fill(ai === "disabled"),
      );
      // Why they are off is said inside the submenu; a tooltip on its entry
      // would cover the submenu.
      expect(menu.querySelector(".tv-menu-parent")!.hasAttribute("title")).toBe(
        false,
      );
      expect(menu.querySelector(".tv-menu-note")?.textContent ?? null).toBe(
        ai === "disabled" ? "Configure an AI service in Settings first" : null,
      );
    },
  );
});

describe("a history the core cannot use", () => {
  const path = "/home/u/.local/share/com.tavrin.app/tavrin_app.db";
  const inLang = (lang: string) => {
    const texts = pageTexts();
    texts.setLang(lang);
    return texts;
  };

  it.each(LANGS)(
    "is named with its path, the failure and what to do, in %s, instead of the raw failure",
    async (lang) => {
      const broken = () => {
        throw "file is not a database";
      };
      await openPage([], {
        get_setting: ({ key }) => (key === "lang" ? lang : null),
        get_clip_count: broken,
        get_clips: broken,
        get_history_state: () => ({
          state: "unusable",
          path,
          detail: "file is not a database",
        }),
      });
      const notice = inLang(lang).t("store.unusable", {
        path,
        detail: "file is not a database",
      });
      // One line under the search bar: the notice, not the raw failure beside it.
      const lines = () =>
        [...document.querySelectorAll(".tv-load-error")].map(
          (e) => e.textContent,
        );
      await waitFor(() => expect(lines()).toEqual([notice]));
      expect(notice).toContain(path);
      if (lang !== "en")
        expect(notice).not.toBe(inLang("en").t("store.unusable"));
    },
  );

  it("shows a read-only history's entries with a line that new copies are not stored", async () => {
    await openPage([clip(1, "kept entry")], {
      get_history_state: () => ({ state: "read_only", path, detail: "" }),
    });
    const notice = await shown(".tv-store-notice");
    expect(notice.textContent).toBe(inLang("en").t("store.readonly", { path }));
    expect(screen.getByText("kept entry")).toBeTruthy();
    expect(screen.getByText("1 clips")).toBeTruthy();
  });
});
