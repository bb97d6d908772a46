import { describe, expect, it } from "vitest";
import { layoutChronological, parseStoryDate } from "./storyDate";

describe("parseStoryDate", () => {
  it.each<[string, number | null]>([
    ["1847", 1847 + 6 / 12 + 15 / 365],
    ["  1847  ", 1847 + 6 / 12 + 15 / 365],
    ["-44", -44 + 6 / 12 + 15 / 365],
    ["1923-03", 1923 + 2 / 12 + 15 / 365],
    ["1923-03-15", 1923 + 2 / 12 + 15 / 365],
    ["500 BC", -500],
    ["500bce", -500],
    ["Mar 1923", 1923 + 2 / 12],
    ["march 1923", 1923 + 2 / 12],
    ["15 Jun 2045", 2045 + 5 / 12 + 15 / 365],
    ["March 15, 1923", 1923 + 2 / 12 + 15 / 365],
    ["Dec 3 1999", 1999 + 11 / 12 + 3 / 365],
    ["AD 1200", 1200],
    ["1234567 CE", 1234567],
    ["Sept 1923", null],
    ["Spring 1923", null],
    ["Day 5", null],
    ["", null],
    ["   ", null],
  ])("%j", (text, want) => {
    const got = parseStoryDate(text);
    if (want === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(want, 9);
  });
});

const e = (id: string, sort_order: number, event_date: string | null) => ({ id, sort_order, event_date });

describe("layoutChronological", () => {
  it.each([
    {
      name: "no dates",
      events: [e("b", 1, null), e("a", 0, null)],
      want: [
        ["a", 0],
        ["b", 120],
      ],
    },
    {
      name: "one date first",
      events: [e("u", 0, null), e("d", 1, "1900")],
      want: [
        ["d", 0],
        ["u", 120],
      ],
    },
    {
      name: "two dates a century apart and an undated one",
      events: [e("u", 0, "someday"), e("late", 1, "2000"), e("early", 2, "1900")],
      want: [
        ["early", 0],
        ["late", 120],
        ["u", 240],
      ],
    },
    {
      name: "a close pair is pushed 80 apart",
      events: [e("a", 0, "0"), e("b", 1, "1"), e("c", 2, "10")],
      want: [
        ["a", 0],
        ["b", 80],
        ["c", 240],
      ],
    },
    {
      name: "same dates space by rows",
      events: [e("a", 0, "1900"), e("b", 1, "1900"), e("c", 2, "1900")],
      want: [
        ["a", 0],
        ["b", 120],
        ["c", 240],
      ],
    },
    {
      name: "a long gap is cut to 600 and the rest follow",
      events: [...Array.from({ length: 19 }, (_, i) => e(`n${i}`, i, String(i))), e("far", 19, "100000")],
      want: [
        ["n0", 0],
        ["n1", 80],
        ["n18", 1440],
        ["far", 2040],
      ],
    },
  ])("$name", ({ events, want }) => {
    const placed = layoutChronological(events);
    const at = Object.fromEntries(placed.map((p) => [p.event.id, p.offset]));
    for (const [id, y] of want) expect(at[id as string], id as string).toBeCloseTo(y as number, 6);
    if (want.length === events.length) expect(placed.map((p) => p.event.id)).toEqual(want.map((w) => w[0]));
  });
});
