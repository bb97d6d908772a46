import { describe, expect, it } from "vitest";
import type { Relationship, RelationshipPhase } from "../types";
import { movePhase } from "./ChangeEditor";
import { previewSentence } from "./NewRelationshipDialog";
import { layoutFamilyTree } from "./familyTree";
import { fitTransform, layoutNetwork } from "./networkLayout";
import { layoutOrgChart, rankCluster } from "./orgChart";
import { edgeLines, phaseIndexAt, shownRelationships, sliderValueAtPointer, sliderValueFor } from "./phases";
import { legendTypes } from "./NetworkMap";
import { badgeLines } from "./OrgChartView";
import {
  initial,
  lensKeeps,
  LENSES,
  nameLines,
  type RelationEdge,
  RELATIONSHIP_TYPES,
  relationshipSentence,
  typeColor,
  typeDash,
} from "./relationshipTypes";

const rel = (
  id: string,
  a: string,
  b: string,
  type = "ally",
  bidirectional = true,
  label = "",
): Relationship => ({
  id,
  character_a_id: a,
  character_b_id: b,
  character_a_name: a,
  character_b_name: b,
  type,
  label,
  bidirectional,
  event_id: null,
});
const phase = (id: string, relationship_id: string, sort_order: number, type: string): RelationshipPhase => ({
  id,
  relationship_id,
  type,
  label: `${type} label`,
  start_event_id: null,
  end_event_id: null,
  start_event_name: null,
  end_event_name: null,
  sort_order,
});

describe("relationship vocabulary", () => {
  it.each<[string, string | null, string, string, boolean, string]>([
    ["Ann", "Ben", "friend", "", true, "Ann & Ben are friends"],
    ["Ann", "Ben", "custom", "pen pals", true, "Ann & Ben — pen pals"],
    ["Ann", "Ben", "mentor", "", true, "Ann & Ben — mentor"],
    ["Ann", "Ben", "mentor", "", false, "Ann is mentor to Ben"],
    ["Ann", "Ben", "rival", "old grudge", false, "Ann — old grudge — Ben"],
    ["Ann", null, "custom", "", false, "Ann → ? (custom)"],
  ])("%s/%s %s %j bidirectional=%s", (a, b, type, label, bi, want) =>
    expect(relationshipSentence(a, b, type, label, bi)).toBe(want),
  );
  it("draws unknown types in the custom colour and lets a lens keep a relationship by any phase", () => {
    expect(typeColor("nemesis")).toBe("#636780");
    const family = LENSES.find((l) => l.id === "family")!;
    expect(lensKeeps(family, "ally", ["ally", "spouse"])).toBe(true);
    expect(lensKeeps(family, "ally", ["friend"])).toBe(false);
  });
  it("tells every type from every other on the map and in its legend, by colour or by line", () => {
    const looks = RELATIONSHIP_TYPES.map((t) => `${typeColor(t.value)} ${typeDash(t.value) ?? "solid"}`);
    expect(new Set(looks).size).toBe(RELATIONSHIP_TYPES.length);
  });
});

describe("story slider", () => {
  it.each<[number, number, number]>([
    [0, 3, 0],
    [1, 3, 2],
    [0.5, 3, 1],
    [0.5, 2, 1],
    [0.999, 4, 3],
    [0.3, 1, 0],
  ])("value %f over %i phases shows index %i", (v, n, want) => expect(phaseIndexAt(v, n)).toBe(want));

  it("maps a chosen phase back to the slider and a pointer to a clamped value", () => {
    expect([sliderValueFor(0, 3), sliderValueFor(1, 3), sliderValueFor(2, 3), sliderValueFor(0, 1)]).toEqual([
      0, 0.5, 1, 0,
    ]);
    expect([
      sliderValueAtPointer(50, 0, 200),
      sliderValueAtPointer(-10, 0, 200),
      sliderValueAtPointer(300, 0, 200),
    ]).toEqual([0.25, 0, 1]);
  });

  it("shows each relationship in its phase for the value, directed by the shown type", () => {
    const rels = [rel("r1", "a", "b", "ally"), rel("r2", "a", "c", "ally", true)];
    const phases = [
      phase("p2", "r1", 1, "enemy"),
      phase("p1", "r1", 0, "friend"),
      phase("q", "r2", 0, "mentor"),
    ];
    const at = (v: number) => shownRelationships(rels, phases, v).map((s) => [s.type, s.directed]);
    expect(at(0)).toEqual([
      ["friend", false],
      ["mentor", true],
    ]);
    expect(at(1)).toEqual([
      ["enemy", false],
      ["mentor", true],
    ]);
  });

  it("uses the relationship's own direction when the project has no phase", () => {
    const shown = shownRelationships(
      [rel("r", "a", "b", "mentor", true), rel("s", "a", "b", "ally", false)],
      [],
      0.7,
    );
    expect(shown.map((s) => s.directed)).toEqual([false, true]);
  });
});

