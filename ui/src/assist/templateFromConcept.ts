// A brainstorm's concept and proposal turned into the text of a project
// template. Whatever the model left out is filled in: a chapter outline from
// genre and story-structure beats, default timeline events and relationships,
// and a location taken from the setting. Roles and relationship types are
// mapped onto the values the project database accepts.
import type { BookConcept, ConceptCharacter, ConceptLocation, ReadyToCreateData } from "./types";

const nonEmpty = <T>(list: T[] | undefined | null): list is T[] => Array.isArray(list) && list.length > 0;
const given = (value: string | undefined | null, fallback: string) =>
  typeof value === "string" && value !== "" ? value : fallback;

const KEPT_ROLES = ["protagonist", "antagonist", "foil", "supporting", "minor", "mentioned"];
export function normalizeCharacterRole(role: string | undefined | null): string {
  return role && KEPT_ROLES.includes(role) ? role : "supporting";
}

const KEPT_TYPES = [
  "sibling",
  "romantic",
  "mentor",
  "rival",
  "ally",
  "friend",
  "parent",
  "child",
  "suspect",
  "victim",
  "witness",
  "accomplice",
  "employer",
  "enemy",
  "custom",
];
const TYPE_MAP: Record<string, string> = {
  love_interest: "romantic",
  partner: "romantic",
  family: "custom",
  colleague: "ally",
  boss: "employer",
};
export function normalizeRelationshipType(type: string | undefined | null): string {
  if (type && KEPT_TYPES.includes(type)) return type;
  return (type && TYPE_MAP[type]) || "custom";
}

const COLOURS: Array<[string[], string]> = [
  [["mystery", "thriller", "true crime"], "#f87171"],
  [["romance"], "#f472b6"],
  [["fantasy", "epic"], "#a78bfa"],
  [["sci"], "#60a5fa"],
  [["horror"], "#6b7280"],
  [["literary"], "#34d399"],
  [["children", "ya", "young adult"], "#fbbf24"],
  [["history", "memoir", "biography"], "#d97706"],
  [["self-help", "business", "how-to"], "#22d3ee"],
];
export function genreColor(genre: string): string {
  const g = genre.toLowerCase();
  return COLOURS.find(([words]) => words.some((w) => g.includes(w)))?.[1] ?? "#60a5fa";
}

export function defaultTimelineEvents(genre: string): Array<{ name: string; description: string }> {
  const g = genre.toLowerCase();
  if (["mystery", "crime", "thriller"].some((w) => g.includes(w)))
    return [
      { name: "The Setup", description: "Characters and world established." },
      { name: "The Inciting Event", description: "The crime or disruption occurs." },
      { name: "Investigation Begins", description: "The pursuit of truth starts." },
      { name: "The Twist", description: "A revelation changes everything." },
      { name: "The Confrontation", description: "The truth is exposed." },
      { name: "Resolution", description: "Justice served, loose ends tied." },
    ];
  return [
    { name: "The Beginning", description: "The world and characters introduced." },
    { name: "The Catalyst", description: "Something disrupts the status quo." },
    { name: "Rising Tension", description: "Stakes and conflict escalate." },
    { name: "The Turning Point", description: "A major revelation or reversal." },
    { name: "The Crisis", description: "The lowest point or greatest challenge." },
    { name: "The Climax", description: "The decisive confrontation." },
    { name: "Resolution", description: "A new equilibrium emerges." },
  ];
}

