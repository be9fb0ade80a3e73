import { describe, expect, it, vi } from "vitest";
import {
  DICTS,
  LANGS,
  createTextService,
  flatten,
  pageTexts,
} from "../../ui/src/texts";
import { SYNC_CODES, errorText } from "../../ui/src/error_text";

const placeholders = (text: string) =>
  (text.match(/\{[a-z]+\}/gi) ?? []).sort();

describe("dictionaries", () => {
  it("English holds the 205 keys and the 17 names for assistive technology, every language the same ones", () => {
    const english = [...DICTS.en.keys()].sort();
    expect(english).toHaveLength(205 + 17);
    for (const lang of LANGS) {
      expect([...DICTS[lang].keys()].sort(), lang).toEqual(english);
    }
  });

  it("no text is empty and every text has the placeholders of its English one", () => {
    for (const lang of LANGS) {
      for (const [key, text] of DICTS[lang]) {
        expect(text.trim(), `${lang} ${key}`).not.toBe("");
        expect(placeholders(text), `${lang} ${key}`).toEqual(
          placeholders(DICTS.en.get(key)!),
        );
      }
    }
  });

  it("translations are translations, not English copies", () => {
    for (const lang of ["zh", "ja"] as const) {
      for (const key of ["search.ph", "seqbar.cancel", "err.seq.empty"]) {
        expect(DICTS[lang].get(key)).not.toBe(DICTS.en.get(key));
      }
    }
  });

  it("Spanish calls an entry by one word throughout", () => {
    const mixed = [...DICTS.es].filter(([, text]) => /recorte/i.test(text));
    expect(mixed).toEqual([]);
  });

  it("flattening keeps only text leaves, nested at any depth", () => {
    const map = flatten({
      a: "A",
      b: { c: "C", d: { e: "E" } },
      n: 5 as unknown as string,
    });
    expect([...map]).toEqual([
      ["a", "A"],
      ["b.c", "C"],
      ["b.d.e", "E"],
    ]);
  });
});

describe("text service", () => {
  const dict = {
    zh: new Map([["only.zh", "中"]]),
    en: new Map([
      ["both", "Both {n} and {n}"],
      ["hk", "Press {hk} · {n} left"],
    ]),
    de: new Map([["both", "Beide {n}"]]),
    ja: new Map<string, string>(),
    es: new Map<string, string>(),
  };

  it.each([
    ["de", "both", { n: 2 }, "Beide 2"],
    ["ja", "both", { n: 7 }, "Both 7 and 7"],
    ["ja", "missing.key", undefined, "missing.key"],
    ["en", "only.zh", undefined, "only.zh"],
    ["en", "hk", { hk: "Ctrl+Alt+V" }, "Press Ctrl+Alt+V · {n} left"],
    ["en", "hk", { n: 0, hk: "" }, "Press  · 0 left"],
  ] as const)("%s %s %j → %s", (lang, key, params, expected) => {
    const texts = createTextService({ dict, defaultLang: "en" });
    texts.setLang(lang);
    expect(texts.t(key, params)).toBe(expected);
  });

  it("starts in English, ignores unknown codes and tells listeners of changes", () => {
    const texts = pageTexts();
    const heard = vi.fn();
    const stop = texts.subscribe(heard);
    expect(texts.getLang()).toBe("en");
    for (const code of ["xx", "", "EN", "zh-CN"]) texts.setLang(code);
    expect(texts.getLang()).toBe("en");
    expect(heard).not.toHaveBeenCalled();
    texts.setLang("zh");
    expect(texts.getLang()).toBe("zh");
    expect(texts.t("seqbar.progress", { i: 1, n: 3 })).toBe("已粘贴 1/3");
    stop();
    texts.setLang("de");
    expect(heard.mock.calls).toEqual([["zh"]]);
  });
});

describe("error text", () => {
  const texts = pageTexts();

  it.each([
    [
      "a coded error with params",
      {
        code: "hotkey.register_failed",
        detail: "热键注册失败(可能被其他程序占用)",
        params: [["key", "quick_paste"]],
      },
      "Failed to register hotkey quick_paste (it may be in use by another app)",
    ],
    [
      "a combination held by another of the program's hotkeys names that setting",
      {
        code: "hotkey.in_use",
        detail: "热键已被 seq_hotkey 使用",
        params: [
          ["key", "evoke_hotkey"],
          ["by", "seq_hotkey"],
        ],
      },
      "Hotkey evoke_hotkey: this combination is already used by seq_hotkey",
    ],
    [
      "a coded error without params keeps the placeholders",
      { code: "ai.http_error", detail: "x" },
      "AI service error (HTTP {status}): {msg}",
    ],
    [
      "numeric params",
      {
        code: "ai.read_failed",
        detail: "",
        params: [
          ["status", 502],
          ["msg", "bad"],
        ],
      },
      "Failed to read AI response (HTTP 502): bad",
    ],
    [
      "internal shows its detail",
      { code: "internal", detail: "disk full" },
      "disk full",
    ],
    [
      "an unknown code with an empty detail shows the code",
      { code: "x.new", detail: "" },
      "x.new",
    ],
    [
      "an unknown code without detail shows the code",
      { code: "x.new" },
      "x.new",
    ],
    [
      "a sync code",
      "sync_auth_failed",
      "The server refused the username or password",
    ],
    [
      "a sync code with its detail",
      "sync_server_error: HTTP 302",
      "The server answered with an error (HTTP 302)",
    ],
    [
      "a detail that holds a colon of its own",
      "sync_network: Connection refused: port 9",
      "Could not reach the server: Connection refused: port 9",
    ],
    [
      "a text that only begins like a sync code",
      "sync_auth_failedx",
      "sync_auth_failedx",
    ],
    [
      "a plain failure text",
      "Command nope not found",
      "Command nope not found",
    ],
    [
      "an Error",
      new Error("native bridge unavailable"),
      "native bridge unavailable",
    ],
    ["an object without code", { reason: 1 }, '{"reason":1}'],
    ["null", null, "null"],
  ])("%s", (_, failure, expected) => {
    expect(errorText(failure, texts)).toBe(expected);
  });

  // The list is the one the core's tests check every code it answers against.
  it("every coded sync text has its text in all five languages", () => {
    expect(SYNC_CODES.length).toBeGreaterThanOrEqual(10);
    for (const code of SYNC_CODES) {
      const key = `err.sync.${code.slice("sync_".length)}`;
      for (const lang of LANGS)
        expect(DICTS[lang].has(key), `${lang} ${key}`).toBe(true);
      const shown = errorText(`${code}: DETAIL`, texts);
      expect(shown, code).not.toContain(code);
      if (DICTS.en.get(key)!.includes("{detail}"))
        expect(shown).toContain("DETAIL");
    }
    const ja = pageTexts();
    ja.setLang("ja");
    expect(errorText("sync_not_configured", ja)).toBe(
      DICTS.ja.get("err.sync.not_configured"),
    );
  });

  it("uses the current language, falling back to English", () => {
    const zh = pageTexts();
    zh.setLang("zh");
    expect(errorText({ code: "seq.empty", detail: "队列为空" }, zh)).toBe(
      "队列为空",
    );
    expect(errorText({ code: "internal", detail: "oops" }, zh)).toBe("oops");
  });
});