describe("edge bundles", () => {
  const pos: Record<string, { x: number; y: number }> = { a: { x: 0, y: 0 }, b: { x: 100, y: 0 } };
  const lines = (rs: Relationship[]) =>
    edgeLines(
      rs,
      (id) => pos[id],
      () => 10,
    );
  it.each([
    [1, [0]],
    [2, [-2.5, 2.5]],
    [3, [-5, 0, 5]],
  ])("%i relationships between one pair lie at sideways offsets %j", (n, offsets) => {
    const got = lines(Array.from({ length: n }, (_, i) => rel(`r${i}`, "a", "b")));
    expect(got.map((l) => l.y1)).toEqual(offsets);
    expect(got.every((l) => l.x1 === 10 && l.x2 === 90)).toBe(true);
  });
  it("ends a reversed relationship of the bundle at its own b", () => {
    const [first, second] = lines([
      rel("p", "a", "b", "parent", false),
      rel("e", "b", "a", "employer", false),
    ]);
    expect([first.x2, second.x2]).toEqual([90, 10]);
    expect(first.y1).toBe(-second.y1);
  });
});

describe("network layout", () => {
  const nodes = ["a", "b", "c", "d"].map((id) => ({ id, radius: 16 }));
  const links = [
    { source: "a", target: "b" },
    { source: "b", target: "c" },
    { source: "c", target: "d" },
  ];
  it("keeps remembered nodes where they were and lays out only the newcomers", () => {
    const fixed = new Map([
      ["a", { x: 10, y: 20 }],
      ["b", { x: 500, y: 300 }],
    ]);
    const out = layoutNetwork(nodes, links, fixed, 800, 600);
    expect(out.get("a")).toEqual({ x: 10, y: 20 });
    expect(out.get("b")).toEqual({ x: 500, y: 300 });
    for (const id of ["c", "d"]) expect(Number.isFinite(out.get(id)!.x)).toBe(true);
    expect(out.get("c")).not.toEqual(out.get("d"));
  });
  it("is the same for the same input, and moves nothing when every node is remembered", () => {
    expect(layoutNetwork(nodes, links, new Map(), 800, 600)).toEqual(
      layoutNetwork(nodes, links, new Map(), 800, 600),
    );
    const all = new Map(nodes.map((n, i) => [n.id, { x: i, y: i }]));
    expect([...layoutNetwork(nodes, links, all, 800, 600).values()]).toEqual([...all.values()]);
  });
  it("fits the padded bounds at most 1.5 times and centres them", () => {
    expect(fitTransform([{ x: 0, y: 0, r: 40 }], 1000, 1000)).toEqual({ k: 1.5, x: 500, y: 500 });
    const t = fitTransform(
      [
        { x: 0, y: 0, r: 0 },
        { x: 880, y: 0, r: 0 },
      ],
      500,
      500,
    );
    expect(t.k).toBe(0.5);
  });
});

describe("organisation chart", () => {
  const o = (id: string, a: string, b: string, type: string): RelationEdge => ({ id, a, b, type });

  it.each([
    ["an employer-mentor loop", [o("1", "A", "B", "employer"), o("2", "B", "A", "mentor")]],
    [
      "a loop below a top character",
      [
        o("1", "T", "A", "employer"),
        o("2", "A", "B", "employer"),
        o("3", "B", "C", "mentor"),
        o("4", "C", "A", "employer"),
      ],
    ],
    ["a self-employed character", [o("1", "A", "A", "employer"), o("2", "A", "B", "employer")]],
  ])("ends on %s with finite ranks", (_, links) => {
    const layout = layoutOrgChart(links);
    for (const b of layout.badges) expect(b.rank).toBeLessThan(10);
    expect(layout.badges.length).toBe(new Set(links.flatMap((l) => [l.a, l.b])).size);
  });

  it("puts an employer above three employees centred under it", () => {
    const layout = layoutOrgChart([
      o("1", "E", "x", "employer"),
      o("2", "E", "y", "employer"),
      o("3", "E", "z", "employer"),
    ]);
    const at = Object.fromEntries(layout.badges.map((b) => [b.id, b]));
    expect(at.E).toMatchObject({ rank: 0, y: 22 });
    expect([at.x.y, at.y.y, at.z.y]).toEqual([146, 146, 146]);
    expect((at.x.x + at.z.x) / 2).toBe(at.E.x);
    expect(layout.links[0].path).toBe(`M${at.E.x},44V84H${at.x.x}V124`);
  });

  it("places a lone accomplice beside a rank-1 employee and joins equals straight", () => {
    const ranks = rankCluster(
      ["B", "e", "acc"],
      [o("1", "B", "e", "employer"), o("2", "e", "acc", "accomplice")],
    );
    expect(Object.fromEntries(ranks)).toEqual({ B: 0, e: 1, acc: 1 });
    const layout = layoutOrgChart([o("1", "B", "e", "employer"), o("2", "e", "acc", "accomplice")]);
    expect(layout.links.find((l) => l.type === "accomplice")!.path).toMatch(/^M[\d.]+,146H[\d.]+$/);
    expect(layout.types).toEqual(["employer", "accomplice"]);
  });
});