const BEAT_ROWS: Array<[(g: string) => boolean, string[]]> = [
  [
    (g) => ["mystery", "detective", "crime fiction"].some((w) => g.includes(w)),
    [
      "Set the scene",
      "Introduce the victim",
      "Discover the crime",
      "First suspects",
      "Gather clues",
      "Red herring",
      "The twist",
      "Close the net",
      "The reveal",
      "Aftermath",
    ],
  ],
  [
    (g) => g.includes("romance"),
    [
      "Meet the protagonists",
      "The meeting",
      "First spark",
      "Growing closer",
      "Obstacles emerge",
      "The misunderstanding",
      "Apart",
      "Realisation",
      "Grand gesture",
      "Together",
    ],
  ],
  [
    (g) => ["children", "kids", "picture book", "middle grade", "middle-grade"].some((w) => g.includes(w)),
    [
      "Meet our hero",
      "The ordinary world",
      "Something magical happens",
      "Exploring the wonder",
      "Trying to share it",
      "Things get tricky",
      "The big lesson",
      "A happy ending",
    ],
  ],
  [
    (g) => ["thriller", "suspense"].some((w) => g.includes(w)),
    [
      "The hook",
      "The normal world cracks",
      "Drawn into danger",
      "First confrontation",
      "Raising the stakes",
      "Betrayal or twist",
      "On the run",
      "Closing the trap",
      "The showdown",
      "Aftermath",
    ],
  ],
  [
    (g) => ["fantasy", "epic"].some((w) => g.includes(w)),
    [
      "The ordinary world",
      "The call to adventure",
      "Crossing the threshold",
      "Tests and allies",
      "The road of trials",
      "Approach the innermost cave",
      "The ordeal",
      "The reward",
      "The road back",
      "Return transformed",
    ],
  ],
  [
    (g) => ["sci-fi", "science fiction"].some((w) => g.includes(w)),
    [
      "The world as it is",
      "The discovery",
      "Exploring implications",
      "Escalating consequences",
      "Point of no return",
      "The crisis deepens",
      "Desperate measures",
      "The breakthrough",
      "New equilibrium",
    ],
  ],
  [
    (g) => g.includes("horror"),
    [
      "Normal life",
      "First sign of wrongness",
      "Denial and investigation",
      "The truth emerges",
      "Escalating dread",
      "Trapped",
      "The darkest moment",
      "Confronting the horror",
      "Survival or sacrifice",
    ],
  ],
  [
    (g) => g.includes("literary"),
    [
      "The status quo",
      "A disturbance",
      "Grappling with change",
      "Deepening complications",
      "A reckoning",
      "The turning point",
      "New understanding",
      "Resolution",
    ],
  ],
  [
    (g) => ["memoir", "autobiography", "personal"].some((w) => g.includes(w)),
    [
      "Setting the scene",
      "Early life / context",
      "The inciting experience",
      "Into the thick of it",
      "Turning points",
      "Crisis and reflection",
      "Transformation",
      "Looking back / forward",
    ],
  ],
  [
    (g) => g.includes("history") || (g.includes("historical") && !g.includes("fiction")),
    [
      "Setting the stage",
      "Origins and context",
      "Key figures emerge",
      "Rising tensions",
      "The pivotal moment",
      "Consequences unfold",
      "Lasting impact",
      "Reflection and legacy",
    ],
  ],
  [
    (g) => ["self-help", "how-to", "guide", "business"].some((w) => g.includes(w)),
    [
      "The problem",
      "Why it matters",
      "The framework",
      "Core principle 1",
      "Core principle 2",
      "Core principle 3",
      "Putting it into practice",
      "Common pitfalls",
      "Advanced strategies",
      "Your action plan",
    ],
  ],
  [
    (g) => g.includes("true crime"),
    [
      "The crime",
      "The victim",
      "The investigation begins",
      "Suspects and leads",
      "Dead ends",
      "The breakthrough",
      "Building the case",
      "The trial / confrontation",
      "Justice or injustice",
      "Aftermath and legacy",
    ],
  ],
  [
    (g) => ["collection", "anthology", "short stor"].some((w) => g.includes(w)),
    [
      "Opening story",
      "Establishing the theme",
      "A contrasting perspective",
      "Deepening the thread",
      "The standout piece",
      "A change of tone",
      "Building to the peak",
      "The closing story",
    ],
  ],
  [
    (g) => ["young adult", "coming of age", "coming-of-age"].some((w) => g.includes(w)),
    [
      "Life before",
      "The disruption",
      "New world / new rules",
      "Finding allies",
      "First real test",
      "Betrayal or failure",
      "Who am I really?",
      "Standing up",
      "The big moment",
      "A new beginning",
    ],
  ],
];

/** A short list spread over many chapters (repeating beats), a long one thinned evenly. */
export function resampleBeats(beats: string[], n: number): string[] {
  const l = beats.length;
  const s = n <= l ? l / n : (l - 1) / (n - 1);
  return Array.from({ length: n }, (_, k) => beats[Math.min(Math.round(k * s), l - 1)]);
}

export function genreBeats(genre: string, n: number): string[] {
  const row = BEAT_ROWS.find(([matches]) => matches(genre));
  return row ? resampleBeats(row[1], n) : Array.from({ length: n }, () => "");
}

const SETUP_BEATS = [
  "Establish the world, relationships, and what the protagonist stands to lose",
  "Show the protagonist's daily life and the tensions beneath the surface",
  "Introduce key characters and hint at the conflict to come",
];
const RISING_BEATS = [
  "New complications arise as the protagonist adapts",
  "An unexpected obstacle forces a change of plans",
  "Alliances are tested and loyalties questioned",
  "The stakes become personal",
  "A discovery changes the protagonist's understanding",
  "The cost of the journey becomes clear",
];
const ESCALATION_BEATS = [
  "Pressure mounts and options narrow",
  "A betrayal or setback forces desperate measures",
  "The antagonist's true power is revealed",
  "Everything the protagonist has built is threatened",
  "A sacrifice must be made",
  "The point of no return",
];

