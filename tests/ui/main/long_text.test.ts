import { describe, expect, it } from "vitest";
import { textPieces } from "../../../ui/src/pages/main/long_text";
import { maskSensitive } from "../../../ui/src/mask";

describe("textPieces", () => {
  it.each([
    ["empty", "", 8, [""]],
    ["short", "one two", 8, ["one two"]],
    ["at spaces", "aaa bbb ccc ddd", 8, ["aaa bbb ", "ccc ddd"]],
    ["at line breaks", "aaaaa\nbbbbbbb\ncc", 8, ["aaaaa\n", "bbbbbbb\n", "cc"]],
    // No white space in the second half of a piece: cut at its size.
    [
      "one long word",
      "abcdefghijklmnopqrst",
      8,
      ["abcdefgh", "ijklmnop", "qrst"],
    ],
  ])("%s", (_name, text, size, pieces) => {
    expect(textPieces(text, size)).toEqual(pieces);
  });

  it("pieces masked one by one read as the whole text masked", () => {
    const line =
      "mail ann.lee@example.org tel 13812345678 id 11010519491231002X ";
    const text = line.repeat(400);
    const pieces = textPieces(text, 1000);
    expect(pieces.length).toBeGreaterThan(20);
    expect(pieces.join("")).toBe(text);
    expect(pieces.map(maskSensitive).join("")).toBe(maskSensitive(text));
  });
});