describe("family tree", () => {
  const f = (id: string, a: string, b: string, type: string): RelationEdge => ({ id, a, b, type });
  const at = (rels: RelationEdge[]) =>
    Object.fromEntries(layoutFamilyTree(rels).nodes.map((n) => [n.id, { x: n.x, y: n.y }]));

  it("makes two parents of one child a spouse couple with the child under their midpoint", () => {
    const layout = layoutFamilyTree([f("1", "Ann", "Carl", "parent"), f("2", "Bob", "Carl", "parent")]);
    const p = Object.fromEntries(layout.nodes.map((n) => [n.id, n]));
    expect(p.Bob.x - p.Ann.x).toBe(100);
    expect(p.Carl.x).toBe((p.Ann.x + p.Bob.x) / 2);
    expect(p.Carl.y).toBe(180);
    expect(layout.couples).toEqual([{ x1: p.Ann.x + 18, x2: p.Bob.x - 18, y: 60, type: "spouse" }]);
  });

  it("draws a child's parent above it", () => {
    const p = at([f("1", "Dora", "Ed", "child")]);
    expect(p.Ed.y).toBe(60);
    expect(p.Dora.y).toBe(180);
  });

  it("stands two families side by side, 120 apart", () => {
    const p = at([f("1", "A", "a", "parent"), f("2", "B", "b", "parent")]);
    expect(p.A.x).toBe(40);
    expect(p.B.x).toBe(40 + 50 + 120 + 40);
  });

  it("puts a later spouse beside a character instead of an earlier romance", () => {
    const layout = layoutFamilyTree([f("1", "X", "Lover", "romantic"), f("2", "X", "Wife", "spouse")]);
    const p = Object.fromEntries(layout.nodes.map((n) => [n.id, n]));
    expect(p.Wife.x - p.X.x).toBe(100);
    expect(layout.couples[0].type).toBe("spouse");
  });

  it("ends on a cycle of parents", () => {
    const p = at([f("1", "A", "B", "parent"), f("2", "B", "C", "parent"), f("3", "C", "A", "parent")]);
    expect(Object.keys(p).sort()).toEqual(["A", "B", "C"]);
  });
});

describe("change editor and new-relationship dialog", () => {
  it("drops the third handle on the first: third, first, second", () => {
    expect(movePhase(["p1", "p2", "p3"], 2, 0)).toEqual(["p3", "p1", "p2"]);
    expect(movePhase(["p1", "p2", "p3"], 0, 2)).toEqual(["p2", "p3", "p1"]);
  });

  it.each<[string, string, boolean, string]>([
    ["sibling", "", true, "Ann & Ben are siblings"],
    ["employer", "", false, "Ann is employer of Ben"],
    ["custom", "", true, "Ann & Ben — custom"],
    ["custom", "pen pals", false, "Ann → Ben (pen pals)"],
  ])("previews %s %j mutual=%s", (type, label, mutual, want) => {
    expect(previewSentence("Ann", "Ben", type, label, mutual)).toBe(want);
  });
});

describe("names on the maps", () => {
  it.each([
    ["Ada", 16, ["Ada"]],
    ["Inspector Rosalind Ashcombe-Vane", 16, ["Inspector", "Rosalind", "Ashcombe-Vane"]],
    ["Julian Ashcombe", 16, ["Julian Ashcombe"]],
    ["Maximilianus-Hieronymus", 10, ["Maximilian", "us-Hierony", "mus"]],
    ["  Mr.   Darcy ", 16, ["Mr. Darcy"]],
  ])("%s in lines of %i", (name, max, lines) => expect(nameLines(name, max)).toEqual(lines));

  it.each([
    ["Mr. Darcy", "D"],
    ["Mrs Bennet", "B"],
    ["Lady Catherine de Bourgh", "C"],
    ["Inspector Rosalind Ashcombe", "R"],
    ["Dr. Jekyll", "J"],
    ["Doctor", "D"],
    ["ada", "A"],
    ["Ángel Ruiz", "Á"],
    ["", "?"],
  ])("the initial of %o is %s", (name, letter) => expect(initial(name)).toBe(letter));

  it("keeps a badge name whole up to three lines", () => {
    expect(badgeLines("Julian Ashcombe of Whitby Hall")).toEqual(["Julian Ashcombe", "of Whitby Hall"]);
    expect(badgeLines("Rosalind Ashcombe")).toEqual(["Rosalind Ashcombe"]);
    expect(badgeLines("a".repeat(80))).toHaveLength(3);
    expect(badgeLines("a".repeat(80))[2]).toMatch(/…$/);
  });

  it("lists each kind of line once, in the order of the types", () => {
    expect(legendTypes(["enemy", "ally", "enemy", "blood oath"])).toEqual(["ally", "enemy", "blood oath"]);
    expect(legendTypes([])).toEqual([]);
  });
});