export function structureBeats(n: number): Array<{ label: string; beat: string }> {
  const q1 = Math.max(1, Math.round(n * 0.25));
  const mid = Math.round(n * 0.5);
  const q3 = Math.max(q1 + 1, Math.round(n * 0.75));
  let rising = 0;
  let escalation = 0;
  return Array.from({ length: n }, (_, i) => {
    if (i === 0) return { label: "Opening", beat: "Introduce the protagonist and their world" };
    if (i < q1) return { label: "Setup", beat: SETUP_BEATS[Math.min(i - 1, 2)] };
    if (i === q1)
      return {
        label: "Catalyst",
        beat: "The inciting incident — the event that disrupts the status quo and sets the story in motion",
      };
    if (i < mid) return { label: "Rising Action", beat: RISING_BEATS[rising++ % RISING_BEATS.length] };
    if (i === mid)
      return {
        label: "Midpoint",
        beat: "A revelation or reversal that fundamentally changes the protagonist's understanding of the conflict",
      };
    if (i < q3)
      return { label: "Escalation", beat: ESCALATION_BEATS[escalation++ % ESCALATION_BEATS.length] };
    if (i === q3)
      return {
        label: "Crisis",
        beat: "The lowest point — the protagonist faces their greatest fear or biggest failure",
      };
    if (i === n - 1)
      return { label: "Resolution", beat: "The aftermath — a new equilibrium and closing image" };
    if (i === n - 2)
      return { label: "Climax", beat: "The decisive confrontation where everything comes to a head" };
    return {
      label: "Climax Build",
      beat: "Racing toward the final confrontation — last preparations and revelations",
    };
  });
}

const TITLE_LISTS: Record<string, string[]> = {
  Setup: ["The World", "Familiar Ground", "Beneath the Surface"],
  "Rising Action": ["New Terrain", "Shifting Ground", "Into the Unknown", "Uncharted Waters", "Deeper In"],
  Escalation: [
    "Tightening the Noose",
    "No Way Back",
    "The Stakes Rise",
    "Darkening Skies",
    "The Reckoning Nears",
  ],
  "Climax Build": ["The Gathering Storm", "Final Preparations"],
};

