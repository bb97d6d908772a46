import { describe, expect, it } from "vitest";
import {
  buildTemplateFromConcept,
  generateChapterOutline,
  normalizeRelationshipType,
  resampleBeats,
} from "./templateFromConcept";
import type { BookConcept, ReadyToCreateData } from "./types";

const build = (concept: BookConcept, ready: ReadyToCreateData) =>
  JSON.parse(buildTemplateFromConcept(concept, ready));

describe("chapter outline from a concept", () => {
  it.each<[string, BookConcept, number, string[]]>([
    [
      "cozy mystery, seven chapters",
      { genre: "cozy mystery" },
      7,
      [
        "The Opening",
        "Introduce the victim",
        "The Catalyst",
        "Gather clues",
        "The Midpoint",
        "The Crisis",
        "The Resolution",
      ],
    ],
    [
      "no beat row",
      { genre: "fiction" },
      7,
      [
        "The Opening",
        "Familiar Ground",
        "The Catalyst",
        "Uncharted Waters",
        "The Midpoint",
        "The Crisis",
        "The Resolution",
      ],
    ],
    [
      "historical fiction matches no row",
      { genre: "historical fiction" },
      4,
      ["The Opening", "The Catalyst", "The Midpoint", "The Crisis"],
    ],
    [
      "many chapters repeat the short list's beats",
      { genre: "horror" },
      12,
      [
        "The Opening",
        "First sign of wrongness",
        "First sign of wrongness",
        "The Catalyst",
        "The truth emerges",
        "Escalating dread",
        "The Midpoint",
        "Trapped",
        "The darkest moment",
        "The Crisis",
        "The Climax",
        "The Resolution",
      ],
    ],
  ])("%s", (_name, concept, n, titles) => {
    expect(generateChapterOutline(concept.genre ?? "fiction", n, concept).map((c) => c.name)).toEqual(titles);
  });

  it("takes plot points first and puts names for roles", () => {
    const concept: BookConcept = {
      genre: "fiction",
      key_plot_points: ["Our Hero meets THE VILLAIN", ""],
      characters: [
        { name: "Ada", role: "protagonist" },
        { name: "Mor", role: "antagonist" },
        { name: "Ben", role: "mentor" },
      ],
    };
    const outline = generateChapterOutline("fiction", 7, concept);
    expect(outline[0].summary).toBe("Ada meets Mor");
    // An empty plot point falls through to the structure beat.
    expect(outline[1].summary).toBe("Establish the world, relationships, and what Ada stands to lose");
    expect(outline[5].summary).toBe("The lowest point — Ada faces their greatest fear or biggest failure");
  });

  it("resamples beats evenly", () => {
    expect(resampleBeats(["a", "b", "c"], 5)).toEqual(["a", "b", "b", "c", "c"]);
    expect(resampleBeats(["a", "b", "c", "d"], 2)).toEqual(["a", "c"]);
  });
});