export function chapterTitle(i: number, n: number, genreBeat: string, label: string): string {
  if (i === 0) return "The Opening";
  if (i === Math.round(n * 0.25)) return "The Catalyst";
  if (i === Math.round(n * 0.5)) return "The Midpoint";
  if (i === Math.round(n * 0.75)) return "The Crisis";
  if (i === n - 2) return "The Climax";
  if (i === n - 1) return "The Resolution";
  if (genreBeat !== "") {
    const title = genreBeat.charAt(0).toUpperCase() + genreBeat.slice(1);
    return title.length > 40 ? `${title.slice(0, 37)}...` : title;
  }
  const names = TITLE_LISTS[label];
  return names ? names[i % names.length] : label;
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
function replaceAllIgnoringCase(text: string, phrases: string[], name: string | undefined): string {
  if (!name) return text;
  const pattern = new RegExp(phrases.map(escapeRegExp).join("|"), "gi");
  return text.replace(pattern, () => name);
}

export function generateChapterOutline(
  genre: string,
  n: number,
  concept: BookConcept,
): Array<{ name: string; summary: string }> {
  const beats = genreBeats(genre.toLowerCase(), n);
  const structure = structureBeats(n);
  const plot = concept.key_plot_points ?? [];
  const firstWithRole = (role: string) => concept.characters?.find((c) => c.role === role)?.name;
  const protagonist = firstWithRole("protagonist");
  const antagonist = firstWithRole("antagonist");
  const mentor = firstWithRole("mentor");
  return Array.from({ length: n }, (_, i) => {
    let summary = plot[i] ? plot[i] : beats[i] !== "" ? beats[i] : structure[i].beat;
    summary = replaceAllIgnoringCase(summary, ["the protagonist", "our hero"], protagonist);
    summary = replaceAllIgnoringCase(summary, ["the antagonist", "the villain"], antagonist);
    summary = replaceAllIgnoringCase(summary, ["the mentor"], mentor);
    return { name: chapterTitle(i, n, beats[i], structure[i].label), summary };
  });
}

export function slug(name: string): string {
  return name
    .toLowerCase()
    .replace(/[^a-z0-9]/g, "_")
    .replace(/_+/g, "_");
}

export function buildTemplateFromConcept(concept: BookConcept, ready: ReadyToCreateData): string {
  const title = ready.suggested_title || concept.working_title || "Untitled";
  const genre = concept.genre || "fiction";
  const characters: ConceptCharacter[] = nonEmpty(ready.characters)
    ? ready.characters
    : (concept.characters ?? []);
  const count = ready.chapter_count || concept.estimated_chapters || 7;
  const chapters = nonEmpty(ready.chapters) ? ready.chapters : generateChapterOutline(genre, count, concept);
  let locations: ConceptLocation[] = [];
  if (nonEmpty(ready.locations)) locations = ready.locations;
  else if (nonEmpty(concept.locations)) locations = concept.locations;
  else if (concept.setting_location)
    locations = [
      {
        name: concept.setting_location,
        location_type: "setting",
        description: concept.setting_time_period
          ? `${concept.setting_location}, ${concept.setting_time_period}`
          : concept.setting_location,
      },
    ];

  const charRef = (i: number) => `$char_${slug(characters[i].name)}_${i}`;
  const locRef = (i: number) => `$loc_${slug(locations[i].name)}_${i}`;
  const roleIndex = (role: string) => characters.findIndex((c) => c.role === role);
  const protagonist = roleIndex("protagonist");
  const pov = protagonist >= 0 ? charRef(protagonist) : characters.length > 0 ? charRef(0) : null;
  const description = ready.summary || concept.premise || "";

  const findCharacter = (name: string) => {
    const exact = characters.findIndex((c) => c.name === name);
    if (exact >= 0) return exact;
    const lower = name.toLowerCase();
    return characters.findIndex((c) => c.name.toLowerCase() === lower);
  };

  let relationships: Array<Record<string, string>>;
  if (nonEmpty(ready.relationships)) {
    relationships = [];
    for (const r of ready.relationships) {
      const a = findCharacter(r.character_a ?? "");
      const b = findCharacter(r.character_b ?? "");
      if (a < 0 || b < 0) continue;
      relationships.push({
        character_a: charRef(a),
        character_b: charRef(b),
        type: normalizeRelationshipType(r.type),
        label: r.label || `${r.character_a} & ${r.character_b}`,
      });
    }
  } else {
    relationships = [];
    const antagonist = roleIndex("antagonist");
    const love = roleIndex("love_interest");
    const mentor = roleIndex("mentor");
    if (protagonist >= 0 && antagonist >= 0)
      relationships.push({
        character_a: charRef(protagonist),
        character_b: charRef(antagonist),
        type: "enemy",
        label: "Protagonist vs Antagonist",
      });
    if (protagonist >= 0 && love >= 0)
      relationships.push({
        character_a: charRef(protagonist),
        character_b: charRef(love),
        type: "romantic",
        label: "Romantic interest",
      });
    if (protagonist >= 0 && mentor >= 0)
      relationships.push({
        character_a: charRef(mentor),
        character_b: charRef(protagonist),
        type: "ally",
        label: "Mentor and student",
      });
  }

  const events = nonEmpty(ready.timeline_events)
    ? ready.timeline_events.map((e, i) => ({
        $ref: `$evt_${i}`,
        timeline: "$main_tl",
        name: e.name,
        description: e.description,
        event_date: e.date ? e.date : undefined,
      }))
    : defaultTimelineEvents(genre).map((e, i) => ({
        $ref: `$evt_${i}`,
        timeline: "$main_tl",
        name: e.name,
        description: e.description,
      }));

  const template = {
    id: "ai-generated",
    name: title,
    description,
    author: "AI Brainstorm",
    version: 1,
    books: [{ $ref: "$book", name: title, synopsis: description, concept: concept.premise || "", blurb: "" }],
    chapters: chapters.map((c, i) => ({ $ref: `$ch_${i}`, book: "$book", name: c.name, summary: c.summary })),
    scenes: chapters.map((_, i) => ({
      $ref: `$s_${i}`,
      chapter: `$ch_${i}`,
      synopsis: "",
      outline_notes: "",
      pov_character: pov,
      scene_type: "none",
      characters: [],
      items: [],
      location: null,
      event: null,
      manuscript: "",
    })),
    characters: characters.map((c, i) => ({
      $ref: charRef(i),
      name: c.name,
      role: normalizeCharacterRole(c.role),
      description: given(c.description, ""),
      personality: given(c.personality, ""),
      goals: given(c.goals, ""),
      arc_notes: given(c.arc_notes, ""),
    })),
    locations: locations.map((l, i) => ({
      $ref: locRef(i),
      name: l.name,
      location_type: given(l.location_type, "setting"),
      description: given(l.description, ""),
      mood: (concept.tone ?? []).join(", "),
    })),
    items: (concept.items ?? []).map((item, i) => ({
      $ref: `$item_${i}`,
      name: item.name,
      item_type: given(item.item_type, "object"),
      description: given(item.description, ""),
      significance: given(item.significance, ""),
    })),
    relationships,
    timelines: [{ $ref: "$main_tl", name: "Main Story", color: genreColor(genre) }],
    events,
    knowledge: [],
  };
  return JSON.stringify(template, null, 2);
}