describe("template from a concept", () => {
  it("fills defaults from an empty brainstorm", () => {
    const t = build({}, {});
    expect(Object.keys(t)).toEqual([
      "id",
      "name",
      "description",
      "author",
      "version",
      "books",
      "chapters",
      "scenes",
      "characters",
      "locations",
      "items",
      "relationships",
      "timelines",
      "events",
      "knowledge",
    ]);
    expect(t.name).toBe("Untitled");
    expect(t.chapters).toHaveLength(7);
    expect(t.scenes[6]).toEqual({
      $ref: "$s_6",
      chapter: "$ch_6",
      synopsis: "",
      outline_notes: "",
      pov_character: null,
      scene_type: "none",
      characters: [],
      items: [],
      location: null,
      event: null,
      manuscript: "",
    });
    expect(t.timelines).toEqual([{ $ref: "$main_tl", name: "Main Story", color: "#60a5fa" }]);
    expect(t.events.map((e: { name: string }) => e.name)[0]).toBe("The Beginning");
    expect(t.events).toHaveLength(7);
    expect(t.relationships).toEqual([]);
  });

  it("uses the proposal's own lists and references", () => {
    const t = build(
      {
        genre: "Mystery",
        premise: "P",
        tone: ["dark", "wry"],
        items: [{ name: "Map" }],
        estimated_chapters: 3,
      },
      {
        suggested_title: "The Green Door",
        chapter_count: 12,
        summary: "S",
        characters: [
          { name: "Ada Vale", role: "love_interest" },
          { name: "Ada Vale", role: "protagonist" },
        ],
        chapters: [{ name: "Arrival", summary: "- lands" }],
        locations: [{ name: "Harbour", location_type: "" }],
        relationships: [
          { character_a: "ada vale", character_b: "Ada Vale", type: "love_interest", label: "" },
          { character_a: "Ada Vale", character_b: "Nobody", type: "ally", label: "x" },
        ],
        timeline_events: [
          { name: "Murder", description: "d", date: "1847" },
          { name: "Trial", description: "e", date: "" },
        ],
      },
    );
    expect(t.description).toBe("S");
    expect(t.books[0]).toEqual({
      $ref: "$book",
      name: "The Green Door",
      synopsis: "S",
      concept: "P",
      blurb: "",
    });
    expect(t.chapters).toEqual([{ $ref: "$ch_0", book: "$book", name: "Arrival", summary: "- lands" }]);
    expect(t.scenes).toHaveLength(1);
    expect(t.scenes[0].pov_character).toBe("$char_ada_vale_1");
    expect(t.characters.map((c: { $ref: string; role: string }) => [c.$ref, c.role])).toEqual([
      ["$char_ada_vale_0", "supporting"],
      ["$char_ada_vale_1", "protagonist"],
    ]);
    expect(t.locations).toEqual([
      {
        $ref: "$loc_harbour_0",
        name: "Harbour",
        location_type: "setting",
        description: "",
        mood: "dark, wry",
      },
    ]);
    expect(t.items).toEqual([
      { $ref: "$item_0", name: "Map", item_type: "object", description: "", significance: "" },
    ]);
    expect(t.relationships).toEqual([
      {
        character_a: "$char_ada_vale_0",
        character_b: "$char_ada_vale_0",
        type: "romantic",
        label: "ada vale & Ada Vale",
      },
    ]);
    expect(t.events).toEqual([
      { $ref: "$evt_0", timeline: "$main_tl", name: "Murder", description: "d", event_date: "1847" },
      { $ref: "$evt_1", timeline: "$main_tl", name: "Trial", description: "e" },
    ]);
    expect(t.timelines[0].color).toBe("#f87171");
  });

  it("makes the default relationships and a location from the setting", () => {
    const t = build(
      {
        setting_location: "Lisbon",
        setting_time_period: "1755",
        characters: [
          { name: "Mentor M", role: "mentor" },
          { name: "Hero", role: "protagonist" },
          { name: "Love", role: "love_interest" },
          { name: "Foe", role: "antagonist" },
        ],
      },
      { characters: [] },
    );
    expect(t.relationships.map((r: { label: string }) => r.label)).toEqual([
      "Protagonist vs Antagonist",
      "Romantic interest",
      "Mentor and student",
    ]);
    expect(t.relationships[2]).toEqual({
      character_a: "$char_mentor_m_0",
      character_b: "$char_hero_1",
      type: "ally",
      label: "Mentor and student",
    });
    expect(t.locations).toEqual([
      {
        $ref: "$loc_lisbon_0",
        name: "Lisbon",
        location_type: "setting",
        description: "Lisbon, 1755",
        mood: "",
      },
    ]);
  });

  it.each([
    ["love_interest", "romantic"],
    ["partner", "romantic"],
    ["family", "custom"],
    ["colleague", "ally"],
    ["boss", "employer"],
    ["enemy", "enemy"],
    ["nemesis", "custom"],
    [undefined, "custom"],
  ])("maps relationship type %s to %s", (given, expected) => {
    expect(normalizeRelationshipType(given)).toBe(expected);
  });
});
